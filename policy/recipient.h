#pragma once
// CRecipient: one grantee of a right and the conditions of the grant: the session's user must be
// UserName or a member of it (SpecifyUser), the client address must match an included pattern and no
// excluded one (SpecifyLocation), the time must pass the time filter (SpecifyTime), the request must
// not match the ban filter (SpecifyBan) and must satisfy the request filters (SpecifyRequest), and the
// session must reach MinimumSecurityLevel. A recipient without SpecifyUser ("Everyone") stands for
// any enabled account.
//
// Registry form below a key path: "UserName", "Description" (REG_SZ, default ""), "SpecifyUser",
// "SpecifyLocation", "SpecifyTime", "SpecifyBan", "SpecifyRequest", "MinimumSecurityLevel" (REG_DWORD,
// default 0); the subkeys "IncludedLocations" and "ExcludedLocations", each written anew with one
// REG_DWORD value 0 per pattern named by the pattern; "TimeFilter", "BanFilter", "RequestFilter".
// Archive form: UserName, Description, the five flags and MinimumSecurityLevel (32 bits each), the two
// pattern lists (a count, then each pattern), then the time filter, the ban filter and the request
// filters.
//
// Threads: a recipient is guarded by the lock of the right that holds it. The checks take the account
// database's lock (then a group's) inside it.

#include <string>
#include <vector>

#include "foundation/object.h"
#include "platform/win_types.h"
#include "policy/request_filter.h"
#include "policy/request_filter_collection.h"
#include "policy/rights_session.h"
#include "policy/time_filter.h"

namespace kelvane {

class CRecipient : public CObject {
    KELVANE_DECLARE_DYNCREATE(CRecipient)

  public:
    // The default recipient: "Everyone", "Unrestricted Rights", no conditions.
    CRecipient();
    // A recipient for one user or group: SpecifyUser set, "Unrestricted Rights".
    explicit CRecipient(std::string userName);

    // Throws CArchiveException when the archive fails (see archive.h).
    void Serialize(CArchive& ar) override;
    // Failures of the registry are caught.
    virtual void SaveToRegistry(const std::string& keyPath);
    virtual void LoadFromRegistry(const std::string& keyPath);

    // The level the session must have for this recipient to grant, 0 to 3 (3: refused). Sets the
    // session's access end when the conditions hold, and may drop its LogonLevel to 0 when its user
    // must log on again (the credential retry). Never throws: a failure answers 3.
    DWORD GetRequiredSecurityLevel(RightsSession& session, RightsCheckStage stage);
    // Whether this recipient grants the session now, at its present level. Sets the access end when it
    // grants by a time filter. Never throws: a failure answers false.
    bool Matches(RightsSession& session, RightsCheckStage stage);

    std::string m_UserName;
    std::string m_Description;
    DWORD m_SpecifyUser = 0;
    DWORD m_SpecifyLocation = 0;
    DWORD m_SpecifyTime = 0;
    DWORD m_SpecifyBan = 0;
    DWORD m_SpecifyRequest = 0;
    // Address patterns (see CIPFilter), not location names.
    std::vector<std::string> m_IncludedLocations;
    std::vector<std::string> m_ExcludedLocations;
    DWORD m_MinimumSecurityLevel = 0;
    CTimeFilter m_TimeFilter;
    CRequestFilter m_BanFilter;
    CRequestFilterCollection m_RequestFilter;

  private:
    // Outcome of the user test: refused outright, or passed with or without new credentials.
    struct UserTest {
        bool refused = false;
        bool credentialsNeeded = false;
        DWORD logonLevel = 0;
    };
    UserTest TestUser(RightsSession& session);
    bool AddressPasses(const std::string& address) const;
    DWORD RequiredLevel(RightsSession& session, RightsCheckStage stage);
    bool Grants(RightsSession& session, RightsCheckStage stage);
};

}  // namespace kelvane

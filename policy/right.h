#pragma once
// CRight: who may do one thing (use a service, start and stop it, change it, use a dial-up profile,
// make one kind of administrative request): a list of recipients, and how far the right defers to the
// engine's default right of its type (IncludeDefaultRights: 0 the recipients alone decide, 1 the
// default right may grant by itself, 2 the default right must grant as well).
//
// The default right of a right is the engine's right of the same RightType when that is 0, 1 or 2
// (RightsEngine::GetDefaultRight); other rights have none. A default right never defers further:
// asking it sets its IncludeDefaultRights to 0, and it is asked as a default right whatever that
// value says meanwhile, so no check recurses. A right that is its own default right (the engine's
// access right, for one) behaves as a default right.
//
// A right built with a fixed RightType (the engine's and the services' rights) takes that type again
// after every registry or archive load, so stored or uploaded data cannot make it guard something
// else or defer to another default right.
//
// Registry form below a key path: the key is deleted with everything below it, then "RightType"
// (REG_DWORD, default 0), "Description" (REG_SZ, default ""), "IncludeDefaultRights" (REG_DWORD,
// default 1) and each recipient under "<key path>\Recipient<n>" (n its position from 0). Loading
// appends the stored recipients in the order of those numbers; recipients already held stay.
// Archive form: RightType, Description, IncludeDefaultRights (32 bits and a string), then the
// recipients as a list of CRecipient objects. Loading drops the archived Description: a right whose
// type has an engine right's text (EngineRightDescription) takes it, any other keeps its own.
//
// Ownership: the right owns its recipients.
//
// Threads: checks run in any thread while administration threads replace rights. The recipient list's
// lock guards the recipients and Description; RightType and IncludeDefaultRights are atomic. Lock
// order: a right's recipient list, then the account database, then a group. The default right is
// asked before the right's own list is locked, so two rights' lists are never held together. A
// registry save takes the list's lock before its registry transaction.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "foundation/lockable_list.h"
#include "platform/win_types.h"
#include "policy/recipient.h"
#include "policy/rights_session.h"

namespace kelvane {

// RightTypes of the engine's rights.
inline constexpr DWORD kRightAccess = 0;
inline constexpr DWORD kRightStartStop = 1;
inline constexpr DWORD kRightEdit = 2;
inline constexpr DWORD kRightUserAdd = 3;
inline constexpr DWORD kRightServiceAdd = 4;
inline constexpr DWORD kRightActivityMonitor = 5;
inline constexpr DWORD kRightActivityControl = 6;
inline constexpr DWORD kRightPolicyEdit = 7;
inline constexpr DWORD kRightDialerEdit = 8;
inline constexpr DWORD kRightCacheManagement = 9;
inline constexpr DWORD kRightShutdown = 10;
inline constexpr DWORD kRightScheduler = 12;

// The string-table text of the engine's right of that type ("Users can access services" ...); ""
// for a type that no engine right has.
std::string EngineRightDescription(DWORD rightType);

// The recipients of a right: a lockable list that loads CRecipient objects only.
class CRecipientList : public CLockableList {
  protected:
    const CRuntimeClass& ElementBaseClass() const override { return CRecipient::RuntimeClass(); }
};

class CRight : public CObject {
    KELVANE_DECLARE_DYNCREATE(CRight)

  public:
    static constexpr DWORD kDefaultIncludeDefaultRights = 1;

    // RightType 0, not fixed.
    CRight() = default;
    // A right of a fixed type (see above).
    explicit CRight(DWORD fixedRightType) : m_RightType(fixedRightType), m_FixedRightType(fixedRightType) {}

    // Throws CArchiveException when the archive fails (see archive.h); what was read stays.
    void Serialize(CArchive& ar) override;
    // Failures are caught.
    virtual void SaveToRegistry(const std::string& keyPath);
    virtual void LoadFromRegistry(const std::string& keyPath);

    // The security level the session must have for this right to grant it: 0 to 2, or 3 when no
    // level suffices. Side effects on the session: its access end, and in the credential retry its
    // LogonLevel (see CRecipient). The access end is that of the recipient whose answer is returned
    // (the first to give the lowest level; with IncludeDefaultRights 2 the earlier of the two rights'
    // ends), never that of a recipient consulted after it. Never throws.
    DWORD GetRequiredSecurityLevel(RightsSession& session, RightsCheckStage stage);
    // Whether the right grants the session now, at its present level. Never throws.
    bool IsAllowed(RightsSession& session, RightsCheckStage stage);

    // Appends under the list's lock; the right owns the recipient from then on. Null is ignored.
    void AddRecipient(std::unique_ptr<CRecipient> recipient);
    // Appends a recipient for that user or group (SpecifyUser, "Unrestricted Rights").
    void AddRecipientForUser(const std::string& name);
    // Removes, under the list's lock, every recipient that grants to that exact user or group name;
    // true when there was one.
    bool RemoveRecipientsFor(const std::string& name);

    DWORD GetRightType() const { return m_RightType.load(); }
    // A fixed right keeps its type.
    void SetRightType(DWORD rightType);
    DWORD GetIncludeDefaultRights() const { return m_IncludeDefaultRights.load(); }
    void SetIncludeDefaultRights(DWORD mode) { m_IncludeDefaultRights.store(mode); }
    std::string GetDescription() const;
    void SetDescription(std::string description);

    // Callers hold the list's lock around every use of the recipients.
    CRecipientList m_Recipients;

  private:
    DWORD RequiredLevel(RightsSession& session, RightsCheckStage stage, bool mayDefer);
    bool Allowed(RightsSession& session, RightsCheckStage stage, bool mayDefer);
    // The IncludeDefaultRights that this check follows, and in `defaultRight` the right it defers to
    // (null for none). Marks the default right as one that never defers; a right that is its own
    // default right follows its recipients alone.
    DWORD Deferral(RightsSession& session, bool mayDefer, CRight*& defaultRight);
    DWORD LowestRecipientLevel(RightsSession& session, RightsCheckStage stage);
    bool SomeRecipientMatches(RightsSession& session, RightsCheckStage stage);

    std::atomic<DWORD> m_RightType{0};
    std::atomic<DWORD> m_IncludeDefaultRights{kDefaultIncludeDefaultRights};
    std::string m_Description;
    std::optional<DWORD> m_FixedRightType;
};

}  // namespace kelvane

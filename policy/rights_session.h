#pragma once
// What the rights check (CRight, CRecipient) needs of the session it judges and of the engine that
// holds the accounts and the default rights. The session classes and the engine implement these; the
// tests give their own.
//
// Threads: a check runs in the session's own thread, in administration session threads or in the
// dialer, while the engine's tick reads the session's access end. Implementations guard LogonLevel
// and the access end themselves (SessionAccessState does).

#include <string>

#include "foundation/date_time.h"
#include "foundation/kv_data_object.h"
#include "platform/win_types.h"

namespace kelvane {

class CGroupMemberDatabase;
class CRight;

// Security levels of a session (its machine's LogonLevel): 0 none (guest), 1 assumed or logged on
// with a password, 2 logged on over the enciphered link or by challenge. A required level of
// kSecurityRefused means that no level suffices.
inline constexpr DWORD kSecurityNone = 0;
inline constexpr DWORD kSecurityPassword = 1;
inline constexpr DWORD kSecurityEnciphered = 2;
inline constexpr DWORD kSecurityRefused = 3;

// Which parts of a recipient a check consults. A session is checked before its request is known
// (BeforeRequest: ban and request filters are left out) and again once it is (WithRequest).
enum class RightsCheckStage { WithRequest, BeforeRequest };

class RightsEngine {
  public:
    virtual ~RightsEngine() = default;

    // The one account database; it outlives every check.
    virtual CGroupMemberDatabase& GetAccountDatabase() = 0;
    // The engine's right of that RightType when it is 0, 1 or 2 (access, start and stop, edit); null
    // for any other type. The right outlives every check.
    virtual CRight* GetDefaultRight(DWORD rightType) = 0;
    // Whether the dial-up connection of phonebook entry `entry` is on line (the first profile of
    // that name, without regard to case). Read without the dialer's profile lock: the dial gate
    // holds that lock while it walks a profile's right, which may be the one being checked.
    virtual bool IsDialUpEntryOnline(const std::string& entry) = 0;
};

class RightsSession {
  public:
    virtual ~RightsSession() = default;

    // The engine whose accounts and default rights the check consults.
    virtual RightsEngine& GetRightsEngine() = 0;
    // The name of the session's user (from its machine, or logged on).
    virtual std::string GetUserName() const = 0;
    virtual DWORD GetLogonLevel() const = 0;
    // Written by the credential retry: a user who must log on again drops to level 0.
    virtual void SetLogonLevel(DWORD level) = 0;
    // The client's address as dotted text.
    virtual std::string GetClientAddress() const = 0;
    // The highest level the session can still reach by asking its user for credentials; 0 when it
    // cannot ask.
    virtual DWORD GetMaxCredentialLevel() = 0;
    // Whether the session ends itself at `end` (set) or has no such end (clear).
    virtual void SetAccessEnd(bool set, const CDateTime& end) = 0;
    // A named request variable (a request header); leaves `value` as it is when there is none.
    virtual void GetVariable(const std::string& name, std::string& value) = 0;
    // One request variable by number, for the request criteria; a variable that the session cannot
    // tell may leave `value` as it is.
    virtual void GetColumn(int variable, CKVDataObject& value) = 0;
};

}  // namespace kelvane

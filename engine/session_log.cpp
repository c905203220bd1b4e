// The session lines of the user's audit file and of the service log, and the request variables.

#include <cstdarg>

#include "engine/engine_context.h"
#include "engine/engine_texts.h"
#include "engine/session.h"
#include "foundation/format.h"
#include "foundation/log_format.h"
#include "foundation/log_manager.h"
#include "platform/clock.h"
#include "policy/user.h"

namespace kelvane {

namespace texts = engine_texts;

namespace {

std::string Now() {
    return LogTimeText(CurrentClock().WallTime());
}

}  // namespace

// Most lines of a session go to no file (a level nobody logs, a user nobody audits): the message is
// formatted only for a line that is written.
void CSession::LogUser(DWORD level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The list is passed on unformatted, since whether the line is wanted is known only after the
    // user has been found under the account lock.
    WriteUserLine(level, format, args);
    va_end(args);
}

void CSession::LogService(DWORD level, const char* format, ...) {
    // The file is chosen once and handed on, so the test and the write use the same target even if
    // the debug log is switched meanwhile. With m_LogOptions 48 (16 + 32), levels 16 and 32 find
    // m_LogFile and level 2 finds none, unless the debug log is on.
    const std::shared_ptr<AppendFile> file = ServiceLogFile(level);
    if (file == nullptr) {
        return;
    }
    std::string message;
    va_list args;
    va_start(args, format);
    FormatV(message, format, args);
    va_end(args);
    WriteServiceLine(file, level, message);
}

void CSession::WriteUserLine(DWORD level, const char* format, va_list args) {
    CGroupMemberDatabase& accounts = TheEngineContext().GetAccountDatabase();
    // Held until the function returns, because `user` and the file reference taken from it belong
    // to the account. GetDescription takes the description mutex inside this lock, so code holding
    // that mutex must not take the account lock.
    std::lock_guard lock(accounts);
    auto* user = accounts.FindAs<CUser>(m_UserName);
    // An unknown user, auditing switched off, an unselected level and an absent file each end the
    // call before anything is formatted. Options 72 (8 + 64) admit kAuditRefused and kAuditTraffic
    // but drop kAuditTerminated (256).
    if (user == nullptr || user->m_AuditUser == 0 || (level & user->m_AuditOptions) == 0 ||
        user->m_AuditFile == nullptr) {
        return;
    }
    const std::shared_ptr<AppendFile>& file = user->m_AuditFile;
    std::string rawMessage;
    FormatV(rawMessage, format, args);
    const std::string time = Now();
    const std::string address = EscapeLogField(m_ClientAddress);
    // Escaping after formatting also covers text that came in through "%s" arguments, so a TAB or
    // line break there cannot split the line's fields.
    const std::string message = EscapeLogField(rawMessage);
    const std::string description = EscapeLogField(GetDescription());
    const char* a = address.c_str();
    // `level` must be a single bit: a combined value such as 24 could pass the mask test above,
    // yet matches no case and writes nothing. Each case supplies its arguments in the order its
    // text expects.
    switch (level) {
        case kAuditLoggedIn:
            CLogManager::Log(file, texts::kUserLoggedIn, time.c_str(), a, m_Id);
            break;
        case kAuditLoggedOut:
            CLogManager::Log(file, texts::kUserLoggedOut, time.c_str(), a, m_Id);
            break;
        case kAuditMessage:
            CLogManager::Log(file, texts::kUserMessage, time.c_str(), a, m_Id, message.c_str());
            break;
        case kAuditRefused:
            CLogManager::Log(file, texts::kUserRefused, time.c_str(), a, m_Id, message.c_str());
            break;
        case kAuditCreated:
            CLogManager::Log(file, texts::kUserCreated, time.c_str(), a, m_Id, description.c_str());
            break;
        case kAuditRequested:
            CLogManager::Log(file, texts::kUserRequested, time.c_str(), a, m_Id, description.c_str());
            break;
        case kAuditTraffic:
            CLogManager::Log(file, texts::kUserTraffic, time.c_str(), a, m_Id, GetClientBytesSent(),
                             GetClientBytesReceived(), GetServerBytesSent(), GetServerBytesReceived(),
                             GetAge());
            break;
        case kAuditTerminated:
            CLogManager::Log(file, texts::kUserTerminated, time.c_str(), a, m_Id, message.c_str());
            break;
        default:
            break;
    }
}

std::shared_ptr<AppendFile> CSession::ServiceLogFile(DWORD level) const {
    EngineContext& engine = TheEngineContext();
    // While the debug log is enabled it takes the line instead of m_LogFile, whatever the level or
    // m_LogOptions.
    if (engine.IsDebugLogEnabled()) {
        return engine.DebugLogFile();
    }
    if ((level & m_LogOptions) != 0) {
        return m_LogFile;
    }
    return nullptr;
}

// Takes a message that is ready made: it is not used as a format, so a % in it stays literal.
void CSession::WriteServiceLine(DWORD level, const std::string& rawMessage) {
    if (const std::shared_ptr<AppendFile> file = ServiceLogFile(level); file != nullptr) {
        WriteServiceLine(file, level, rawMessage);
    }
}

// Expects a non-null `file`: LogService and the overload above test it first. A level without a
// case below writes nothing.
void CSession::WriteServiceLine(const std::shared_ptr<AppendFile>& file, DWORD level,
                                const std::string& rawMessage) {
    const std::string time = Now();
    const std::string address = EscapeLogField(m_ClientAddress);
    const std::string user = EscapeLogField(m_UserName);
    // A line carries the session's description, the message or neither (the traffic line): only what
    // it carries is taken (the description under its lock) and escaped.
    const bool describes = level == kServiceLogCreated || level == kServiceLogRequested;
    const std::string detail = describes                     ? EscapeLogField(GetDescription())
                               : level == kServiceLogTraffic ? std::string()
                                                             : EscapeLogField(rawMessage);
    // These pointers borrow from the local strings above, so those strings must outlive the Log
    // calls.
    const char* d = detail.c_str();
    const char* t = time.c_str();
    const char* a = address.c_str();
    const char* u = user.c_str();
    switch (level) {
        case kServiceLogRefused:
            CLogManager::Log(file, texts::kServiceRefused, t, a, u, m_Id, d);
            break;
        case kServiceLogCreated:
            CLogManager::Log(file, texts::kServiceCreated, t, a, u, m_Id, d);
            break;
        case kServiceLogRequested:
            CLogManager::Log(file, texts::kServiceRequested, t, a, u, m_Id, d);
            break;
        case kServiceLogTraffic:
            CLogManager::Log(file, texts::kServiceTraffic, t, a, u, m_Id, GetClientBytesSent(),
                             GetClientBytesReceived(), GetServerBytesSent(), GetServerBytesReceived(),
                             GetAge());
            break;
        case kServiceLogTerminated:
            CLogManager::Log(file, texts::kServiceTerminated, t, a, u, m_Id, d);
            break;
        case kServiceLogError:
            CLogManager::Log(file, texts::kServiceError, t, a, u, m_Id, d);
            break;
        case kServiceLogDebug:
            CLogManager::Log(file, texts::kServiceDebug, t, a, u, m_Id, d);
            break;
        default:
            break;
    }
}

// A false return leaves `value` untouched, so the caller can still fill it from elsewhere.
bool GetServerColumn(int variable, const std::string& name, DWORD port, DWORD address, CKVDataObject& value) {
    switch (variable) {
        case 2:
            value.SetString(name);
            return true;
        case 3:
            value.SetDWORD(port);
            return true;
        case 34: {
            std::string dotted;
            // Host order puts the first part in the top byte: 0x01020304 gives 1, 2, 3 and 4 from
            // left to right.
            FormatString(dotted, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                         address & 0xFF);
            value.SetString(dotted);
            return true;
        }
        default:
            return false;
    }
}

// Answers from the session first and takes the account lock only for variables 6 to 11, which come
// from the user's account. Numbers 2 and 3 yield 0 here and 34 a fixed text; GetServerColumn
// supplies those three from a server's values.
void CSession::GetColumn(int variable, CKVDataObject& value) {
    switch (variable) {
        case 0:
            value.SetString(m_ClientAddress);
            return;
        case 1:
            value.SetDWORD(m_ClientPort);
            return;
        case 4:
            value.SetString(m_UserName);
            return;
        case 5:
            value.SetInt(static_cast<LONG>(GetLogonLevel()));
            return;
        case 26:
            value.SetString(GetDescription());
            return;
        case 27:
            value.SetString(m_NetBIOSName);
            return;
        case 28:
            value.SetString(m_MACAddress);
            return;
        case 29:
            value.SetInt(static_cast<LONG>(m_IsNonProxyRequest));
            return;
        case 30:
            value.SetInt(static_cast<LONG>(m_IsDHCPClient));
            return;
        case 34:
            value.SetString("255.255.255.255");
            return;
        default:
            break;
    }
    if (variable < 6 || variable > 11) {
        value.SetInt(0);
        return;
    }
    CGroupMemberDatabase& accounts = TheEngineContext().GetAccountDatabase();
    std::lock_guard lock(accounts);
    auto* user = accounts.FindAs<CUser>(m_UserName);
    // A user absent from the database leaves `value` as the caller passed it, not 0 as for unknown
    // numbers.
    if (user == nullptr) {
        return;
    }
    switch (variable) {
        case 6:
            value.SetDWORD(user->m_ClientSendTraffic);
            break;
        case 7:
            value.SetDWORD(user->m_ClientRecvTraffic);
            break;
        case 8:
            value.SetDWORD(user->m_NonClientSendTraffic);
            break;
        case 9:
            value.SetDWORD(user->m_NonClientRecvTraffic);
            break;
        case 10:
            value.SetDWORD(user->m_TimeOnLine);
            break;
        // Only 11 gets here, as the range test and the cases above took the rest. UpdateBalance
        // works on the shared account, so it too needs the lock.
        default:
            // The balance as of now: the charges since the last reading count too.
            user->UpdateBalance();
            value.SetInt(static_cast<LONG>(user->m_ClosingBalance.GetWholeUnits()));
            break;
    }
}

}  // namespace kelvane

/*
 * Carries a session from admission to its end. AttachToMachine copies the machine's user and
 * client values, numbers the session and enters it in the machine; CheckAccess compares the level
 * its right demands with the levels it has or can reach. Refusals and time-outs both go to
 * Terminate, whose single claim leads to OnTerminate, where the log lines and the history record
 * are produced. The description has its own mutex, while the end claim and idle deadline are
 * atomics.
 */
#include "engine/session.h"

#include <chrono>

#include "engine/engine_context.h"
#include "engine/engine_texts.h"
#include "engine/history_record.h"
#include "engine/service.h"
#include "engine/session_machine.h"
#include "foundation/archive.h"
#include "foundation/log_manager.h"
#include "foundation/x1_socket.h"
#include "foundation/x1_socket_exception.h"
#include "platform/clock.h"
#include "policy/right.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNAMIC(CSession, CObject, 1)

namespace texts = engine_texts;

namespace {

// The process-wide session number; advanced under the machine table's lock, atomic all the same.
std::atomic<DWORD> lastSessionId{0};

DWORD NowSeconds() {
    const auto since = CurrentClock().WallTime().time_since_epoch();
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

CDateTime LocalNow() {
    return CDateTime::FromTimeT(std::chrono::system_clock::to_time_t(CurrentClock().WallTime()));
}

}  // namespace

CSession::CSession() : m_CreationTime(NowSeconds()) {}

CSession::~CSession() = default;

void CSession::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar.WriteDWORD(m_Id);
        ar.WriteDWORD(m_CreationTime);
        ar.WriteDWORD(m_Kind);
        // GetDescription cuts the text, so at most 1024 characters are archived. Reading must
        // follow the same field order as writing; a non-zero Id read back is kept by
        // AttachToMachine.
        ar.WriteString(GetDescription());
        ar.WriteString(m_ApplicationName);
    } else {
        m_Id = ar.ReadDWORD();
        m_CreationTime = ar.ReadDWORD();
        m_Kind = ar.ReadDWORD();
        SetDescription(ar.ReadString());
        m_ApplicationName = ar.ReadString();
    }
}

void CSession::Start() {
    ResetIdleTimer();
}

void CSession::Terminate(DWORD code) {
    // The claim stores the code with a marker bit above it, so even kEndNormal (0) becomes
    // 0x100000000 and counts as ended. It stays set if the steps below throw, so a second call
    // does not repeat them.
    if (!ClaimTermination(code)) {
        return;
    }
    try {
        // The table is preferred because another thread may delete its machine at any time: it
        // finds the machine by address under its own lock. m_Machine is called directly only when
        // it has no table, and a session that joined no machine does its own end work.
        if (m_MachineTable != nullptr) {
            m_MachineTable->EndSession(m_MachineAddress, m_Id, code);
        } else if (m_Machine != nullptr) {
            m_Machine->EndSession(m_Id, code);
        } else {
            OnTerminate(code);
        }
    } catch (...) {
        WriteServiceLine(kServiceLogDebug, texts::kTerminateException);
    }
}

void CSession::OnTerminate(DWORD code) {
    // The message of a traffic line is not used: the writers fill that line from the byte counters
    // and the age.
    LogUser(kAuditTraffic, "%s", "");
    LogUser(kAuditTerminated, texts::kExitCode, code);
    LogService(kServiceLogTraffic, "%s", "");
    LogService(kServiceLogTerminated, texts::kExitCode, code);
    QueueHistoryRecord();
}

void CSession::CheckTimeouts() {
    if (m_Dialling != 0) {
        return;
    }
    // The count starts at 1, so KeepAlive is first called on the fifth check (5 % 5 == 0), then on
    // the tenth. Checks skipped while dialling do not advance it.
    const DWORD check = m_CheckCount++;
    if (check % kKeepAliveInterval == 0 && !KeepAlive()) {
        return;
    }
    if (IsTimeoutEnabled() && GetTickCount64() > m_IdleDeadline.load()) {
        Terminate(kEndIdleTimeout);
        return;
    }
    const auto [endSet, end] = m_Access.GetAccessEnd();
    if (endSet && LocalNow() > end) {
        Terminate(kEndAccessTimeOver);
    }
}

RightsEngine& CSession::GetRightsEngine() {
    return TheEngineContext();
}

bool CSession::IsAccessGranted(bool starting) {
    try {
        // A session without a right is refused: nothing grants it.
        m_RequiredLevel = kSecurityRefused;
        if (m_Rights != nullptr) {
            m_RequiredLevel = m_Rights->GetRequiredSecurityLevel(
                *this, starting ? RightsCheckStage::BeforeRequest : RightsCheckStage::WithRequest);
        }
        // The second test admits a session whose user can still be asked for credentials: required
        // 2 with logon level 1 and credential level 2 is granted. The base credential level of 0
        // adds nothing to the logon level.
        return m_RequiredLevel <= GetLogonLevel() || m_RequiredLevel <= GetMaxCredentialLevel();
    } catch (...) {
        // A failing check refuses.
        return false;
    }
}

bool CSession::CheckAccess(bool starting) {
    if (IsAccessGranted(starting)) {
        return true;
    }
    SendAccessDenied();
    const std::string description = GetDescription();
    LogUser(kAuditRefused, "%s", description.c_str());
    LogService(kServiceLogRefused, "%s", description.c_str());
    Terminate(kEndRefused);
    return false;
}

void CSession::AttachToMachine(SessionMachine& machine) {
    m_Machine = &machine;
    m_MachineTable = machine.GetTable();
    m_MachineAddress = machine.GetAddress();
    MachineSessionInfo info = machine.GetSessionInfo();
    m_UserName = std::move(info.userName);
    SetLogonLevel(info.logonLevel);
    m_IsDHCPClient = info.isDHCPClient;
    m_NetBIOSName = std::move(info.netBIOSName);
    m_MACAddress = std::move(info.macAddress);
    m_ClientLoginName = std::move(info.clientLoginName);
    if (m_Id == 0) {
        // Counting starts from 1, which leaves 0 to mean unnumbered. The Id has to be set before
        // AddSession, as the machine ends sessions by that Id.
        m_Id = ++lastSessionId;
    }
    machine.AddSession(*this);
}

void CSession::SetTimeout(bool enabled, DWORD seconds) {
    m_TimeoutsEnabled = enabled ? 1 : 0;
    m_TimeoutSeconds = seconds;
    ResetIdleTimer();
}

void CSession::ResetIdleTimer() {
    // Widening before the multiplication matters: 5,000,000 seconds are 5,000,000,000 ms, more
    // than 32 bits hold.
    m_IdleDeadline = GetTickCount64() + static_cast<std::uint64_t>(m_TimeoutSeconds) * 1000;
}

DWORD CSession::GetAge() const {
    return NowSeconds() - m_CreationTime;
}

void CSession::SetClient(const std::string& address, DWORD port) {
    m_ClientAddress = address;
    m_ClientPort = port;
}

void CSession::CopyNonProxySettings(const CService& service) {
    m_NonProxyRequestAction = service.m_NonProxyRequestAction;
    m_NonProxyRequestHost = service.m_NonProxyRequestHost;
    m_NonProxyRequestPort = service.m_NonProxyRequestPort;
}

void CSession::SetRightsFromService(CService& service) {
    m_Rights = &service.m_AccessRights;
}

void CSession::SetLogTarget(DWORD options, std::shared_ptr<AppendFile> file) {
    m_LogOptions = options;
    m_LogFile = std::move(file);
}

void CSession::SetLogTargetFromService(const CService& service) {
    SetLogTarget(service.m_LogOptions, service.GetLogFile());
}

void CSession::SetOutgoingInterfaceFromService(CService& service) {
    service.GetOutgoingInterface(m_OutgoingInterface);
    m_InterfaceMethod = service.m_InterfaceMethod;
}

std::string CSession::GetDescription() const {
    std::lock_guard lock(m_DescriptionMutex);
    return m_Description.substr(0, kMaxDescriptionLength);
}

void CSession::SetDescription(const std::string& description) {
    std::lock_guard lock(m_DescriptionMutex);
    m_Description = description;
}

void CSession::GetVariable(const std::string& /*name*/, std::string& /*value*/) {}

void CSession::QueueHistoryRecord() {
    auto record = std::make_shared<HistoryRecord>();
    if (m_Machine != nullptr) {
        record->m_ComputerName = m_Machine->GetDisplayName();
    }
    record->m_ClientLoginName = m_ClientLoginName;
    record->m_GatewayUserName = m_UserName;
    record->m_ClientAddress = m_ClientAddress;
    record->m_ApplicationName = m_ApplicationName;
    record->m_Kind = m_Kind;
    {
        // The member is copied directly because GetDescription would cut it to 1024 characters;
        // the record gets the full text.
        std::lock_guard lock(m_DescriptionMutex);
        record->m_Description = m_Description;
    }
    record->m_StartTime = m_CreationTime;
    record->m_Duration = GetAge();
    record->m_BytesIn = GetClientBytesSent();
    record->m_BytesOut = GetClientBytesReceived();
    theLogQueue.Post(std::move(record));
}

void CSession::ReleaseSocket(X1Socket& socket, DWORD ownerThread) {
    try {
        if (ownerThread == 0 || ownerThread == GetCurrentThreadId()) {
            socket.Close();
        } else if (socket.GetSocket() != INVALID_SOCKET) {
            // Shutting down leaves the handle valid for its owner. Closing it here could let the
            // system reuse its number for another connection while the owner still works with it.
            socket.ShutDown(SOCKET_SHUT_BOTH);
        }
    } catch (const X1SocketException&) {
        // A connection that is already gone needs no more.
    }
}

}  // namespace kelvane

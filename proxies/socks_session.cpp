#include "proxies/socks_session.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "engine/engine_context.h"
#include "engine/interface.h"
#include "foundation/address_helpers.h"
#include "foundation/format.h"
#include "foundation/kv_data_object.h"
#include "foundation/socket_name_services.h"
#include "foundation/text_helpers.h"
#include "foundation/x1_socket_exception.h"
#include "platform/process.h"
#include "platform/socket_api.h"
#include "platform/socket_events.h"
#include "policy/user.h"
#include "proxies/proxies_texts.h"
#include "www/www_service.h"
#include "www/www_session.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CSOCKSSession, CTwoEndTCPSession, 1)

namespace texts = proxies_texts;

namespace {

constexpr BYTE kSOCKS4 = 4;
constexpr BYTE kSOCKS5 = 5;
constexpr BYTE kSOCKS4Granted = 90;
constexpr BYTE kSOCKS4Refused = 91;
constexpr BYTE kMethodNone = 0;
constexpr BYTE kMethodPassword = 2;
constexpr BYTE kNoAcceptableMethod = 255;
constexpr BYTE kLogOnVersion = 1;
constexpr BYTE kLogOnSucceeded = 0;
constexpr BYTE kLogOnFailed = 1;
// The user id's wait, then the pause before a session without one ends.
constexpr DWORD kUserIdWaitMs = 1000;
constexpr DWORD kNoUserIdPauseMs = 500;
// The RFC 1929 message's wait: 1000 tries, 20 ms apart.
constexpr DWORD kLogOnWaitMs = 20000;
constexpr DWORD kWaitStepMs = 20;
// The listening socket's backlog, and the interface kinds a BIND peer may be reached by.
constexpr int kBindBacklog = 5;
constexpr DWORD kAnyInterface = CInterface::kAddress | CInterface::kDialUp | CInterface::kLoopback;
// Relayed pieces per read event while pieces come full; the rest comes with the next event.
constexpr int kPiecesPerEvent = 32;
// The destinations an association remembers; past this it judges afresh, so that a client cannot
// grow them without end.
constexpr std::size_t kMaxDestinations = 4096;
// The WWW service's port that a handed-over request names unless the HTTPPolicy service gives its own.
constexpr DWORD kDefaultWWWPort = 80;

bool IsSocket(const X1Socket& socket, WPARAM handle) {
    return socket.GetSocket() != INVALID_SOCKET && static_cast<WPARAM>(socket.GetSocket()) == handle;
}

std::string Dotted(DWORD address) {
    std::string text;
    HostAddressToString(address, text);
    return text;
}

void PutAddress(BYTE* at, DWORD address) {
    at[0] = static_cast<BYTE>(address >> 24);
    at[1] = static_cast<BYTE>(address >> 16);
    at[2] = static_cast<BYTE>(address >> 8);
    at[3] = static_cast<BYTE>(address);
}

void PutPort(BYTE* at, WORD port) {
    at[0] = static_cast<BYTE>(port >> 8);
    at[1] = static_cast<BYTE>(port);
}

bool IsGuest(const std::string& name) {
    return EqualsIgnoringCase(name, texts::kGuestUser);
}

}  // namespace

CSOCKSSession::CSOCKSSession(SOCKET accepted) : CTwoEndTCPSession(accepted) {
    m_Kind = kSessionKindSOCKS;
    SetDescription(texts::kSOCKSDescription);
    RouteAcceptEvents();
    // Until the service's settings come, the hand-over copies are all on.
    m_Settings.m_UseSpecifiedPolicy = 1;
}

void CSOCKSSession::SetOptions(const SOCKSServiceSettings& settings) {
    m_Settings = settings;
    m_HandOver.httpTested = settings.m_ReferHTTPRequests == 0;
}

DWORD CSOCKSSession::GetMaxCredentialLevel() {
    return m_Settings.m_UseRFC1929 != 0 && m_Request.version == kSOCKS5 ? 1 : 0;
}

bool CSOCKSSession::UsesLocalAddress(const std::string& address) {
    if (CTCPSession::UsesLocalAddress(address)) {
        return true;
    }
    if (m_Request.command == kUDPAssociate) {
        return !m_ServerLocalAddress.empty() && m_ServerLocalAddress == address;
    }
    return m_Request.command == kConnect && CTwoEndTCPSession::UsesLocalAddress(address);
}

DWORD CSOCKSSession::GetClientBytesSent() {
    return m_ClientSocket.GetBytesSent() + m_Association.clientSent.load(std::memory_order_relaxed);
}

DWORD CSOCKSSession::GetClientBytesReceived() {
    return m_ClientSocket.GetBytesReceived() + m_Association.clientReceived.load(std::memory_order_relaxed);
}

DWORD CSOCKSSession::GetServerBytesSent() {
    return m_ServerSocket.GetBytesSent() + m_Association.serverSent.load(std::memory_order_relaxed);
}

DWORD CSOCKSSession::GetServerBytesReceived() {
    return m_ServerSocket.GetBytesReceived() + m_Association.serverReceived.load(std::memory_order_relaxed);
}

void CSOCKSSession::OnExit() {
    for (X1Socket* socket : {&m_Bind.listening, &m_Association.relay, &m_Association.second}) {
        try {
            socket->Close();
        } catch (const X1SocketException&) {
        }
    }
    CTwoEndTCPSession::OnExit();
}

void CSOCKSSession::SendAccessDenied() {
    SendFailureReply(kNotAllowed);
}

void CSOCKSSession::GetColumn(int variable, CKVDataObject& value) {
    switch (variable) {
        case 22:
            value.SetDWORD(m_Request.version);
            return;
        case 23:
            value.SetDWORD(m_Request.command);
            return;
        case 24:
            value.SetDWORD(m_Request.addressType);
            return;
        default:
            CTwoEndTCPSession::GetColumn(variable, value);
    }
}

// ---- Socket events ----

void CSOCKSSession::OnAccept(WPARAM wParam, LPARAM) {
    if (IsTerminated() || m_Phase != Phase::kBindListening || !IsSocket(m_Bind.listening, wParam)) {
        return;
    }
    try {
        AcceptBindPeer();
    } catch (const X1SocketException& failure) {
        LogService(kServiceLogError, texts::kOnAcceptSocketFailure, failure.GetText().c_str());
    } catch (...) {
        LogService(kServiceLogError, "%s", texts::kOnAcceptUnknownFailure);
    }
}

void CSOCKSSession::OnRead(WPARAM wParam, LPARAM) {
    if (IsTerminated()) {
        return;
    }
    ResetIdleTimer();
    if (m_HandOver.toService) {
        return;
    }
    try {
        if (IsSocket(m_ClientSocket, wParam)) {
            if (m_Phase == Phase::kFirstMessage || m_Phase == Phase::kSOCKS5Request) {
                ProcessRequest();
            } else if (m_Phase == Phase::kRelaying) {
                if (m_Request.command == kConnect && !m_HandOver.httpTested && TestForHTTPRequest()) {
                    HandOverToWWW();
                } else {
                    Relay(m_ClientSocket, m_ServerSocket, false);
                }
            }
        } else if (IsSocket(m_ServerSocket, wParam) && m_Phase == Phase::kRelaying) {
            Relay(m_ServerSocket, m_ClientSocket, false);
        } else if (m_Phase == Phase::kAssociated && IsSocket(m_Association.relay, wParam)) {
            OnDatagram(m_Association.relay, true);
        } else if (m_Phase == Phase::kAssociated && IsSocket(m_Association.second, wParam)) {
            OnDatagram(m_Association.second, false);
        }
    } catch (const X1SocketException& failure) {
        LogService(kServiceLogError, texts::kOnReadSocketFailure, failure.GetText().c_str());
        SendFailureReply(kGeneralFailure);
        Terminate(kEndRefused);
    } catch (...) {
        LogService(kServiceLogError, "%s", texts::kOnReadUnknownFailure);
        Terminate(kEndRefused);
    }
}

void CSOCKSSession::OnClose(WPARAM wParam, LPARAM) {
    if (IsTerminated() || m_HandOver.toService) {
        return;
    }
    try {
        if (IsSocket(m_ClientSocket, wParam)) {
            OnClientClosed();
        } else if (IsSocket(m_ServerSocket, wParam)) {
            OnServerClosed();
        }
    } catch (const X1SocketException& failure) {
        LogService(kServiceLogError, texts::kOnCloseSocketFailure, failure.GetText().c_str());
        Terminate(kEndRefused);
    } catch (...) {
        LogService(kServiceLogError, "%s", texts::kOnCloseUnknownFailure);
        Terminate(kEndRefused);
    }
}

void CSOCKSSession::OnClientClosed() {
    if (m_Phase == Phase::kFirstMessage || m_Phase == Phase::kSOCKS5Request) {
        // A message may have come whole just before the end of the stream.
        ProcessRequest();
        if (IsTerminated()) {
            return;
        }
        if (m_Phase == Phase::kFirstMessage || m_Phase == Phase::kSOCKS5Request) {
            RefuseUnfinishedMessage();
            return;
        }
    }
    Relay(m_ClientSocket, m_ServerSocket, true);
    if (m_ServerSocket.IsConnected()) {
        m_ServerSocket.Close();
    }
    Terminate(kEndNormal);
}

void CSOCKSSession::OnServerClosed() {
    Relay(m_ServerSocket, m_ClientSocket, true);
    m_ClientSocket.Close();
    if (m_ServerSocket.IsConnected()) {
        m_ServerSocket.Close();
    }
    Terminate(kEndNormal);
}

void CSOCKSSession::Relay(X1Socket& from, X1Socket& to, bool drain) {
    for (int piece = 0; drain || piece < kPiecesPerEvent; ++piece) {
        const int count = from.Receive(m_Buffer.bytes.data(), static_cast<int>(kRelayBufferSize));
        m_Buffer.lastCount = count > 0 ? static_cast<DWORD>(count) : 0;
        if (count <= 0) {
            return;
        }
        if (to.GetSocket() != INVALID_SOCKET) {
            to.Send(m_Buffer.bytes.data(), count);
        }
        if (!drain && static_cast<std::size_t>(count) < kRelayBufferSize) {
            return;
        }
    }
}

// ---- The request intake ----

void CSOCKSSession::ProcessRequest() {
    m_ClientSocket.CancelAsyncSelect();
    if (ReceiveIntake()) {
        WalkIntake();
    }
    if (!IsTerminated() && m_Phase != Phase::kIgnored && m_Phase != Phase::kEnded) {
        m_ClientSocket.AsyncSelect();
    }
}

bool CSOCKSSession::ReceiveIntake() {
    const std::size_t room = kRelayBufferSize - m_Buffer.count;
    if (room == 0) {
        return false;
    }
    const int count = m_ClientSocket.Receive(m_Buffer.bytes.data() + m_Buffer.count, static_cast<int>(room));
    m_Buffer.lastCount = count > 0 ? static_cast<DWORD>(count) : 0;
    m_Buffer.count += m_Buffer.lastCount;
    return m_Buffer.lastCount > 0;
}

void CSOCKSSession::Consume(std::size_t size) {
    std::copy(m_Buffer.bytes.begin() + static_cast<std::ptrdiff_t>(size),
              m_Buffer.bytes.begin() + static_cast<std::ptrdiff_t>(m_Buffer.count), m_Buffer.bytes.begin());
    m_Buffer.count -= size;
}

bool CSOCKSSession::AwaitClientBytes(DWORD waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (IsTerminated()) {
            return false;
        }
        if (m_ClientSocket.BytesAvailable() > 0) {
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // In short steps, so that an end from another thread is seen soon.
        const int ready = SocketWaitReadable(m_ClientSocket.GetSocket(),
                                             std::min<DWORD>(static_cast<DWORD>(left.count()), kWaitStepMs));
        if (ready < 0 || (ready > 0 && m_ClientSocket.BytesAvailable() == 0)) {
            return false;  // the end of the stream: nothing more will come
        }
    }
}

void CSOCKSSession::WalkIntake() {
    while (!IsTerminated() && m_Buffer.count > 0) {
        switch (m_Phase) {
            case Phase::kFirstMessage:
                m_Request.version = m_Buffer.bytes[0];
                if (m_Request.version == kSOCKS4) {
                    if (!TakeSOCKS4Request()) {
                        return;
                    }
                    continue;
                }
                if (m_Request.version == kSOCKS5) {
                    if (!TakeGreeting()) {
                        return;
                    }
                    continue;
                }
                // Not SOCKS (a browser speaking HTTP to this port, say): no answer. The client's
                // notifications stay off, so only the idle time-out ends the session; a service
                // without one would keep it for ever.
                m_Phase = Phase::kIgnored;
                if (!IsTimeoutEnabled()) {
                    Terminate(kEndNormal);
                }
                return;
            case Phase::kSOCKS5Request: {
                auto parsed = ParseSOCKS5Request(m_Buffer.bytes.data(), m_Buffer.count);
                if (parsed.status != SOCKSParse::kComplete) {
                    return;
                }
                Consume(parsed.size);
                m_Phase = Phase::kEnded;
                RunSOCKS5Request(parsed.message);
                return;
            }
            default:
                return;
        }
    }
}

// ---- SOCKS 4 ----

bool CSOCKSSession::TakeSOCKS4Request() {
    for (;;) {
        auto parsed = ParseSOCKS4Request(m_Buffer.bytes.data(), m_Buffer.count, kRelayBufferSize);
        if (parsed.status == SOCKSParse::kComplete) {
            Consume(parsed.size);
            m_Phase = Phase::kEnded;
            RunSOCKS4Request(parsed.message);
            return true;
        }
        if (parsed.status == SOCKSParse::kMalformed) {
            m_Phase = Phase::kEnded;
            SendFailureReply(kGeneralFailure);
            Terminate(kEndRefused);
            return true;
        }
        if (m_Buffer.count < 8) {
            return false;  // the rest of the fixed part comes with a later read
        }
        // The user id is late: it gets its wait, then the session ends without a reply.
        if (!AwaitClientBytes(kUserIdWaitMs) || !ReceiveIntake()) {
            EndWithoutUserId();
            return true;
        }
    }
}

void CSOCKSSession::EndWithoutUserId() {
    m_Phase = Phase::kEnded;
    SetDescription(texts::kNoUserId);
    LogUser(kAuditRequested, "%s", "");
    LogService(kServiceLogError, "%s", texts::kNoUserId);
    TheEngineContext().Events().NotifySessionChanged(*this);
    Sleep(kNoUserIdPauseMs);
    Terminate(kEndNormal);
}

void CSOCKSSession::RunSOCKS4Request(const SOCKS4Request& request) {
    m_Request.command = request.command;
    m_ServerPort = request.port;
    m_ServerName = Dotted(request.address);
    m_Credentials.password = request.userId;
    if (IsZeroNetworkAddress(request.address)) {
        // 0.0.0.x marks a host name after the user id (4a), which this proxy does not read; and no
        // address of 0.0.0.0/8 is a destination.
        SendFailureReply(kGeneralFailure);
        Terminate(kEndRefused);
        return;
    }
    m_Request.destinationName = NameOfAddress(request.address);
    if (!ResolveAndCheck()) {
        return;
    }
    switch (request.command) {
        case kConnect:
            Connect(texts::kSOCKS4Prefix);
            return;
        case kBind:
            Bind(texts::kSOCKS4Prefix);
            return;
        default:
            LogService(kServiceLogError, "%s", texts::kInvalidSOCKS4Command);
            Terminate(kEndRefused);
    }
}

// ---- SOCKS 5 method selection and log-on ----

bool CSOCKSSession::TakeGreeting() {
    auto parsed = ParseSOCKS5Greeting(m_Buffer.bytes.data(), m_Buffer.count);
    if (parsed.status != SOCKSParse::kComplete) {
        return false;
    }
    Consume(parsed.size);
    if (!NegotiateSOCKS5Authentication(parsed.message)) {
        m_Phase = Phase::kEnded;
        if (!IsTerminated()) {
            LogService(kServiceLogError, "%s", texts::kNegotiationFailed);
            SendFailureReply(kNotAllowed);
            Terminate(kEndNegotiationFailed);
        }
        return true;
    }
    m_Credentials.methodSelected = true;
    m_Phase = Phase::kSOCKS5Request;
    return true;
}

bool CSOCKSSession::NegotiateSOCKS5Authentication(const SOCKS5Greeting& greeting) {
    const BYTE noAuthentication[] = {kSOCKS5, kMethodNone};
    const BYTE password[] = {kSOCKS5, kMethodPassword};
    const BYTE noneAcceptable[] = {kSOCKS5, kNoAcceptableMethod};
    // The method chosen is always one the client offered.
    if (GetRequiredLevel() <= GetLogonLevel() && greeting.Offers(kMethodNone)) {
        SendBytes(noAuthentication, sizeof noAuthentication);
        return true;
    }
    if (!greeting.Offers(kMethodPassword)) {
        SendBytes(noneAcceptable, sizeof noneAcceptable);
        return false;
    }
    SendBytes(password, sizeof password);
    const std::optional<SOCKSLogOn> logOn = CollectLogOn();
    return logOn.has_value() && LogOn(*logOn);
}

std::optional<SOCKSLogOn> CSOCKSSession::CollectLogOn() {
    const BYTE failed[] = {kLogOnVersion, kLogOnFailed};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLogOnWaitMs);
    for (;;) {
        auto parsed = ParseSOCKSLogOn(m_Buffer.bytes.data(), m_Buffer.count);
        if (parsed.status == SOCKSParse::kComplete) {
            Consume(parsed.size);
            return std::move(parsed.message);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Nothing, or a message that its length bytes make longer than what came within the wait.
        if (left.count() <= 0 || !AwaitClientBytes(static_cast<DWORD>(left.count())) || !ReceiveIntake()) {
            SendBytes(failed, sizeof failed);
            return std::nullopt;
        }
    }
}

bool CSOCKSSession::LogOn(const SOCKSLogOn& logOn) {
    const BYTE failed[] = {kLogOnVersion, kLogOnFailed};
    const BYTE succeeded[] = {kLogOnVersion, kLogOnSucceeded};
    m_Credentials.userName = logOn.userName;
    m_Credentials.password = logOn.password;
    if (!IsAccountPassword(logOn.userName, logOn.password)) {
        SendBytes(failed, sizeof failed);
        return false;
    }
    if (GetLogonLevel() == 0 && !IsGuest(logOn.userName)) {
        TakeMachineUser(logOn.userName);
    }
    m_Settings.m_UseRFC1929 = 0;
    if (!CheckAccess(true)) {
        return false;
    }
    SendBytes(succeeded, sizeof succeeded);
    return true;
}

bool CSOCKSSession::IsAccountPassword(const std::string& name, const std::string& password) {
    CGroupMemberDatabase& accounts = TheEngineContext().GetAccountDatabase();
    std::lock_guard lock(accounts);
    const auto* user = accounts.FindAs<CUser>(name);
    // An empty password (the built-in Administrator's) is no password to log on with.
    return user != nullptr && user->CanLogOn() && !user->m_Password.empty() &&
           EqualInConstantTime(user->m_Password, password);
}

void CSOCKSSession::TakeMachineUser(const std::string& name) {
    // The password has been judged above; the engine's log-on makes the user the machine's at
    // level 1 while the machine has no logged-on user, and the session's with it.
    TheEngineContext().AuthenticateUser(*this, name, m_Credentials.password, "", false);
}

// ---- SOCKS 5 request ----

void CSOCKSSession::RunSOCKS5Request(const SOCKS5Request& request) {
    m_Request.command = request.command;
    m_Request.addressType = request.addressType;
    if (request.version != kSOCKS5) {
        SendFailureReply(kGeneralFailure);
        Terminate(kEndRefused);
        return;
    }
    switch (request.addressType) {
        case SOCKS5Request::kIPv4:
            m_ServerName = Dotted(request.address);
            m_Request.destinationName = NameOfAddress(request.address);
            break;
        case SOCKS5Request::kDomainName:
            m_ServerName = request.domainName;
            m_Request.destinationName = request.domainName;
            break;
        default:
            SendFailureReply(kAddressTypeNotSupported);
            LogService(kServiceLogError, texts::kUnsupportedAddressType,
                       static_cast<unsigned>(request.addressType));
            Terminate(kEndRefused);
            return;
    }
    m_ServerPort = request.port;
    if (!ResolveAndCheck()) {
        return;
    }
    if (request.command == kConnect) {
        Connect(texts::kSOCKS5Prefix);
        return;
    }
    if (request.command == kBind) {
        Bind(texts::kSOCKS5Prefix);
        return;
    }
    if (request.command == kUDPAssociate) {
        Associate();
        return;
    }
    RefuseCommand(request.command);
}

void CSOCKSSession::RefuseCommand(BYTE command) {
    SendFailureReply(kCommandNotSupported);
    LogService(kServiceLogError, texts::kUnsupportedCommand, static_cast<unsigned>(command));
    Terminate(kEndNormal);
}

std::string CSOCKSSession::NameOfAddress(DWORD address) {
    std::string name;
    if (CurrentSocketNameCache().LookupName(address, name)) {
        return name;
    }
    if (m_Settings.m_DoReverseLookups != 0 && SocketResolveAddress(address, &name) == 0) {
        return name;
    }
    return Dotted(address);
}

bool CSOCKSSession::ResolveAndCheck() {
    m_ServerAddress = TheEngineContext().ResolveHost(m_ServerName);
    return CheckAccess(false);
}

// ---- CONNECT ----

void CSOCKSSession::Connect(const char* prefix) {
    if (HandOverLameRequest()) {
        return;
    }
    std::string description;
    FormatString(description, texts::kConnectDescription, prefix, m_Request.destinationName.c_str(),
                 static_cast<unsigned>(m_ServerPort));
    SetDescription(description);
    AnnounceRequest();
    if (!PassDialGate()) {
        return;
    }
    // The SOCKS proxy always connects directly, whatever the service's upstream settings say.
    m_ConnectMethod = CTCPService::kConnectDirect;
    m_BypassProxyOnLocal = 0;
    ConnectServerSocket();
    SendRequestReply();
    m_Phase = Phase::kRelaying;
    if (m_Buffer.count == 0) {
        return;
    }
    // What the client sent behind its request is the start of its data.
    if (!m_HandOver.httpTested && TestForHTTPRequest()) {
        HandOverToWWW();
        return;
    }
    m_ServerSocket.Send(m_Buffer.bytes.data(), static_cast<int>(m_Buffer.count));
    m_Buffer.count = 0;
}

bool CSOCKSSession::HandOverLameRequest() {
    if (m_HandOver.toService) {
        return true;
    }
    // Judged on the resolved address, as numbers: "localhost", "127.1" or a name of the gateway
    // are its addresses as much as the dotted text the client reached it on.
    if (!TheEngineContext().IsOwnHostAddress(m_ServerAddress)) {
        return false;
    }
    if (m_ServerAddress != StringToHostAddress(m_LocalAddress)) {
        SendFailureReply(kConnectionRefused);
        Terminate(kEndNormal);
        m_HandOver.toService = true;
        return true;
    }
    // The gateway's own service listening there serves the client on this connection.
    EngineContext& engine = TheEngineContext();
    std::unique_ptr<CTCPSession> successor;
    DWORD servicePort = 0;
    const bool found = engine.WithOwnServiceAt(m_ServerAddress, m_ServerPort, [&](CTCPService& service) {
        SetDescription(texts::kHandOverDescription);
        LogService(kServiceLogDebug, texts::kLameRequest, service.GetName().c_str());
        successor = service.CreateSession(m_ClientSocket.GetSocket());
        if (successor != nullptr) {
            // The connection stays this session's until the successor has its place.
            successor->m_AcceptedHandle = INVALID_SOCKET;
            service.ConfigureSession(*successor);
            servicePort = service.m_PortNumber;
        }
    });
    if (!found) {
        return false;  // the normal CONNECT goes on, and the address refuses it
    }
    engine.Events().NotifySessionChanged(*this);
    if (successor == nullptr) {
        return false;
    }
    m_HandOver.toService = true;
    if (auto* www = dynamic_cast<CWWWSession*>(successor.get())) {
        www->SetReferredBySOCKS(INVALID_SOCKET, m_Request.destinationName, m_ServerPort, servicePort);
    }
    m_ClientSocket.CancelAsyncSelect();
    SendRequestReply();
    if (engine.HandOverSession(*this, *successor)) {
        FinishHandOver(std::move(successor));
    }
    return true;
}

// ---- The HTTP test and the hand-over to a WWW session ----

bool CSOCKSSession::TestForHTTPRequest() {
    m_HandOver.httpTested = true;
    if (m_Settings.m_ReferHTTPRequests == 0 || (m_ServerPort != 80 && m_ServerPort != 8080)) {
        return false;
    }
    std::array<BYTE, kHTTPTestSize> first{};
    std::size_t count = std::min(m_Buffer.count, kHTTPTestSize);
    std::copy_n(m_Buffer.bytes.begin(), count, first.begin());
    if (count < kHTTPTestSize) {
        const int peeked = m_ClientSocket.Peek(first.data() + count, static_cast<int>(kHTTPTestSize - count));
        count += static_cast<std::size_t>(std::max(peeked, 0));
    }
    return IsPlainHTTPRequestStart(first.data(), count);
}

void CSOCKSSession::HandOverToWWW() {
    SetDescription(texts::kHandOverDescription);
    TheEngineContext().Events().NotifySessionChanged(*this);
    m_ClientSocket.CancelAsyncSelect();
    // Built without the client connection, which stays this session's until the WWW session has
    // its place.
    auto www = std::make_unique<CWWWSession>();
    www->m_ConnectMethod = CTCPService::kConnectDirect;
    www->SetHandOver(CWWWSession::kNonProxyForward, m_Request.destinationName, m_ServerPort,
                     m_Settings.m_CacheReferredHTTPRequests);
    DWORD servicePort = kDefaultWWWPort;
    if (!TakeHTTPPolicy(*www, servicePort)) {
        LogService(kServiceLogError, "%s", texts::kNoHTTPPolicyService);
        Terminate(kEndRefused);
        return;
    }
    // The request goes on under the time-out that this session had.
    www->SetTimeout(IsTimeoutEnabled(), m_TimeoutSeconds);
    m_ServerSocket.CancelAsyncSelect();
    if (!TheEngineContext().HandOverSession(*this, *www)) {
        return;  // ended meanwhile: whoever ended it closes the connections
    }
    www->SetReferredBySOCKS(m_ServerSocket.GetSocket(), m_Request.destinationName, m_ServerPort, servicePort);
    m_ServerSocket.Attach(INVALID_SOCKET);
    m_HandOver.toWWW = true;
    FinishHandOver(std::move(www));
}

bool CSOCKSSession::TakeHTTPPolicy(CWWWSession& www, DWORD& servicePort) {
    if (m_Settings.m_UseSpecifiedPolicy == 0) {
        www.SetRights(m_Rights);
        www.SetLogTarget(m_LogOptions, m_LogFile);
        return true;
    }
    return TheEngineContext().WithServiceNamed(m_Settings.m_HTTPPolicy, [&](CService& service) {
        www.SetRightsFromService(service);
        www.SetLogTargetFromService(service);
        if (const auto* wwwService = dynamic_cast<const CWWWService*>(&service)) {
            www.m_UseJavaClient = wwwService->m_UseJavaClient;
        }
        servicePort = service.m_PortNumber;
    });
}

void CSOCKSSession::FinishHandOver(std::unique_ptr<CTCPSession> successor) {
    successor->SetHandedInput(
        std::string(reinterpret_cast<const char*>(m_Buffer.bytes.data()), m_Buffer.count));
    m_Buffer.count = 0;
    // Deselected above, so that no event of the client connection is still meant for this thread,
    // which ends now: its message would find the thread gone and close the connection.
    successor->m_AcceptedHandle = m_ClientSocket.GetSocket();
    m_ClientSocket.Attach(INVALID_SOCKET);
    m_Phase = Phase::kHandedOver;
    // Not Terminate: the machine's entry under this Id is the successor's now, and this session's
    // counters are not the user's to pay again. Before the successor starts: once it runs it may end
    // at once (a copy from the web cache) and its machine go with it, which this session's end reads.
    OnTerminate(kEndNormal);
    CTCPSession::StartSession(std::move(successor));
}

// ---- BIND ----

void CSOCKSSession::Bind(const char* prefix) {
    m_Bind.prefix = prefix;
    std::string description;
    FormatString(description, texts::kBindDescription, prefix, m_Request.destinationName.c_str(),
                 static_cast<unsigned>(m_ServerPort));
    SetDescription(description);
    AnnounceRequest();
    m_Bind.listening.Create(SOCKET_STREAM);
    m_Bind.listening.Bind(0);
    m_Bind.listening.Listen(kBindBacklog);
    m_Bind.listening.SetEventMask(FD_ACCEPT | FD_CLOSE);
    m_Bind.listening.AsyncSelect();
    if (!PassDialGate()) {
        return;
    }
    std::string local;
    if (!TheEngineContext().ChooseInterface(m_ServerName, static_cast<WORD>(m_ServerPort), local,
                                            kAnyInterface)) {
        LogService(kServiceLogError, texts::kNoBindInterface, m_ServerName.c_str(),
                   static_cast<unsigned>(m_ServerPort));
        SendFailureReply(kHostUnreachable);
        // Nobody may connect after the refusal; the client's close ends the session.
        m_Bind.listening.Close();
        m_Phase = Phase::kAwaitingClose;
        return;
    }
    SendGrantedReply(StringToHostAddress(local), m_Bind.listening.GetLocalPort());
    // The client's bytes wait in its socket until the peer has connected.
    m_Phase = Phase::kBindListening;
}

void CSOCKSSession::AcceptBindPeer() {
    m_ServerSocket.Attach(m_Bind.listening.Accept());
    m_Bind.listening.Close();
    // Compared as numbers with the address the request was resolved to once, on this thread.
    if (m_ServerAddress == kNoAddress ||
        StringToHostAddress(m_ServerSocket.GetPeerAddress()) != m_ServerAddress) {
        m_Phase = Phase::kEnded;
        m_ServerSocket.Close();
        Terminate(kEndRefused);
        return;
    }
    std::string description;
    FormatString(description, texts::kBindConnectedDescription, m_Bind.prefix, m_ServerName.c_str(),
                 static_cast<unsigned>(m_ServerPort));
    SetDescription(description);
    AnnounceRequest();
    m_ServerSocket.SetEventMask(FD_READ | FD_CLOSE);
    m_ServerSocket.AsyncSelect();
    SendSuccessReply();
    m_Phase = Phase::kRelaying;
    // Selecting again reports the client's bytes that waited (their read event has been passed by).
    m_ClientSocket.CancelAsyncSelect();
    m_ClientSocket.AsyncSelect();
}

// ---- UDP ASSOCIATE ----

void CSOCKSSession::Associate() {
    std::string description;
    FormatString(description, texts::kAssociateDescription, m_Request.destinationName.c_str(),
                 static_cast<unsigned>(m_ServerPort));
    SetDescription(description);
    AnnounceRequest();
    if (!PassDialGate()) {
        return;
    }
    m_Association.clientAddress = StringToHostAddress(m_ClientAddress);
    m_Association.clientPort = static_cast<WORD>(m_ServerPort);
    OpenDatagramSocket(m_Association.relay, 0);
    try {
        OpenDatagramSocket(m_Association.second, static_cast<WORD>(m_ServerPort));
    } catch (const X1SocketException&) {
        // The association works without it (the port may be taken, by the client itself).
        try {
            m_Association.second.Close();
        } catch (const X1SocketException&) {
        }
    }
    SendGrantedReply(StringToHostAddress(m_ClientSocket.GetLocalAddress()),
                     m_Association.relay.GetLocalPort());
    m_Phase = Phase::kAssociated;
}

void CSOCKSSession::OpenDatagramSocket(X1Socket& socket, WORD port) {
    socket.Create(SOCKET_DATAGRAM);
    socket.Bind(port);
    socket.SetEventMask(FD_READ);
    socket.AsyncSelect();
}

void CSOCKSSession::OnDatagram(X1Socket& socket, bool fromRelay) {
    // Received behind the room for the header of a datagram going back to the client.
    constexpr std::size_t header = SOCKSDatagramHeader::kReplySize;
    std::string sender;
    WORD senderPort = 0;
    const int count = socket.ReceiveFrom(m_Buffer.bytes.data() + header,
                                         static_cast<int>(kRelayBufferSize - header), sender, senderPort);
    if (count <= 0) {
        return;
    }
    m_Buffer.lastCount = static_cast<DWORD>(count);
    const DWORD address = StringToHostAddress(sender);
    if (fromRelay && IsFromClient(address, senderPort)) {
        m_Association.clientReceived += static_cast<DWORD>(count);
        ForwardFromClient(static_cast<std::size_t>(count));
        return;
    }
    m_Association.serverReceived += static_cast<DWORD>(count);
    ReturnToClient(address, senderPort, static_cast<std::size_t>(count));
}

bool CSOCKSSession::IsFromClient(DWORD address, WORD port) {
    if (address != m_Association.clientAddress) {
        return false;
    }
    if (m_Association.clientPort == 0) {
        m_Association.clientPort = port;
    }
    return port == m_Association.clientPort;
}

void CSOCKSSession::ForwardFromClient(std::size_t count) {
    const BYTE* datagram = m_Buffer.bytes.data() + SOCKSDatagramHeader::kReplySize;
    auto parsed = ParseSOCKSDatagramHeader(datagram, count);
    if (count >= 3 && parsed.message.fragment != 0) {
        // Fragments are not reassembled: the association ends.
        m_Phase = Phase::kEnded;
        Terminate(kEndRefused);
        return;
    }
    if (parsed.status != SOCKSParse::kComplete) {
        return;  // names no destination: dropped
    }
    const DWORD destination = JudgeDestination(parsed.message);
    if (destination == kNoAddress) {
        return;
    }
    if (m_Association.contacted.size() >= kMaxDestinations) {
        m_Association.contacted.clear();
    }
    m_Association.contacted.emplace(destination, parsed.message.port);
    const std::string to = Dotted(destination);
    const int sent = m_Association.relay.SendTo(datagram + parsed.size, static_cast<int>(count - parsed.size),
                                                parsed.message.port, to.c_str());
    m_Association.serverSent += static_cast<DWORD>(sent);
    if (m_ServerLocalAddress.empty() &&
        !TheEngineContext().ChooseInterface(to, 0, m_ServerLocalAddress, kAnyInterface)) {
        m_ServerLocalAddress = texts::kNoInterfaceAddress;
    }
}

void CSOCKSSession::ReturnToClient(DWORD address, WORD port, std::size_t count) {
    if (m_Association.clientPort == 0 || m_Association.contacted.count({address, port}) == 0) {
        return;  // only destinations the client has sent to may answer it
    }
    WriteSOCKSDatagramHeader(m_Buffer.bytes.data(), address, port);
    const std::string client = Dotted(m_Association.clientAddress);
    const int sent = m_Association.relay.SendTo(m_Buffer.bytes.data(),
                                                static_cast<int>(count + SOCKSDatagramHeader::kReplySize),
                                                m_Association.clientPort, client.c_str());
    m_Association.clientSent += static_cast<DWORD>(sent);
}

DWORD CSOCKSSession::JudgeDestination(const SOCKSDatagramHeader& header) {
    const std::string host =
        header.addressType == SOCKS5Request::kIPv4 ? Dotted(header.address) : header.domainName;
    const auto key = std::make_pair(host, header.port);
    if (const auto found = m_Association.judged.find(key); found != m_Association.judged.end()) {
        return found->second;
    }
    DWORD address =
        header.addressType == SOCKS5Request::kIPv4 ? header.address : TheEngineContext().ResolveHost(host);
    if (!MayReach(host, address, header.port)) {
        LogService(kServiceLogRefused, texts::kDatagramRefused, host.c_str(),
                   static_cast<unsigned>(header.port));
        address = kNoAddress;
    }
    if (m_Association.judged.size() >= kMaxDestinations) {
        m_Association.judged.clear();
    }
    m_Association.judged.emplace(key, address);
    return address;
}

bool CSOCKSSession::MayReach(const std::string& host, DWORD address, WORD port) {
    EngineContext& engine = TheEngineContext();
    // No address, the zero network (which sends as broadcast) and the limited broadcast name no
    // destination; the gateway's own addresses are for clients on the gateway only.
    if (address == kNoAddress || IsZeroNetworkAddress(address) ||
        (engine.IsOwnHostAddress(address) && !engine.IsOwnHostAddress(m_Association.clientAddress))) {
        return false;
    }
    // The right judges this destination as it judged the request's.
    const std::string requestName = m_ServerName;
    const DWORD requestAddress = m_ServerAddress;
    const DWORD requestPort = m_ServerPort;
    m_ServerName = host;
    m_ServerAddress = address;
    m_ServerPort = port;
    const bool granted = IsAccessGranted(false);
    m_ServerName = requestName;
    m_ServerAddress = requestAddress;
    m_ServerPort = requestPort;
    return granted;
}

void CSOCKSSession::RefuseUnfinishedMessage() {
    const BYTE noneAcceptable[] = {kSOCKS5, kNoAcceptableMethod};
    const bool greeting = m_Phase == Phase::kFirstMessage && m_Request.version == kSOCKS5;
    m_Phase = Phase::kEnded;
    if (greeting) {
        SendBytes(noneAcceptable, sizeof noneAcceptable);
    } else {
        SendFailureReply(kGeneralFailure);
    }
    Terminate(kEndRefused);
}

// ---- Replies ----

void CSOCKSSession::SendRequestReply() {
    if (m_Request.command != kConnect) {
        return;  // BIND and UDP ASSOCIATE answer by SendGrantedReply
    }
    if (m_Request.version == kSOCKS4) {
        SendGrantedReply(0, 0);
    } else if (m_ServerSocket.IsConnected()) {
        SendGrantedReply(StringToHostAddress(m_ServerSocket.GetLocalAddress()),
                         m_ServerSocket.GetLocalPort());
    } else {
        SendGrantedReply(0, 0);
    }
}

void CSOCKSSession::SendSuccessReply() {
    SendGrantedReply(StringToHostAddress(m_ServerSocket.GetLocalAddress()), m_ServerSocket.GetLocalPort());
}

void CSOCKSSession::SendGrantedReply(DWORD address, WORD port) {
    if (m_Request.version == kSOCKS4) {
        BYTE reply[8] = {0, kSOCKS4Granted};
        PutPort(reply + 2, port);
        PutAddress(reply + 4, address);
        SendBytes(reply, sizeof reply);
        return;
    }
    BYTE reply[10] = {kSOCKS5, 0, 0, SOCKS5Request::kIPv4};
    PutAddress(reply + 4, address);
    PutPort(reply + 8, port);
    SendBytes(reply, sizeof reply);
}

void CSOCKSSession::SendFailureReply(BYTE code) {
    try {
        if (m_Request.version == kSOCKS4) {
            const BYTE refused[8] = {0, kSOCKS4Refused};
            SendBytes(refused, sizeof refused);
        } else {
            const BYTE failed[10] = {kSOCKS5, code, 0, SOCKS5Request::kIPv4};
            SendBytes(failed, sizeof failed);
        }
    } catch (const X1SocketException&) {
        // The session ends after every failure reply; a client that went cannot be told.
    }
}

void CSOCKSSession::SendBytes(const BYTE* data, std::size_t size) {
    m_ClientSocket.Send(data, static_cast<int>(size));
}

}  // namespace kelvane

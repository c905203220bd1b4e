#pragma once
// CSOCKSSession: one SOCKS 4 or 5 client connection (kind 14). The dialogue runs on the session's
// thread as named phases:
// 1. kFirstMessage: the first byte says the version. A version 4 request (with its user id up to
//    the NUL) is answered at once; a version 5 greeting is answered with the method, then, for
//    method 2, the RFC 1929 log-on is read and answered. Any other first byte: kIgnored.
// 2. kSOCKS5Request: the version 5 request.
// 3. kBindListening: a BIND waits for its one incoming connection; the client's bytes wait unread.
//    A connection from another host than the one named ends the session.
// 4. kRelaying: a CONNECT whose server is connected, or a BIND whose peer has connected; bytes are
//    copied both ways until a side closes, the queued bytes of the closing side first.
// 5. kAssociated: a UDP association relays datagrams between the client and the destinations it
//    names until its TCP connection closes or the idle time-out ends it; TCP data from the client
//    stays unread. The client is known by address and port (the request's, or its first
//    datagram's when the request names port 0); only its datagrams are sent on, each destination
//    judged once (resolved, the own-address rule, the right), and datagrams reach the client only
//    from destinations it has sent to.
// 6. kAwaitingClose: refused with the session kept (a BIND without an interface towards its
//    peer); the client's close ends it.
// 7. kIgnored: a client that speaks neither version gets no answer and waits for the idle time-out
//    with its notifications off. kEnded: refused or ended.
// 8. kHandedOver: a CONNECT whose first data is a plain HTTP request (to port 80 or 8080, with
//    ReferHTTPRequests) goes on in a new WWW session with both connections; a CONNECT to the
//    address the client reached the gateway on goes to the gateway's own service listening at the
//    port. The new session takes this one's place (its Id, its machine entry) and the bytes read
//    past the request; this session counts as ended from then on, so that nothing ending it later
//    reaches its successor, and it writes its own end lines.
//
// Messages may come split over several reads or several in one read: they are collected in the
// 2048-byte relay buffer, and the bytes behind a message stay there for what follows (the next
// message, or after the request the server).
//
// Threads: every handler runs on the session's thread; the log-on and user-id waits and the
// connect block it with the client's notifications off.

#include <array>
#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "engine/two_end_tcp_session.h"
#include "proxies/proxies_texts.h"
#include "proxies/socks_parser.h"
#include "proxies/socks_service.h"

namespace kelvane {

class CWWWSession;

class CSOCKSSession : public CTwoEndTCPSession {
    KELVANE_DECLARE_DYNCREATE(CSOCKSSession)

  public:
    static constexpr std::size_t kRelayBufferSize = 2048;
    // End code of a failed SOCKS 5 method selection or log-on.
    static constexpr DWORD kEndNegotiationFailed = 2;

    // The REP codes of SOCKS 5 failure replies.
    enum ReplyCode : BYTE {
        kGeneralFailure = 1,
        kNotAllowed = 2,
        kHostUnreachable = 4,
        kConnectionRefused = 5,
        kCommandNotSupported = 7,
        kAddressTypeNotSupported = 8,
    };
    enum Command : BYTE { kConnect = 1, kBind = 2, kUDPAssociate = 3 };
    enum class Phase {
        kFirstMessage,
        kSOCKS5Request,
        kBindListening,
        kRelaying,
        kAssociated,
        kAwaitingClose,
        kIgnored,
        kEnded,
        kHandedOver
    };

    explicit CSOCKSSession(SOCKET accepted = INVALID_SOCKET);

    // Copies the service's settings; the HTTP test counts as done when ReferHTTPRequests is 0.
    void SetOptions(const SOCKSServiceSettings& settings);

    // 1 while UseRFC1929 is set and the version is 5 (it is until the first byte is read), else 0.
    DWORD GetMaxCredentialLevel() override;
    // The client side's address; otherwise for a CONNECT the server side's.
    bool UsesLocalAddress(const std::string& address) override;
    // The failure reply with code 2.
    void SendAccessDenied() override;
    // 22 the version, 23 the command, 24 the address type (DWORDs); others as the two-ended session.
    void GetColumn(int variable, CKVDataObject& value) override;
    // The BIND peer's connection.
    void OnAccept(WPARAM wParam, LPARAM lParam) override;
    void OnRead(WPARAM wParam, LPARAM lParam) override;
    void OnClose(WPARAM wParam, LPARAM lParam) override;
    // The TCP counters plus the datagrams of an association, which are charged to the user alike.
    DWORD GetClientBytesSent() override;
    DWORD GetClientBytesReceived() override;
    DWORD GetServerBytesSent() override;
    DWORD GetServerBytesReceived() override;
    // Closes BIND's and the association's sockets on the session's thread.
    void OnExit() override;

    Phase GetPhase() const { return m_Phase; }
    BYTE GetVersion() const { return m_Request.version; }
    const std::string& GetDestinationName() const { return m_Request.destinationName; }
    const SOCKSServiceSettings& GetSettings() const { return m_Settings; }
    bool IsHTTPTested() const { return m_HandOver.httpTested; }

  private:
    // The request intake: what is waiting is added to the buffer and walked.
    void ProcessRequest();
    // Adds what the client has sent to the buffer; false when nothing came.
    bool ReceiveIntake();
    void WalkIntake();
    // Drops the first `size` bytes of the buffer.
    void Consume(std::size_t size);
    // Waits up to `waitMs` for client bytes; true when some are waiting, false at once at the end
    // of the stream.
    bool AwaitClientBytes(DWORD waitMs);

    // false while the request is incomplete and its wait goes on.
    bool TakeSOCKS4Request();
    void EndWithoutUserId();
    void RunSOCKS4Request(const SOCKS4Request& request);
    bool TakeGreeting();
    bool NegotiateSOCKS5Authentication(const SOCKS5Greeting& greeting);
    std::optional<SOCKSLogOn> CollectLogOn();
    bool LogOn(const SOCKSLogOn& logOn);
    // Under the account database's lock: a user account that may log on, with a password, that
    // equals `password` (compared in constant time).
    bool IsAccountPassword(const std::string& name, const std::string& password);
    // The machine's user (level 1) becomes `name`, and the session's, while the machine has none.
    void TakeMachineUser(const std::string& name);
    void RunSOCKS5Request(const SOCKS5Request& request);
    // The destination name of an IPv4 destination: the name cache's, else the reverse look-up's
    // (with DoReverseLookups), else the dotted text.
    std::string NameOfAddress(DWORD address);
    // Resolves the destination and checks the right; false when refused (the session has ended).
    bool ResolveAndCheck();
    void Connect(const char* prefix);
    // Steps of the CONNECT that hand the client over (above); true when the request has been dealt
    // with here (refused or handed over).
    bool HandOverLameRequest();
    // Whether the first data of the CONNECT (what the buffer holds, then what the client socket
    // has waiting, up to kHTTPTestSize bytes) is a plain HTTP request to hand over. Looks once.
    bool TestForHTTPRequest();
    void HandOverToWWW();
    // The rights and log target of the handed-over HTTP request: this session's, or with
    // UseSpecifiedPolicy those of the HTTPPolicy service (also its UseJavaClient and its port, into
    // `servicePort`). False when that service does not exist.
    bool TakeHTTPPolicy(CWWWSession& www, DWORD& servicePort);
    // The last steps of both hand-overs, once `successor` has this session's place: the bytes read
    // past the request and the client connection go to it, it starts, and this session ends.
    void FinishHandOver(std::unique_ptr<CTCPSession> successor);
    void Bind(const char* prefix);
    // The accepted connection becomes the server side when it comes from the named host.
    void AcceptBindPeer();
    void RefuseCommand(BYTE command);
    void Associate();
    void OpenDatagramSocket(X1Socket& socket, WORD port);
    // One datagram from the relay socket (`fromRelay`) or the second socket.
    void OnDatagram(X1Socket& socket, bool fromRelay);
    // Whether the sender is the client; the first datagram from its address names its port when
    // the request did not.
    bool IsFromClient(DWORD address, WORD port);
    void ForwardFromClient(std::size_t count);
    void ReturnToClient(DWORD address, WORD port, std::size_t count);
    // The address to send to, judged once per destination; kNoAddress when refused.
    DWORD JudgeDestination(const SOCKSDatagramHeader& header);
    bool MayReach(const std::string& host, DWORD address, WORD port);
    // Refuses what a client that closed left unfinished.
    void RefuseUnfinishedMessage();

    void SendRequestReply();
    void SendFailureReply(BYTE code);
    // The second BIND reply: the accepted connection's local address and port.
    void SendSuccessReply();
    // The reply of `version` with `address` and `port` as BND.ADDR and BND.PORT.
    void SendGrantedReply(DWORD address, WORD port);
    void SendBytes(const BYTE* data, std::size_t size);

    // Copies what `from` has waiting to `to`, in pieces of up to 2048 bytes; with `drain` until
    // nothing is left, otherwise while pieces come full (a few per event).
    void Relay(X1Socket& from, X1Socket& to, bool drain);
    void OnClientClosed();
    void OnServerClosed();

    Phase m_Phase = Phase::kFirstMessage;
    SOCKSServiceSettings m_Settings;

    // The relay buffer: the request messages as they come, then the relayed data.
    struct Buffer {
        std::array<BYTE, kRelayBufferSize> bytes{};
        std::size_t count = 0;
        // The bytes of the last receive.
        DWORD lastCount = 0;
    } m_Buffer;

    // What the client asked for.
    struct Request {
        // 5 until the first byte is read.
        BYTE version = 5;
        BYTE addressType = 0;
        BYTE command = 0;
        std::string destinationName = proxies_texts::kUnknownDestination;
    } m_Request;

    // The SOCKS 5 method selection and the RFC 1929 log-on.
    struct Credentials {
        bool methodSelected = false;
        std::string userName;
        // The RFC 1929 password, or the SOCKS 4 user id; never logged.
        std::string password;
    } m_Credentials;

    // BIND: the description's prefix and the listening socket.
    struct Bound {
        const char* prefix = "";
        X1Socket listening;
    } m_Bind;

    // UDP ASSOCIATE.
    struct Association {
        X1Socket relay;
        X1Socket second;
        DWORD clientAddress = 0;  // host order
        WORD clientPort = 0;      // 0 until known
        // Destinations the client has sent to, which may answer.
        std::set<std::pair<DWORD, WORD>> contacted;
        // By host text and port: the address to send to, or kNoAddress when refused.
        std::map<std::pair<std::string, WORD>, DWORD> judged;
        // Datagram bytes, read by other threads while the session counts.
        std::atomic<DWORD> clientSent{0};
        std::atomic<DWORD> clientReceived{0};
        std::atomic<DWORD> serverSent{0};
        std::atomic<DWORD> serverReceived{0};
    } m_Association;

    struct HandOver {
        bool httpTested = false;
        bool toWWW = false;
        bool toService = false;
    } m_HandOver;
};

}  // namespace kelvane

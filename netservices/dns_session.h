#pragma once
// CDNSSession: one DNS query (session kind 2), from its receipt to its reply. The query is read into
// Message and rewritten there into the reply; MessageLength is the bytes in use, 0 when nothing is to
// be sent.
//
// ProcessQuery answers an address query (QTYPE A, class IN, opcode 0) from, in this order: the name
// cache; the gateway's own names ("KELVANE" and the computer name, any case) with the address of the
// interface the query came on; the lease of a DHCP client (a single-label name, a bound or reserved
// lease that has not expired); or else an asynchronous look-up after the dial-on-demand gate (when
// AllowAutodial is set), which leaves the session pending. Everything else is refused in place:
// RCODE 1 for a short or malformed query, any class but IN, any type but A and a name that cannot be
// answered under itself; 3 for an address literal and a name that does not exist or has no address;
// 4 for any opcode but a standard query; 2 for a look-up that could not start or failed, the dial
// gate's refusal and any other failure. Replies keep the first question only (see
// dns_message_parser.h) and answer under the question's own name with TTL 0.
//
// Phase: Received (read, not yet processed), LookingUp (a look-up is pending under LookupHandle),
// Answered (the reply stands in Message, or nothing is to be sent).
//
// Threads: everything but OnTerminate runs on the service thread. OnTerminate may run on any thread
// (the time-out check, administration, the engine's stop): it cancels a pending look-up, after which
// nothing is posted for it.

#include <array>
#include <atomic>
#include <cstddef>
#include <string>

#include "engine/udp_session.h"
#include "netservices/dns_message_parser.h"
#include "platform/async_host_lookup.h"

namespace kelvane {

class CDNSService;

class CDNSSession : public CUDPSession {
    KELVANE_DECLARE_DYNAMIC(CDNSSession)

  public:
    enum class Phase { kReceived, kLookingUp, kAnswered };

    // `service` may be null (then no look-up can start); `serviceSocket` is the listening socket the
    // query came on.
    CDNSSession(CDNSService* service, SOCKET serviceSocket);

    // Reads one datagram of at most kDNSMaxMessage bytes from `socket` with its sender; false when none
    // was waiting. Throws X1SocketException.
    bool ReceiveQuery(X1Socket& socket);
    // For tests: takes `query` as the received datagram (cut to kDNSMaxMessage bytes).
    void SetQuery(const BYTE* query, std::size_t length);
    void SetAllowAutodial(DWORD allow) { m_Query.m_AllowAutodial = allow; }

    // Processes the received query; true when an answer is pending on a look-up.
    bool ProcessQuery();
    // The look-up's completion with its error number (0 success, 11001 no such name, 11004 no
    // address, others): the answer or the error reply. Clears LookupHandle.
    void CompleteLookup(int error);
    // Sends the reply to the client from the listening socket when there is one to send and the
    // socket is still there, counting it. Throws X1SocketException.
    void SendReply();

    void OnTerminate(DWORD code) override;

    Phase GetPhase() const { return m_Phase; }
    DWORD GetLookupHandle() const { return m_Lookup.m_Handle.load(); }
    const std::string& GetQueryName() const { return m_Query.m_QueryName; }
    const BYTE* GetMessage() const { return m_Query.m_Message.data(); }
    std::size_t GetMessageLength() const { return m_Query.m_MessageLength; }

  private:
    struct Query {
        std::array<BYTE, kDNSMaxMessage> m_Message{};
        std::size_t m_MessageLength = 0;
        DNSQuestion m_Question;
        bool m_QuestionRead = false;
        DWORD m_AllowAutodial = 1;
        std::string m_QueryName;
    };
    struct Lookup {
        HostEntry m_HostEntry;
        // Written on the service thread, read by OnTerminate on any thread.
        std::atomic<DWORD> m_Handle{0};
    };

    // The processing of an address query; true when a look-up is pending.
    bool ProcessAddressQuery();
    // False, with the error reply set, when the opcode, the question, its class or its type refuses
    // the query.
    bool AcceptQuery();
    bool ParseQuestion();
    bool AnswerFromCache();
    bool AnswerOwnName();
    bool AnswerFromLease();
    // Starts the outside look-up; true when it is pending.
    bool StartLookup();
    void AnswerFromHostent();
    // `address` in network byte order.
    void AnswerWithAddress(const std::string& name, const BYTE (&address)[4]);
    // False when `dottedAddress` is no dotted address.
    bool AnswerWithAddress(const std::string& name, const std::string& dottedAddress);
    void SetErrorReply(BYTE code);
    void LogToService(const char* format, const std::string& name);

    CDNSService* m_DNSService;
    Phase m_Phase = Phase::kReceived;
    Query m_Query;
    Lookup m_Lookup;
};

}  // namespace kelvane

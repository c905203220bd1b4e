/*
 * Carries one query through a single buffer: the datagram is received into it, checked, and
 * overwritten with an answer or an error. ProcessQuery runs AcceptQuery and then
 * ProcessAddressQuery, which tries its sources in turn and, when none answers, has StartLookup
 * leave a handle for CompleteLookup to finish later. False from ProcessQuery means that the buffer
 * is final, not that something failed; SendReply then sends what it holds. The look-up handle is
 * contested between threads, and whoever first exchanges it for 0 takes over the look-up.
 */
#include "netservices/dns_session.h"

#include <algorithm>
#include <cstring>

#include "engine/engine_context.h"
#include "foundation/address_helpers.h"
#include "foundation/format.h"
#include "foundation/text_helpers.h"
#include "foundation/x1_socket.h"
#include "foundation/x1_socket_exception.h"
#include "netservices/dns_cache.h"
#include "netservices/dns_service.h"
#include "netservices/netservices_texts.h"
#include "platform/socket_errors.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNAMIC(CDNSSession, CUDPSession, 1)

namespace texts = netservices_texts;

namespace {

constexpr WORD kTypeA = 1;
constexpr WORD kClassIN = 1;
// A type above this is refused before the log table is searched, so it leaves no line.
constexpr WORD kHighestQueryType = 255;
// The interface towards the client may be of any kind.
constexpr DWORD kAnyInterfaceKind = CInterface::kAddress | CInterface::kDialUp | CInterface::kLoopback;

// N is deduced from the array, so a table can grow without a change here. Null means that the code
// has no line: in the opcode table 5 finds one, 4 does not.
template <std::size_t N>
const char* LineOf(const texts::DNSCodeLine (&lines)[N], int code) {
    const auto found = std::find_if(std::begin(lines), std::end(lines),
                                    [code](const texts::DNSCodeLine& line) { return line.m_Code == code; });
    return found == std::end(lines) ? nullptr : found->m_Line;
}

// The broadcast address is tested as text, so it counts as a literal whatever StringToHostAddress
// answers for it.
bool IsAddressLiteral(const std::string& name) {
    return StringToHostAddress(name) != EngineContext::kNoAddress || name == "255.255.255.255";
}

// Most significant byte first, whatever the machine's byte order: 0xC0A80001 is shifted by 24, 16,
// 8 and 0 and gives 192, 168, 0, 1.
void HostOrderBytes(DWORD address, BYTE (&bytes)[4]) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<BYTE>(address >> (24 - 8 * i));
    }
}

// The inverse of HostOrderBytes. Bytes are widened to DWORD before the shift, because 192 shifted
// by 24 does not fit a signed int.
DWORD BytesToHostOrder(const BYTE (&bytes)[4]) {
    return (DWORD{bytes[0]} << 24) | (DWORD{bytes[1]} << 16) | (DWORD{bytes[2]} << 8) | DWORD{bytes[3]};
}

}  // namespace

CDNSSession::CDNSSession(CDNSService* service, SOCKET serviceSocket)
    : CUDPSession(service, serviceSocket), m_DNSService(service) {
    m_Kind = kSessionKindDNS;
}

bool CDNSSession::ReceiveQuery(X1Socket& socket) {
    std::string address;
    WORD port = 0;
    const int received = socket.ReceiveFrom(m_Query.m_Message.data(),
                                            static_cast<int>(m_Query.m_Message.size()), address, port);
    // With a count of 0 or less no client is set and nothing is counted, and the service drops the
    // session before it gets a key.
    if (received <= 0) {
        return false;
    }
    m_Query.m_MessageLength = static_cast<std::size_t>(received);
    m_ClientBytesReceived += static_cast<DWORD>(received);
    SetClient(address, port);
    return true;
}

void CDNSSession::SetQuery(const BYTE* query, std::size_t length) {
    m_Query.m_MessageLength = std::min(length, m_Query.m_Message.size());
    std::memcpy(m_Query.m_Message.data(), query, m_Query.m_MessageLength);
}

bool CDNSSession::ProcessQuery() {
    // Set before the work, so that an early exit or an exception leaves the answered phase;
    // StartLookup alone changes it to kLookingUp.
    m_Phase = Phase::kAnswered;
    try {
        // The order matters: AcceptQuery fills the question that ProcessAddressQuery reads.
        return AcceptQuery() && ProcessAddressQuery();
    } catch (const X1SocketException& failure) {
        LogService(kServiceLogDebug, "%s", failure.GetText().c_str());
    } catch (...) {
    }
    // Both catches fall through to here, so an exception, for instance one out of
    // CheckDialOnDemand, gives the client a server failure instead of silence.
    SetErrorReply(kDNSServerFailure);
    return false;
}

bool CDNSSession::AcceptQuery() {
    BYTE* message = m_Query.m_Message.data();
    // Must come first: the flags and the count bytes read below lie within the header.
    if (m_Query.m_MessageLength < kDNSHeaderSize) {
        SetErrorReply(kDNSFormatError);
        return false;
    }
    if (IsDNSResponse(message)) {
        // Answering a reply could start two servers answering each other for ever.
        m_Query.m_MessageLength = 0;
        return false;
    }
    if (const int opcode = DNSOpcode(message); opcode != 0) {
        if (const char* line = LineOf(texts::kDNSOpcodeLines, opcode)) {
            LogToService("%s", line);
        }
        // The question is not acted on, but a reply that keeps what follows it (an EDNS record, with
        // ARCOUNT 0) would be malformed: when it can be read, the reply ends after it.
        const bool hasQuestion = message[4] != 0 || message[5] != 0;
        m_Query.m_QuestionRead =
            hasQuestion && ParseDNSQuestion(message, m_Query.m_MessageLength, m_Query.m_Question) !=
                               DNSQuestionResult::kPastEnd;
        SetErrorReply(kDNSNotImplemented);
        return false;
    }
    if (!ParseQuestion()) {
        return false;
    }
    const DNSQuestion& question = m_Query.m_Question;
    if (question.m_Class != kClassIN || question.m_Type == 0 || question.m_Type > kHighestQueryType) {
        SetErrorReply(kDNSFormatError);
        return false;
    }
    if (question.m_Type != kTypeA) {
        if (const char* line = LineOf(texts::kDNSQueryTypeLines, question.m_Type)) {
            // The line is itself the format here, with a %s for the name, whereas an opcode line
            // is passed as an argument.
            LogToService(line, question.m_Name);
        }
        SetErrorReply(kDNSFormatError);
        return false;
    }
    return true;
}

bool CDNSSession::ParseQuestion() {
    switch (ParseDNSQuestion(m_Query.m_Message.data(), m_Query.m_MessageLength, m_Query.m_Question)) {
        case DNSQuestionResult::kComplete:
            m_Query.m_QuestionRead = true;
            return true;
        case DNSQuestionResult::kBadName:
            // The question was read to its end; the reply keeps it.
            m_Query.m_QuestionRead = true;
            SetErrorReply(kDNSFormatError);
            return false;
        case DNSQuestionResult::kPastEnd:
            break;
    }
    // Reached for kPastEnd only: m_QuestionRead is still false, so the error reply is built
    // without a question.
    SetErrorReply(kDNSFormatError);
    return false;
}

bool CDNSSession::ProcessAddressQuery() {
    const std::string& name = m_Query.m_Question.m_Name;
    if (IsAddressLiteral(name)) {
        SetErrorReply(kDNSNameError);
        return false;
    }
    m_Query.m_QueryName = name;
    std::string description;
    FormatString(description, texts::kDNSDescription, name.c_str());
    SetDescription(description);
    TheEngineContext().Events().NotifySessionAdded(*this);
    LogUser(kAuditRequested, "%s", "");
    LogService(kServiceLogRequested, "%s", "");
    // The first source that answers stops the chain, so a cached address wins over the gateway's
    // own name, and that over a lease. False is returned because the reply already stands in the
    // buffer.
    if (AnswerFromCache() || AnswerOwnName() || AnswerFromLease()) {
        return false;
    }
    return StartLookup();
}

bool CDNSSession::AnswerFromCache() {
    DWORD address = 0;
    if (!theDNSCache.LookupAddress(m_Query.m_QueryName, address)) {
        return false;
    }
    BYTE bytes[4];
    HostOrderBytes(address, bytes);
    AnswerWithAddress(m_Query.m_QueryName, bytes);
    return true;
}

bool CDNSSession::AnswerOwnName() {
    const std::string& name = m_Query.m_QueryName;
    const std::string computerName = TheEngineContext().GetComputerName();
    // An empty computer name is ruled out explicitly; otherwise a question with an empty name
    // would match it.
    if (!EqualsIgnoringCase(name, texts::kKelvaneName) &&
        (computerName.empty() || !EqualsIgnoringCase(name, computerName))) {
        return false;
    }
    X1Socket* socket = GetServiceSocket();
    if (socket == nullptr) {
        return false;
    }
    std::string local = socket->GetLocalAddress();
    if (local == "0.0.0.0" &&
        !TheEngineContext().ChooseInterface(m_ClientAddress, static_cast<WORD>(m_ClientPort), local,
                                            kAnyInterfaceKind)) {
        return false;
    }
    return AnswerWithAddress(name, local);
}

bool CDNSSession::AnswerFromLease() {
    const std::string& name = m_Query.m_QueryName;
    // Clients choose their own host names: a lease answers for a computer name only, never for a
    // name of the wider name space.
    if (name.empty() || name.find('.') != std::string::npos) {
        return false;
    }
    CDHCPLease lease;
    if (!TheEngineContext().FindLease(name, "", lease)) {
        return false;
    }
    // An offered or released lease stands for an address the client does not hold.
    const bool held = lease.m_ClientStatus == kLeaseBound || lease.m_ClientStatus == kLeaseReserved;
    // The last operand writes the reply, so it must stay behind the two tests. It answers false
    // for a lease whose address is not dotted text, and the query then goes on to the outside
    // look-up.
    return held && !lease.IsExpired() && AnswerWithAddress(name, lease.m_IPAddress);
}

bool CDNSSession::StartLookup() {
    // No result is tested: an exception from the gate leaves before the look-up starts and ends as
    // ProcessQuery's server failure.
    if (m_Query.m_AllowAutodial != 0) {
        TheEngineContext().CheckDialOnDemand(*this);
    }
    const DWORD handle =
        m_DNSService != nullptr ? m_DNSService->CallbackWindow().StartLookup(m_Query.m_QueryName) : 0;
    if (handle == 0) {
        SetErrorReply(kDNSServerFailure);
        return false;
    }
    // Has to be stored before true is returned, since the service then files the session under
    // this handle.
    m_Lookup.m_Handle = handle;
    m_Phase = Phase::kLookingUp;
    return true;
}

void CDNSSession::CompleteLookup(int error) {
    // Taken and cleared in one step, so an OnTerminate that comes later on another thread finds 0
    // and cancels nothing.
    const DWORD handle = m_Lookup.m_Handle.exchange(0);
    m_Phase = Phase::kAnswered;
    // Success without a result to take matches neither this branch nor the next and ends as a
    // server failure.
    if (error == 0 && AsyncHostLookup::Instance().TakeResult(handle, m_Lookup.m_HostEntry)) {
        AnswerFromHostent();
    } else if (error == WSAHOST_NOT_FOUND || error == WSANO_DATA) {
        // The name does not exist or has no address: a name error, which resolvers do not retry.
        SetErrorReply(kDNSNameError);
    } else {
        SetErrorReply(kDNSServerFailure);
    }
}

void CDNSSession::AnswerFromHostent() {
    const HostEntry& entry = m_Lookup.m_HostEntry;
    // The copy below reads exactly four bytes of the first address, so an empty list or another
    // address length must be turned away here.
    if (entry.m_Addresses.empty() || entry.m_AddressLength != 4) {
        SetErrorReply(kDNSServerFailure);
        return;
    }
    BYTE bytes[4];
    std::memcpy(bytes, &entry.m_Addresses.front(), sizeof(bytes));
    // The reply takes the bytes as they lie, the cache wants host order: 10, 0, 0, 5 is stored as
    // 0x0A000005.
    theDNSCache.Add(m_Query.m_QueryName, BytesToHostOrder(bytes));
    // Under the question's name, also for an alias: resolvers drop a record of another name.
    AnswerWithAddress(m_Query.m_QueryName, bytes);
}

void CDNSSession::AnswerWithAddress(const std::string& name, const BYTE (&address)[4]) {
    // Too long a reply leaves MessageLength 0: nothing is sent.
    SetDNSAnswer(m_Query.m_Message.data(), m_Query.m_MessageLength, m_Query.m_Message.size(),
                 m_Query.m_Question.m_End, name, address);
}

// False lets the caller go on to the next source. A reply that proved too long still gives true,
// with nothing to send.
bool CDNSSession::AnswerWithAddress(const std::string& name, const std::string& dottedAddress) {
    if (!IsAddressLiteral(dottedAddress)) {
        return false;
    }
    BYTE bytes[4];
    HostOrderBytes(StringToHostAddress(dottedAddress), bytes);
    AnswerWithAddress(name, bytes);
    return true;
}

void CDNSSession::SetErrorReply(BYTE code) {
    SetDNSErrorReply(m_Query.m_Message.data(), m_Query.m_MessageLength, code,
                     m_Query.m_QuestionRead ? m_Query.m_Question.m_End : 0);
}

void CDNSSession::SendReply() {
    // Zero is a decision to stay silent, as for a datagram that was itself a response.
    if (m_Query.m_MessageLength == 0) {
        return;
    }
    X1Socket* socket = GetServiceSocket();
    if (socket == nullptr) {
        return;
    }
    const int length = static_cast<int>(m_Query.m_MessageLength);
    // Sent from the socket the query came in on, because resolvers expect the answer from the
    // address and port they asked.
    socket->SendTo(m_Query.m_Message.data(), length, static_cast<WORD>(m_ClientPort),
                   m_ClientAddress.c_str());
    // Counted after the call, so a send that throws adds nothing.
    m_ClientBytesSent += static_cast<DWORD>(length);
}

void CDNSSession::OnTerminate(DWORD code) {
    // First: after the cancel nothing is posted for the look-up.
    const DWORD handle = m_Lookup.m_Handle.exchange(0);
    // Only the caller that received the nonzero handle cancels, so a look-up is cancelled at most
    // once, and not after CompleteLookup has taken it.
    if (handle != 0 && m_DNSService != nullptr) {
        m_DNSService->CallbackWindow().CancelLookup(handle);
    }
    CUDPSession::OnTerminate(code);
}

// The format must hold exactly one %s, as the query type lines do; text without one is passed as
// the name under "%s".
void CDNSSession::LogToService(const char* format, const std::string& name) {
    if (m_Service != nullptr) {
        m_Service->Log(kLogError, format, name.c_str());
    }
}

}  // namespace kelvane

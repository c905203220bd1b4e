/*
 * Runs either side of a challenge-and-response log-on over a LinkTransport and then enciphers each
 * direction under its own key. The server sends a challenge, checks the client's reply step by
 * step and answers with a result frame; the client mirrors these steps. Handshake frames travel in
 * plain form, and StartCipher comes last on both sides, so a handshake that throws leaves the
 * cipher off. Challenge, user and password are kept in members because both the response and the
 * keys are derived from them.
 */
#include "foundation/secure_channel.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "foundation/link_frames.h"
#include "foundation/md5.h"
#include "foundation/text_helpers.h"
#include "foundation/x1_socket_exception.h"
#include "platform/system_names.h"
#include "platform/system_random.h"

namespace kelvane {

namespace {

// Applies to each read separately: the length byte and the body of a frame each get this wait.
constexpr DWORD kFrameWaitMs = 5000;

// The link's failure texts where a step names none of its own.
const char* LinkFailureText(int code) {
    switch (code) {
        case kLinkWrongVersion:
            return "Wrong protocol version";
        case kLinkWrongUser:
            return "Wrong username";
        case kLinkNoUser:
            return "No username given";
        case kLinkNoSuchUser:
            return "No such user";
        case kLinkWrongClientType:
            return "Wrong client type";
        case kLinkPortMismatch:
            return "Port mismatch disallowed - direct connection required";
        default:
            // A wrong password has no text here; its refusal brings its own, which names the user.
            return nullptr;
    }
}

// Not owned: an installed directory must outlive the handshakes that use it. Atomic because it can
// be replaced while another thread runs a handshake.
std::atomic<LinkAccountDirectory*> g_Directory{nullptr};

CMD5::Digest Md5Of(const std::string& text) {
    CMD5 md5;
    md5.Update(text.data(), text.size());
    md5.Final();
    return md5.GetDigest();
}

// A peer's name as it may reach a log line: printable, and short.
std::string CleanPeerName(const std::string& name) {
    std::string clean;
    for (char c : name) {
        if (clean.size() == CSecureChannel::kMaxPeerName) {
            break;
        }
        // The cast keeps bytes from 0x80 up, which would be negative where char is signed and so
        // be dropped. Removed characters do not count towards the limit.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
            clean += c;
        }
    }
    return clean;
}

}  // namespace

// A peer that has seen earlier challenges must not be able to foretell the next one, as it could
// those of a seeded generator; so each one comes from the kernel's random source.
std::string NewLinkChallenge() {
    std::uint32_t value = 0;
    if (!FillSystemRandom(&value, sizeof value)) {
        throw X1SocketException(kLinkNoResponse, "No random source for the link's challenge");
    }
    // Between one and ten digits, from "0" to "4294967295".
    return std::to_string(value);
}

void SetLinkAccountDirectory(LinkAccountDirectory* directory) {
    g_Directory = directory;
}

// The client sends this text and the server computes it again to compare, so both must use the
// same form.
std::string LinkResponse(const std::string& text) {
    const CMD5::Digest digest = Md5Of(text);
    std::string hex;
    BytesToHexLower(hex, digest.data(), digest.size());
    return hex;
}

CSecureChannel::CSecureChannel(BYTE clientType, bool portCheck, bool fixedUser, std::string user,
                               std::string password)
    : m_ClientType(clientType),
      m_PortCheck(portCheck),
      m_FixedUser(fixedUser),
      m_User(std::move(user)),
      m_Password(std::move(password)),
      m_Buffer(kBufferSize) {}

// A frame is one length byte and that many bytes of body, so a body has at most 255. A missing
// length byte raises the caller's no-response code; a body cut short, such as 3 bytes of an
// announced 5, raises kLinkBadProtocol. Length 0 gives an empty body without a second read.
std::vector<std::uint8_t> CSecureChannel::ReadFrame(LinkTransport& transport, int noResponseCode,
                                                    const char* noResponseText, const char* shortText) {
    std::uint8_t length = 0;
    if (transport.ReceivePlainExact(&length, 1, kFrameWaitMs) != 1) {
        throw X1SocketException(noResponseCode, noResponseText);
    }
    std::vector<std::uint8_t> body(length);
    if (length > 0 && transport.ReceivePlainExact(body.data(), length, kFrameWaitMs) != length) {
        throw X1SocketException(kLinkBadProtocol, shortText);
    }
    return body;
}

// Tells the peer the code and then throws in every case. The server's checks rely on its never
// returning: the account, for one, is used right after its test.
void CSecureChannel::Refuse(LinkTransport& transport, int code, const char* text) {
    const auto frame = link::BuildResult(static_cast<std::uint8_t>(code));
    try {
        transport.SendPlain(frame.data(), static_cast<int>(frame.size()));
    } catch (const X1SocketException&) {
        // The peer may be gone already; the refusal below is what the caller needs.
    }
    throw X1SocketException(code, text != nullptr ? text : LinkFailureText(code));
}

// Each key is the 16-byte MD5 digest of its text. The flag is set last, once both directions have
// their key.
void CSecureChannel::StartCipher(const std::string& sendKeyText, const std::string& receiveKeyText) {
    m_Send.SetKey(Md5Of(sendKeyText).data());
    m_Receive.SetKey(Md5Of(receiveKeyText).data());
    m_CipherActive = true;
}

void CSecureChannel::ServerHandshake(LinkTransport& transport) {
    // Cleared first, so that a repeated handshake that fails does not leave an earlier cipher
    // marked active.
    m_CipherActive = false;
    transport.StopNotifications();
    m_Challenge = NewLinkChallenge();
    const auto challenge = link::BuildChallenge(m_Challenge);
    transport.SendPlain(challenge.data(), static_cast<int>(challenge.size()));

    const auto body =
        ReadFrame(transport, kLinkNoResponse, "No response from client to challenge", "Bad Protocol");
    const auto reply = link::ParseReply(body);
    if (!reply) {
        throw X1SocketException(kLinkBadProtocol, "Bad Protocol");
    }
    if (reply->clientType != m_ClientType) {
        if (m_ClientType != link::kTypeAdministration ||
            reply->clientType != link::kTypeAdministrationAlternate) {
            Refuse(transport, kLinkWrongClientType);
        }
        // A server set up for administration also admits the alternate type and takes it over, so
        // the version test below and GetClientType go by what the client really is.
        m_ClientType = link::kTypeAdministrationAlternate;
    }
    // Administration clients must match version and revision, alternate ones only the version, and
    // other types are not checked. A mismatch throws without sending a result frame.
    const bool versionOk = (m_ClientType == link::kTypeAdministration)
                               ? reply->version == link::kVersion && reply->revision == link::kRevision
                           : (m_ClientType == link::kTypeAdministrationAlternate)
                               ? reply->version == link::kVersion
                               : true;
    if (!versionOk) {
        throw X1SocketException(kLinkWrongVersion, LinkFailureText(kLinkWrongVersion));
    }
    // The client reports its own local port. If something between the two opens a connection of
    // its own, the peer port seen here differs and the log-on is refused.
    if (m_PortCheck && reply->port != transport.PeerPort()) {
        Refuse(transport, kLinkPortMismatch);
    }
    if (reply->command != link::kCommandLogOn) {
        throw X1SocketException(kLinkBadProtocol, "Wrong command");
    }
    m_ClientComputer = CleanPeerName(reply->computer);
    m_ClientUser = CleanPeerName(reply->osUser);

    if (m_FixedUser) {
        if (reply->user != m_User) {
            Refuse(transport, kLinkWrongUser);
        }
    } else {
        if (reply->user.empty()) {
            Refuse(transport, kLinkNoUser);
        }
        // Loaded once, so the null test and the call use the same directory even if another is
        // installed meanwhile.
        LinkAccountDirectory* directory = g_Directory.load();
        const auto account = directory != nullptr ? directory->FindAccount(reply->user) : std::nullopt;
        // A disabled account may not log on: it is refused as unknown, telling the peer nothing more.
        if (!account || !account->enabled) {
            Refuse(transport, kLinkNoSuchUser);
        }
        // Stored before the password is checked, since the check and the keys read these members.
        // The user counts as logged on only when the handshake returns.
        m_User = reply->user;
        m_Password = account->password;
    }
    // Covers the fixed password as well as one from the directory, so it has to come after both
    // branches.
    if (m_RefuseEmptyPasswords && m_Password.empty()) {
        Refuse(transport, kLinkNoSuchUser);
    }
    // Same order as in ClientHandshake: challenge "123" and password "abc" make both sides digest
    // "123abc".
    if (!EqualInConstantTime(LinkResponse(m_Challenge + m_Password), reply->response)) {
        const std::string text = "User " + CleanPeerName(reply->user) + " failed password";
        Refuse(transport, kLinkBadPassword, text.c_str());
    }
    // Has to leave before the cipher starts, because the client reads the result in plain form.
    const auto success = link::BuildResult(link::kResultSuccess);
    transport.SendPlain(success.data(), static_cast<int>(success.size()));
    // The first text keys sending, the second receiving. The client passes the same two texts
    // swapped; changing the order on one side alone makes the link unreadable.
    StartCipher(m_Challenge + m_Password + m_User, m_Challenge + m_User + m_Password);
}

void CSecureChannel::ClientHandshake(LinkTransport& transport) {
    m_CipherActive = false;
    transport.StopNotifications();
    const auto body = ReadFrame(transport, kLinkNoResponse, "No response from server", "Protocol error");
    const auto challenge = link::ParseChallenge(body);
    if (!challenge) {
        throw X1SocketException(kLinkBadProtocol, "Protocol error");
    }
    // A differing revision stops only an administration client; other types need just the version.
    if (challenge->version != link::kVersion ||
        (challenge->revision != link::kRevision && m_ClientType == link::kTypeAdministration)) {
        throw X1SocketException(kLinkWrongVersion, LinkFailureText(kLinkWrongVersion));
    }
    if (challenge->code != link::kCodeChallenge) {
        throw X1SocketException(kLinkBadProtocol, "Wrong response");
    }
    m_Challenge = challenge->challenge;

    link::ReplyFrame reply;
    reply.clientType = m_ClientType;
    reply.port = transport.LocalPort();
    reply.user = m_User;
    // The password itself is not sent, only the digest that covers it and the challenge.
    reply.response = LinkResponse(m_Challenge + m_Password);
    reply.computer = ComputerName();
    reply.osUser = OperatingSystemUserName();
    const auto frame = link::BuildReply(reply);
    // Without a frame nothing is sent, and the log-on ends here.
    if (!frame) {
        throw X1SocketException(kLinkBadProtocol, "User name too long for the log-on");
    }
    transport.SendPlain(frame->data(), static_cast<int>(frame->size()));

    const auto resultBody = ReadFrame(transport, kLinkNoResponse, "No response from server", "Bad Protocol");
    const auto result = link::ParseResult(resultBody);
    if (!result) {
        throw X1SocketException(kLinkBadProtocol, "Bad Protocol");
    }
    if (result->version != link::kVersion || result->revision != link::kRevision) {
        throw X1SocketException(kLinkWrongVersion, LinkFailureText(kLinkWrongVersion));
    }
    if (result->code != link::kResultSuccess) {
        // Passes the server's code on, so the caller sees 108, for example, after a wrong
        // password.
        throw X1SocketException(result->code);
    }
    StartCipher(m_Challenge + m_User + m_Password, m_Challenge + m_Password + m_User);
}

const std::uint8_t* CSecureChannel::Encipher(const void* data, std::size_t length) {
    // Longer data is cut, so callers split it: of 10000 bytes only the first 8192 would be
    // enciphered. The result lies in the channel's own buffer and lasts until the next call.
    length = std::min(length, kBufferSize);
    std::memcpy(m_Buffer.data(), data, length);
    m_Send.Apply(m_Buffer.data(), length);
    return m_Buffer.data();
}

void CSecureChannel::Decipher(void* data, std::size_t length) {
    // Uses the receive cipher only, so it does not disturb the sending direction.
    m_Receive.Apply(static_cast<std::uint8_t*>(data), length);
}

}  // namespace kelvane

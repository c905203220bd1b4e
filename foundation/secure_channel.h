#pragma once
// The authenticated enciphered link of a stream connection. The server sends a challenge, the client
// answers with its user name and the MD5 digest of the challenge and the password, the server checks
// them and answers with a result frame; from then on each direction is enciphered under its own key
// derived from the challenge, the user name and the password.
//
// The channel belongs to one socket and runs in the thread that owns it. The handshakes block and
// throw X1SocketException with the link's result code on failure; the cipher then stays off.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/link_cipher.h"
#include "platform/win_types.h"

namespace kelvane {

// What the handshake needs of the connection it runs on; the socket class implements it.
class LinkTransport {
  public:
    virtual ~LinkTransport() = default;
    // Switches event notifications off so that the handshake can block.
    virtual void StopNotifications() = 0;
    // Sends all bytes as they are, never enciphered.
    virtual void SendPlain(const std::uint8_t* data, int length) = 0;
    // Reads up to `length` bytes as far as they come within the socket's wait; answers the count.
    virtual int ReceivePlainExact(std::uint8_t* buffer, int length, DWORD timeoutMs) = 0;
    virtual WORD LocalPort() = 0;
    virtual WORD PeerPort() = 0;
};

// One account as the link's server sees it; the password is a copy taken under the database's lock.
struct LinkAccount {
    std::string password;
    bool enabled = true;
};

// The account database as the link's server asks it. Until the engine installs one, no user is known.
class LinkAccountDirectory {
  public:
    virtual ~LinkAccountDirectory() = default;
    virtual std::optional<LinkAccount> FindAccount(const std::string& name) = 0;
};
void SetLinkAccountDirectory(LinkAccountDirectory* directory);

// Result codes of the handshake.
enum LinkResult : int {
    kLinkSuccess = 4,
    kLinkNoResponse = 100,
    kLinkBadProtocol = 101,
    kLinkWrongVersion = 102,
    kLinkWrongUser = 105,
    kLinkNoUser = 106,
    kLinkNoSuchUser = 107,
    kLinkBadPassword = 108,
    kLinkWrongClientType = 109,
    kLinkPortMismatch = 110,
};

class CSecureChannel {
  public:
    static constexpr std::size_t kBufferSize = 8192;
    // Peer names longer than this are cut before anything logs them.
    static constexpr std::size_t kMaxPeerName = 64;

    // `clientType` 1 a mapping link, 2 an administration client. On the server side `fixedUser`
    // admits only `user` with `password`; `portCheck` requires the client's reported port to be the
    // connection's peer port. On the client side `user` and `password` are the log-on.
    CSecureChannel(BYTE clientType, bool portCheck, bool fixedUser, std::string user, std::string password);

    // On the server side: refuse a log-on whose password to check against is empty (an account
    // without one, or an empty fixed password) as an unknown user.
    void SetRefuseEmptyPasswords(bool refuse) { m_RefuseEmptyPasswords = refuse; }

    void ServerHandshake(LinkTransport& transport);
    void ClientHandshake(LinkTransport& transport);

    bool IsCipherActive() const { return m_CipherActive; }
    // Enciphers `length` bytes (at most kBufferSize) into the channel's buffer with the send state.
    const std::uint8_t* Encipher(const void* data, std::size_t length);
    void EncipherInPlace(void* data, std::size_t length) {
        m_Send.Apply(static_cast<std::uint8_t*>(data), length);
    }
    // Deciphers `length` bytes in place with the receive state.
    void Decipher(void* data, std::size_t length);
    void SetSendKey(const std::uint8_t key[16]) { m_Send.SetKey(key); }
    void SetReceiveKey(const std::uint8_t key[16]) { m_Receive.SetKey(key); }

    BYTE GetClientType() const { return m_ClientType; }
    // After a server handshake: the user who logged on, and the client's own names (control
    // characters removed, at most kMaxPeerName characters).
    const std::string& GetUser() const { return m_User; }
    const std::string& GetClientComputer() const { return m_ClientComputer; }
    const std::string& GetClientUser() const { return m_ClientUser; }
    const std::string& GetChallenge() const { return m_Challenge; }

  private:
    std::vector<std::uint8_t> ReadFrame(LinkTransport& transport, int noResponseCode,
                                        const char* noResponseText, const char* shortText);
    [[noreturn]] void Refuse(LinkTransport& transport, int code, const char* text = nullptr);
    void StartCipher(const std::string& sendKeyText, const std::string& receiveKeyText);

    BYTE m_ClientType;
    bool m_PortCheck;
    bool m_FixedUser;
    std::string m_User;
    std::string m_Password;
    std::string m_Challenge;
    std::string m_ClientComputer;
    std::string m_ClientUser;
    bool m_CipherActive = false;
    bool m_RefuseEmptyPasswords = false;
    CLinkCipher m_Send;
    CLinkCipher m_Receive;
    std::vector<std::uint8_t> m_Buffer;
};

// A fresh challenge for a server handshake: peers only echo it, so any decimal text serves; a random
// 32-bit number from the kernel's source. Throws X1SocketException when that source fails.
std::string NewLinkChallenge();

// Lower-case hex without leading zeros of MD5(text), as the link's response carries it.
std::string LinkResponse(const std::string& text);

}  // namespace kelvane

// The enciphered link's part of X1Socket: arming, the two handshakes and the enciphered send.

#include <algorithm>

#include "foundation/secure_channel.h"
#include "foundation/x1_socket.h"
#include "foundation/x1_socket_exception.h"
#include "platform/socket_errors.h"

namespace kelvane {

namespace {

// The handshake's view of the socket. The cipher is off while it runs, so plain sends and reads are
// the socket's own.
class SocketLinkTransport : public LinkTransport {
  public:
    explicit SocketLinkTransport(X1Socket& socket) : m_Socket(socket) {}
    void StopNotifications() override { m_Socket.CancelAsyncSelect(); }
    void SendPlain(const std::uint8_t* data, int length) override { m_Socket.Send(data, length); }
    int ReceivePlainExact(std::uint8_t* buffer, int length, DWORD timeoutMs) override {
        return m_Socket.ReceiveExact(buffer, length, timeoutMs);
    }
    WORD LocalPort() override { return m_Socket.GetLocalPort(); }
    WORD PeerPort() override { return m_Socket.GetPeerPort(); }

  private:
    X1Socket& m_Socket;
};

}  // namespace

void X1Socket::SetSecureChannel(BYTE clientType, bool portCheck, bool fixedUser, const std::string& user,
                                const std::string& password) {
    m_Channel = std::make_unique<CSecureChannel>(clientType, portCheck, fixedUser, user, password);
}

void X1Socket::ServerHandshake() {
    if (!m_Channel) {
        throw X1SocketException(WSAEINVAL);
    }
    SocketLinkTransport transport(*this);
    m_Channel->ServerHandshake(transport);
}

void X1Socket::ClientHandshake() {
    if (!m_Channel) {
        throw X1SocketException(WSAEINVAL);
    }
    SocketLinkTransport transport(*this);
    m_Channel->ClientHandshake(transport);
}

void X1Socket::SetSendKey(const std::uint8_t key[16]) {
    if (m_Channel) {
        m_Channel->SetSendKey(key);
    }
}

void X1Socket::SetReceiveKey(const std::uint8_t key[16]) {
    if (m_Channel) {
        m_Channel->SetReceiveKey(key);
    }
}

bool X1Socket::IsCipherActive() const {
    return m_Channel && m_Channel->IsCipherActive();
}

// Enciphers and sends piece by piece through the channel's buffer; the cipher stream runs on across
// pieces and calls. Answers the count, or SOCKET_ERROR with the error left for WSAGetLastError.
int X1Socket::SendEnciphered(const void* data, int length, int flags) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    int sent = 0;
    while (sent < length) {
        const int piece = std::min(length - sent, static_cast<int>(CSecureChannel::kBufferSize));
        const std::uint8_t* enciphered = m_Channel->Encipher(bytes + sent, static_cast<std::size_t>(piece));
        if (SocketSend(m_Socket, enciphered, piece, flags) == SOCKET_ERROR) {
            return SOCKET_ERROR;
        }
        sent += piece;
    }
    return sent;
}

}  // namespace kelvane

// Datagram sockets bound to one device: the loop-back device for 127.0.0.1.

#include <gtest/gtest.h>

#include <string>

#include "platform/socket_api.h"
#include "platform/socket_errors.h"

namespace kelvane {
namespace {

DWORD Loopback() {
    return SocketParseAddress("127.0.0.1");
}

// The bound socket and its peer exchange one datagram each way. The peer knows only the loop-back
// address and the port read back from the bound socket.
TEST(InterfaceBindingTest, AnswersFromTheBindingsAddressOnItsDevice) {
    const SOCKET bound = SocketOpen(SOCKET_DATAGRAM);
    // Port 0 leaves the choice to the system, so the test needs no fixed free port.
    ASSERT_EQ(SocketBindToInterface(bound, Loopback(), 0), 0) << WSAGetLastError();
    SocketAddress local;
    ASSERT_EQ(SocketGetLocalAddress(bound, &local), 0);
    EXPECT_EQ(SocketFormatAddress(local.address), "127.0.0.1")
        << "listening on 0.0.0.0, answering as the binding";
    EXPECT_NE(local.port, 0);

    const SOCKET peer = SocketOpen(SOCKET_DATAGRAM);
    ASSERT_EQ(SocketBind(peer, Loopback(), 0), 0);
    SocketAddress peerAddress;
    ASSERT_EQ(SocketGetLocalAddress(peer, &peerAddress), 0);
    ASSERT_EQ(SocketSendTo(peer, "ask", 3, 0, Loopback(), local.port), 3);
    char buffer[16] = {};
    SocketAddress from;
    // The wait is limited to five seconds, so a lost datagram fails the test here instead of
    // blocking it in the receive.
    ASSERT_EQ(SocketWaitReadable(bound, 5000), 1);
    ASSERT_EQ(SocketRecvFrom(bound, buffer, sizeof buffer, 0, &from), 3);
    ASSERT_EQ(SocketSendTo(bound, "answer", 6, 0, from.address, from.port), 6);
    ASSERT_EQ(SocketWaitReadable(peer, 5000), 1);
    ASSERT_EQ(SocketRecvFrom(peer, buffer, sizeof buffer, 0, &from), 6);
    EXPECT_EQ(std::string(buffer, 6), "answer");
    // The sender seen by the peer must be the very address and port it asked.
    EXPECT_EQ(SocketFormatAddress(from.address), "127.0.0.1");
    EXPECT_EQ(from.port, local.port);

    // A second socket of the same device shares the port.
    const SOCKET second = SocketOpen(SOCKET_DATAGRAM);
    // The first socket is still open, so this bind succeeds only if both may hold the port.
    EXPECT_EQ(SocketBindToInterface(second, Loopback(), local.port), 0) << WSAGetLastError();
    for (const SOCKET s : {bound, peer, second}) {
        SocketClose(s);
    }
}

TEST(InterfaceBindingTest, RefusesAnAddressNoDeviceHoldsAndStreams) {
    const SOCKET datagram = SocketOpen(SOCKET_DATAGRAM);
    EXPECT_EQ(SocketBindToInterface(datagram, SocketParseAddress("192.0.2.77"), 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRNOTAVAIL);
    SocketClose(datagram);
    const SOCKET stream = SocketOpen(SOCKET_STREAM);
    EXPECT_EQ(SocketBindToInterface(stream, Loopback(), 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    SocketClose(stream);
}

}  // namespace
}  // namespace kelvane

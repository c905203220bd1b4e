// Run inside a network namespace of its own whose loopback carries the limited broadcast: sends one
// datagram to "0.0.0.0" with X1Socket::SendTo and checks that it arrives as a broadcast. Exit code 0
// when it does.

#include <cstdio>
#include <string>

#include "foundation/x1_socket.h"
#include "foundation/x1_socket_exception.h"
#include "platform/socket_api.h"

int main() {
    using namespace kelvane;
    try {
        // Bound to the broadcast address itself, the receiver gets only what was sent there.
        SOCKET receiver = SocketOpen(SOCKET_DATAGRAM);
        if (SocketBind(receiver, SOCKET_ADDRESS_NONE, 0) != 0) {
            std::fprintf(stderr, "cannot bind to the broadcast address\n");
            return 3;
        }
        SocketAddress at;
        SocketGetLocalAddress(receiver, &at);

        X1Socket sender;
        sender.Create(SOCKET_DATAGRAM);
        sender.SetBroadcast(true);
        if (sender.SendTo("hello", 5, at.port, "0.0.0.0") != 5 || SocketWaitReadable(receiver, 5000) != 1) {
            std::fprintf(stderr, "no broadcast arrived\n");
            return 1;
        }
        char buffer[16];
        int count = SocketRecv(receiver, buffer, sizeof(buffer), SOCKET_MSG_NOWAIT);
        return count == 5 && std::string(buffer, 5) == "hello" ? 0 : 1;
    } catch (const X1SocketException& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

// Test helper: the server side of the enciphered link for a peer written in another language.
// Usage: link_server_child CLIENT_TYPE PORT_CHECK FIXED_USER USER PASSWORD
// Prints the listening port, then for each connection "OK <user>" or "FAIL <code> <text>"; after a
// successful log-on it sends back, enciphered, everything it deciphers until the peer closes.
// Socket error texts come from the registry named by $KELVANE_REGISTRY. Known accounts: alice (password
// s3cret) and carol (disabled).

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "foundation/secure_channel.h"
#include "foundation/x1_socket.h"
#include "foundation/x1_socket_exception.h"

namespace {

class Accounts : public kelvane::LinkAccountDirectory {
  public:
    std::optional<kelvane::LinkAccount> FindAccount(const std::string& name) override {
        if (name == "alice") {
            return kelvane::LinkAccount{"s3cret", true};
        }
        if (name == "carol") {
            return kelvane::LinkAccount{"pw", false};
        }
        return std::nullopt;
    }
};

void Echo(kelvane::X1Socket& connection) {
    char buffer[4096];
    for (;;) {
        const int count = connection.ReceiveExact(buffer, 1, 5000);
        if (count <= 0) {
            return;
        }
        int more = connection.Receive(buffer + 1, sizeof buffer - 1);
        connection.Send(buffer, count + more);
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kelvane;
    if (argc != 6) {
        return 2;
    }
    Accounts accounts;
    SetLinkAccountDirectory(&accounts);
    X1Socket listener;
    listener.Create();
    listener.Bind(0, "127.0.0.1");
    listener.Listen(4);
    std::printf("%u\n", listener.GetLocalPort());
    std::fflush(stdout);
    for (;;) {
        X1Socket connection;
        connection.Attach(listener.Accept());
        connection.SetSecureChannel(static_cast<BYTE>(std::atoi(argv[1])), std::atoi(argv[2]) != 0,
                                    std::atoi(argv[3]) != 0, argv[4], argv[5]);
        try {
            connection.ServerHandshake();
            std::printf("OK %s\n", connection.GetSecureChannel()->GetUser().c_str());
            std::fflush(stdout);
            Echo(connection);
        } catch (const X1SocketException& e) {
            std::printf("FAIL %d %s\n", e.GetCode(), e.GetText().c_str());
            std::fflush(stdout);
        }
    }
}

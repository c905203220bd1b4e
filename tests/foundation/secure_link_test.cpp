/*
 * Drives the log-on handshake and the ciphered stream that follows it. Most tests join two sockets
 * in a StreamPair, configure both ends with SetSecureChannel and let RunHandshake play the server
 * on a second thread, then compare the codes that each end threw. The fixture publishes the
 * account directory for the length of one test. The client's refusals are tested without a server
 * handshake, by sending prepared bytes from the other end. A separate test collects challenges
 * from a bare CSecureChannel and tries to predict the next one.
 */
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "foundation/secure_channel.h"
#include "foundation/x1_socket.h"
#include "foundation/x1_socket_exception.h"
#include "tests/support/socket_environment.h"

namespace kelvane {
namespace {

class TestAccounts : public LinkAccountDirectory {
  public:
    // The map compares keys exactly, so "bob" does not find "Bob". The account is returned as a
    // copy, and an unknown name gives an empty optional.
    std::optional<LinkAccount> FindAccount(const std::string& name) override {
        const auto found = accounts.find(name);
        if (found == accounts.end()) {
            return std::nullopt;
        }
        return found->second;
    }
    std::map<std::string, LinkAccount> accounts;
};

// A client that takes the challenge and leaves before answering.
class LeavingClient : public LinkTransport {
  public:
    void StopNotifications() override {}
    void SendPlain(const std::uint8_t*, int) override {}
    // Returning 0 bytes tells the server that no answer came, which is what makes ServerHandshake
    // throw in SeenChallenge.
    int ReceivePlainExact(std::uint8_t*, int, DWORD) override { return 0; }
    WORD LocalPort() override { return 1; }
    WORD PeerPort() override { return 2; }
};

// The 32-bit challenge of one server handshake that `client` leaves.
std::uint32_t SeenChallenge(LinkTransport& client) {
    // A new channel for each call means one fresh challenge per call. The challenge can still be
    // read after the handshake has thrown, and std::stoul parses its decimal digits.
    CSecureChannel channel(1, false, false, "", "");
    EXPECT_THROW(channel.ServerHandshake(client), X1SocketException);
    return static_cast<std::uint32_t>(std::stoul(channel.GetChallenge()));
}

// The generator state word behind one output of a 32-bit Mersenne twister.
std::uint32_t Untemper(std::uint32_t y) {
    // The four tempering steps are undone in reverse order. One pass is enough here because the
    // top 18 bits were never changed, and they supply everything that was mixed into the low 14.
    y ^= y >> 18;
    // The mask leaves bits 0 to 16 alone, and the bits shifted into the masked places all come
    // from there, so this step is also its own inverse.
    y ^= (y << 15) & 0xEFC60000u;
    std::uint32_t shifted = y;
    // The low 7 bits of y are already right, and each pass makes 7 more right: 14, 21, 28, then
    // 35, which covers the 32-bit word.
    for (int i = 0; i < 4; ++i) {
        shifted = y ^ ((shifted << 7) & 0x9D2C5680u);
    }
    // Undoes y ^= y >> 11. The series ends after the shift by 22, since the next one, 33, would
    // move out every bit.
    return shifted ^ (shifted >> 11) ^ (shifted >> 22);
}

// The twister's next output after the 624 that gave `state`.
std::uint32_t NextTwisterOutput(const std::vector<std::uint32_t>& state) {
    // The words must be in output order with the oldest first. The next word is built from the top
    // bit of word 0, the low 31 bits of word 1 and word 397; the four steps after that temper it.
    const std::uint32_t mixed = (state[0] & 0x80000000u) | (state[1] & 0x7FFFFFFFu);
    std::uint32_t y = state[397] ^ (mixed >> 1) ^ ((mixed & 1u) != 0 ? 0x9908B0DFu : 0u);
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

TEST(SecureLink, ChallengesSeenByAPeerDoNotForetellTheNextOne) {
    // Check the prediction itself on a twister first.
    std::mt19937 twister(12345);
    std::vector<std::uint32_t> state;
    for (int i = 0; i < 624; ++i) {
        state.push_back(Untemper(static_cast<std::uint32_t>(twister())));
    }
    // Output 625 of a known twister has to match. Without this proof, the inequality at the end
    // could hold merely because the prediction was wrong.
    ASSERT_EQ(NextTwisterOutput(state), static_cast<std::uint32_t>(twister()));

    LeavingClient client;
    // The old words must go, because the prediction reads fixed positions from the front of the
    // vector.
    state.clear();
    for (int i = 0; i < 624; ++i) {
        state.push_back(Untemper(SeenChallenge(client)));
    }
    EXPECT_NE(NextTwisterOutput(state), SeenChallenge(client));
}

struct Outcome {
    int server = 0;  // 0 success, else the exception's code
    int client = 0;
    std::string serverText;
    std::string clientText;
};

// Runs the server side on its own thread and the client side here.
Outcome RunHandshake(X1Socket& server, X1Socket& client) {
    Outcome outcome;
    // The two threads write different members of outcome, and it is returned only after get() has
    // joined the server side, so no lock is needed.
    auto serverSide = std::async(std::launch::async, [&] {
        try {
            server.ServerHandshake();
        } catch (const X1SocketException& e) {
            outcome.server = e.GetCode();
            outcome.serverText = e.GetText();
            server.Close();  // what a session does: the client sees the end
        }
    });
    try {
        client.ClientHandshake();
    } catch (const X1SocketException& e) {
        outcome.client = e.GetCode();
        outcome.clientText = e.GetText();
    }
    // Waits for the server thread, and rethrows here any exception other than the
    // X1SocketException caught above.
    serverSide.get();
    return outcome;
}

class SecureLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The second value tells whether the account is enabled: carol has it false and is refused
        // with 107, the same code as an unknown name.
        m_Accounts.accounts["alice"] = {"s3cret", true};
        m_Accounts.accounts["Bob"] = {"pw", true};
        m_Accounts.accounts["carol"] = {"pw", false};
        SetLinkAccountDirectory(&m_Accounts);
    }
    // The directory is published as a pointer to a member of the fixture, so it is withdrawn
    // before that member is destroyed.
    void TearDown() override { SetLinkAccountDirectory(nullptr); }

    TestAccounts m_Accounts;
};

TEST_F(SecureLinkTest, OutcomesOfTheLogOn) {
    struct Case {
        const char* name;
        BYTE serverType;
        bool fixedUser;
        const char* serverUser;
        const char* serverPassword;
        BYTE clientType;
        const char* user;
        const char* password;
        int serverCode;
        int clientCode;
    };
    // Both ends are expected to report the same code: 105 for a name other than the fixed one, 106
    // for no name, 107 for an unknown or disabled account, 108 for a wrong password and 109 for a
    // client type the server does not take. A type 2 server takes types 2 and 3, while a type 1
    // server refuses type 2.
    const Case cases[] = {
        {"account", 2, false, "", "", 2, "alice", "s3cret", 0, 0},
        {"alternate administration type", 2, false, "", "", 3, "alice", "s3cret", 0, 0},
        {"mapping link with fixed user", 1, true, "link", "lpw", 1, "link", "lpw", 0, 0},
        {"fixed user, other name", 1, true, "link", "lpw", 1, "Link", "lpw", 105, 105},
        {"wrong password", 2, false, "", "", 2, "alice", "wrong", 108, 108},
        {"unknown user", 2, false, "", "", 2, "mallory", "x", 107, 107},
        {"names compare exactly", 2, false, "", "", 2, "bob", "pw", 107, 107},
        {"disabled account", 2, false, "", "", 2, "carol", "pw", 107, 107},
        {"no user name", 2, false, "", "", 2, "", "x", 106, 106},
        {"wrong client type", 1, true, "link", "lpw", 2, "link", "lpw", 109, 109},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::StreamPair pair;
        pair.server.SetSecureChannel(c.serverType, false, c.fixedUser, c.serverUser, c.serverPassword);
        pair.client.SetSecureChannel(c.clientType, false, false, c.user, c.password);
        const Outcome outcome = RunHandshake(pair.server, pair.client);
        EXPECT_EQ(outcome.server, c.serverCode) << outcome.serverText;
        EXPECT_EQ(outcome.client, c.clientCode) << outcome.clientText;
        // The cipher may be active only after a log-on that succeeded; a refused one must leave
        // both ends without it.
        EXPECT_EQ(pair.server.IsCipherActive(), c.serverCode == 0);
        EXPECT_EQ(pair.client.IsCipherActive(), c.clientCode == 0);
        if (c.serverCode == 108) {
            EXPECT_EQ(outcome.serverText, std::string("User ") + c.user + " failed password");
        }
    }
}

TEST_F(SecureLinkTest, ServerLearnsTheUserAndTheClientsNames) {
    test::StreamPair pair;
    pair.server.SetSecureChannel(2, true, false, "", "");
    pair.client.SetSecureChannel(2, false, false, "alice", "s3cret");
    const Outcome outcome = RunHandshake(pair.server, pair.client);
    ASSERT_EQ(outcome.server, 0) << outcome.serverText;
    const CSecureChannel* channel = pair.server.GetSecureChannel();
    EXPECT_EQ(channel->GetUser(), "alice");
    EXPECT_FALSE(channel->GetClientComputer().empty());
    // The challenge is a decimal number.
    EXPECT_NE(channel->GetChallenge().find_first_of("0123456789"), std::string::npos);
    // Both checks are needed: this one alone would also pass on an empty text.
    EXPECT_EQ(channel->GetChallenge().find_first_not_of("0123456789"), std::string::npos);
}

TEST_F(SecureLinkTest, TwentyThousandBytesEachWayDecipherIntact) {
    test::StreamPair pair;
    pair.server.SetSecureChannel(2, false, false, "", "");
    pair.client.SetSecureChannel(2, false, false, "alice", "s3cret");
    ASSERT_EQ(RunHandshake(pair.server, pair.client).server, 0);

    std::vector<std::uint8_t> data(20000);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The pattern starts 7, 20, 33 and wraps modulo 256. Since 13 is odd, it runs through all
        // 256 byte values before repeating, so lost or shifted bytes show up.
        data[i] = static_cast<std::uint8_t>(i * 13 + 7);
    }
    for (int round = 0; round < 2; ++round) {  // the streams go on across calls
        for (auto [from, to] :
             {std::pair{&pair.client, &pair.server}, std::pair{&pair.server, &pair.client}}) {
            // Sending and receiving share this thread, so the whole block must be sent before the
            // other end starts to read.
            EXPECT_EQ(from->Send(data.data(), static_cast<int>(data.size())), 20000);
            std::vector<std::uint8_t> got(data.size());
            EXPECT_EQ(to->ReceiveExact(got.data(), static_cast<int>(got.size()), 5000), 20000);
            EXPECT_EQ(got, data);
        }
    }
}

TEST_F(SecureLinkTest, ClientRefusesABadChallenge) {
    struct Case {
        std::vector<std::uint8_t> challenge;
        BYTE clientType;
        int code;
        const char* text;
    };
    // The first byte counts the bytes after it: 6 in a message of 7. The last row announces 9 but
    // only 2 follow. The first row is refused for client type 2, while a type 1 client accepts the
    // same bytes in the next test.
    const Case cases[] = {
        {{6, 1, 13, 0, 1, '7', 0}, 2, 102, "Wrong protocol version"},
        {{6, 2, 14, 0, 1, '7', 0}, 1, 102, "Wrong protocol version"},
        {{6, 1, 14, 0, 5, '7', 0}, 2, 101, "Wrong response"},
        {{2, 1, 14}, 2, 101, "Protocol error"},
        {{9, 1, 14}, 2, 101, "Protocol error"},  // announced more than it sends
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        test::StreamPair pair;
        pair.client.SetSecureChannel(c.clientType, false, false, "alice", "s3cret");
        pair.server.Send(c.challenge.data(), static_cast<int>(c.challenge.size()));
        // Ends the stream, so a client that still expects bytes meets the end of the data instead
        // of waiting for more.
        pair.server.ShutDown(SOCKET_SHUT_SEND);
        try {
            pair.client.ClientHandshake();
            ADD_FAILURE() << "the handshake went through";
        } catch (const X1SocketException& e) {
            EXPECT_EQ(e.GetCode(), c.code);
            EXPECT_EQ(e.GetText(), c.text);
        }
        EXPECT_FALSE(pair.client.IsCipherActive());
    }
}

// No server handshake runs here: the challenge and the result are both queued before the client
// starts, and it reads them in turn.
TEST_F(SecureLinkTest, AMappingClientAcceptsAnotherRevision) {
    test::StreamPair pair;
    pair.client.SetSecureChannel(1, false, false, "link", "lpw");
    const std::vector<std::uint8_t> challenge{6, 1, 13, 0, 1, '7', 0};
    pair.server.Send(challenge.data(), static_cast<int>(challenge.size()));
    const std::vector<std::uint8_t> result{4, 1, 14, 0, 4};
    pair.server.Send(result.data(), static_cast<int>(result.size()));
    EXPECT_NO_THROW(pair.client.ClientHandshake());
    EXPECT_TRUE(pair.client.IsCipherActive());
}

}  // namespace
}  // namespace kelvane

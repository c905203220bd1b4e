// Client machines and the machine table: the choice of a machine's user, shared machines and the end
// of the last session, the tick, the redirector's log-on, deleting users and the archive form.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "engine/machine.h"
#include "engine/session.h"
#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "foundation/md5.h"
#include "foundation/text_helpers.h"
#include "policy/assumed_user.h"
#include "policy/group.h"
#include "policy/location.h"
#include "policy/user.h"
#include "tests/support/engine_environment.h"

namespace kelvane::test {
namespace {

using namespace std::chrono_literals;

// A session with four different fixed byte counts, so that two swapped counters would show in a
// test. It counts how often its end work runs and keeps the code it was given.
class CounterSession : public CSession {
  public:
    explicit CounterSession(const std::string& address) { SetClient(address, 4000); }
    DWORD GetClientBytesSent() override { return 1; }
    DWORD GetClientBytesReceived() override { return 2; }
    DWORD GetServerBytesSent() override { return 3; }
    DWORD GetServerBytesReceived() override { return 4; }
    void OnTerminate(DWORD code) override {
        ++ends;
        lastCode = code;
        if (endStep) {
            endStep();
        }
        CSession::OnTerminate(code);
    }
    std::atomic<int> ends{0};
    // Atomic because sessions end on other threads in some tests. 99 is a code no test uses, so a
    // session that never ended can be told from one that ended with 0.
    std::atomic<DWORD> lastCode{99};
    // Runs inside the end work, under the machine's lock.
    std::function<void()> endStep;
};

// The tests share the one engine of the process, so whatever a test adds has to be taken out
// again, here or in the test itself.
class MachineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"alice", "bob", "carol"}) {
            // The password is the name followed by "-pw", which the log-on test relies on.
            auto user = std::make_unique<CUser>(name, "", std::string(name) + "-pw", "");
            ASSERT_TRUE(theEngine.UserDatabase().AddAccount(std::move(user)));
        }
    }
    void TearDown() override {
        // Machines go first, while the accounts they name still exist.
        theEngine.DeleteMachines();
        {
            std::lock_guard lock(theEngine.Assumptions());
            theEngine.Assumptions().RemoveAll();
        }
        for (const char* name : {"alice", "bob", "carol"}) {
            theEngine.RemoveAccount(name);
        }
    }
    // Dereferences the result unchecked, so the name must be that of an existing user.
    static CUser& User(const std::string& name) { return *theEngine.UserDatabase().FindAs<CUser>(name); }
    // Null when no machine has the address. The pointer is good only until the machine's last
    // session ends or the machine is deleted.
    static CMachine* Machine(const std::string& address) { return theEngine.Machines().Lookup(address); }
};

TEST_F(MachineTest, UserComesFromAssumptionsThenLocationsElseGuest) {
    {
        std::lock_guard lock(theEngine.Assumptions());
        theEngine.Assumptions().SetAt("PC-ALICE", "alice");
        theEngine.Assumptions().SetAt("PC-GUEST", "Guest");
        theEngine.Assumptions().SetAt("PC-LOWER", "guest");
    }
    {
        std::lock_guard lock(theEngine.Locations());
        theEngine.Locations().Add(LocationFor("127.0.3.*", "bob"));
    }
    struct Case {
        const char* netBIOSName;
        const char* address;
        const char* user;
        DWORD level;
        std::size_t changes;  // events 72
    } cases[] = {
        {"PC-ALICE", "127.0.3.1", "alice", 1, 1},  // the assumption before the location
        {"PC-GUEST", "127.0.9.1", "Guest", 0, 2},  // assumed "Guest": level 1, then 0
        {"PC-LOWER", "127.0.9.1", "guest", 1, 1},  // not "Guest": letter case counts
        {"PC-OTHER", "127.0.3.2", "bob", 1, 1},    // no assumption: the location
        {"", "127.0.3.3", "bob", 1, 1},            // no computer name: the location
        {"", "127.0.9.2", "Guest", 0, 1},          // nothing: "Guest"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.netBIOSName) + " " + c.address);
        // A new subscriber for each case, so that the codes counted below come from this case
        // alone.
        RecordingSubscriber events;
        CMachine machine(c.address, theEngine);
        machine.m_NetBIOSName = c.netBIOSName;
        theEngine.AssignMachineUser(machine, c.address);
        EXPECT_EQ(machine.GetUserName(), c.user);
        EXPECT_EQ(machine.GetLogonLevel(), c.level);
        // Builds a list of that many equal codes: for PC-GUEST it holds two, one for the assumed
        // user at level 1 and one for the drop to level 0.
        EXPECT_EQ(events.Codes(), std::vector<WORD>(c.changes, kEventMachineChanged));
    }
    std::lock_guard lock(theEngine.Locations());
    theEngine.Locations().RemoveForUser("bob");
}

// A client on one of the gateway's own addresses takes the gateway's computer name, and through it
// the assumption of that name; other clients keep theirs.
TEST_F(MachineTest, ClientOnAnOwnAddressIsTheGatewayComputer) {
    // Kept and put back at the end, because the tests that follow use the same engine.
    const std::string computerName = theEngine.SysInfo().m_ComputerName;
    theEngine.SysInfo().m_ComputerName = "GATEWAY";
    {
        std::lock_guard lock(theEngine.Assumptions());
        theEngine.Assumptions().SetAt("GATEWAY", "carol");
    }
    struct Case {
        const char* address;
        const char* netBIOSName;
        const char* user;
    } cases[] = {
        {"127.0.3.7", "", "carol"},          // the loop-back network is the gateway's own
        {"127.0.3.8", "PC-ALICE", "carol"},  // the gateway's name replaces any other
        {"192.0.2.7", "", "Guest"},          // not an address of the gateway
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        CMachine machine(c.address, theEngine);
        machine.m_NetBIOSName = c.netBIOSName;
        theEngine.AssignMachineUser(machine, c.address);
        EXPECT_EQ(machine.GetUserName(), c.user);
        // The name is replaced just where the machine counts as the gateway, that is, where carol
        // is expected. The Guest case keeps the name it had.
        EXPECT_EQ(machine.m_NetBIOSName, std::string(c.user) == "carol" ? "GATEWAY" : c.netBIOSName);
    }
    theEngine.SysInfo().m_ComputerName = computerName;
}

TEST_F(MachineTest, SessionsShareAMachineThatGoesWithTheLastOne) {
    RecordingSubscriber events;
    CounterSession first("127.0.4.1");
    CounterSession second("127.0.4.1");
    ASSERT_TRUE(theEngine.AllocateMachine(first));
    ASSERT_TRUE(theEngine.AllocateMachine(second));
    // The change comes before the addition, so the machine already has its user when it is
    // announced. The second session adds no event, as it joins the existing machine.
    EXPECT_EQ(events.Codes(), (std::vector<WORD>{kEventMachineChanged, kEventMachineAdded}));
    ASSERT_NE(Machine("127.0.4.1"), nullptr);
    EXPECT_NE(first.GetId(), second.GetId());
    EXPECT_EQ(first.GetUserName(), "Guest");

    first.Terminate(0);
    EXPECT_NE(Machine("127.0.4.1"), nullptr);
    second.Terminate(0);
    EXPECT_EQ(Machine("127.0.4.1"), nullptr);
    EXPECT_EQ(first.ends + second.ends, 2);
    const auto messages = events.Messages();
    // Two events from the first admission, one for the end of each session and one for the
    // machine, which goes last.
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[2].code, kEventSessionEnded);
    // The four counts in the order client sent, client received, server sent, server received.
    EXPECT_EQ(messages[2].s3, "1 2 3 4");
    EXPECT_EQ(messages[3].code, kEventSessionEnded);
    EXPECT_EQ(messages[4].code, kEventMachineRemoved);
    EXPECT_EQ(messages[4].s2, "0");
}

TEST_F(MachineTest, CountersGoToTheUserOfTheMachine) {
    {
        std::lock_guard lock(theEngine.Locations());
        theEngine.Locations().Add(LocationFor("127.0.5.*", "alice"));
    }
    CounterSession session("127.0.5.1");
    ASSERT_TRUE(theEngine.AllocateMachine(session));
    EXPECT_EQ(session.GetUserName(), "alice");
    EXPECT_EQ(session.GetLogonLevel(), 1u);
    session.Terminate(0);
    // The counts start at zero because SetUp() makes a new account for each test, so the totals
    // are exactly those of this session.
    EXPECT_EQ(User("alice").m_ClientSendTraffic, 1u);
    EXPECT_EQ(User("alice").m_ClientRecvTraffic, 2u);
    EXPECT_EQ(User("alice").m_NonClientSendTraffic, 3u);
    EXPECT_EQ(User("alice").m_NonClientRecvTraffic, 4u);
    std::lock_guard lock(theEngine.Locations());
    theEngine.Locations().RemoveForUser("alice");
}

// Last sessions of one machine ending on many threads at once: the machine goes once, and nobody
// touches it after it has gone (AddressSanitizer watches).
TEST_F(MachineTest, LastSessionsEndingAtOnceNeverTouchAFreedMachine) {
    // The rounds are repeated because a collision of threads depends on timing and may not happen
    // in a single one.
    for (int round = 0; round < 50; ++round) {
        std::vector<std::unique_ptr<CounterSession>> sessions;
        for (int i = 0; i < 4; ++i) {
            sessions.push_back(std::make_unique<CounterSession>("127.0.6.1"));
            ASSERT_TRUE(theEngine.AllocateMachine(*sessions.back()));
        }
        std::vector<std::thread> threads;
        for (auto& session : sessions) {
            threads.emplace_back([&session] { session->Terminate(0); });
        }
        // Joined before the table is checked, and before the sessions that the threads refer to
        // are destroyed at the end of the round.
        for (auto& thread : threads) {
            thread.join();
        }
        ASSERT_EQ(Machine("127.0.6.1"), nullptr);
    }
}

// A session that begins to end on its own thread while another thread deletes its machine: the
// deletion's slow end work of an earlier session lets the ending thread claim its end meanwhile.
// The deletion then does that session's end work with the claimant's code, exactly once, and the
// claimant returns without touching the freed machine.
TEST_F(MachineTest, SessionEndingWhileItsMachineIsDeletedEndsOnce) {
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        CounterSession slow("127.0.6.2");
        CounterSession ending("127.0.6.2");
        ASSERT_TRUE(theEngine.AllocateMachine(slow));  // the lower number: ended first by the deletion
        ASSERT_TRUE(theEngine.AllocateMachine(ending));
        std::thread claimant;
        // Runs on the thread that deletes the machine and holds its lock, so the claimant can mark
        // its session as ended but gets no further until the deletion is through.
        slow.endStep = [&] {
            claimant = std::thread([&] { ending.Terminate(7); });
            ASSERT_TRUE(WaitUntil([&] { return ending.IsTerminated(); }));
            std::this_thread::sleep_for(1ms);  // the claimant now waits to reach the machine
        };
        theEngine.RemoveMachine("127.0.6.2");
        // The deletion has run endStep on this thread by now, so the claimant has been started and
        // can be joined.
        claimant.join();
        EXPECT_EQ(slow.ends, 1);
        EXPECT_EQ(slow.lastCode, CMachine::kEndMachineDeleted);
        EXPECT_EQ(ending.ends, 1);
        // The claimant's 7 wins over the deletion's own code, because it claimed the end first.
        EXPECT_EQ(ending.lastCode, 7u);
        EXPECT_EQ(Machine("127.0.6.2"), nullptr);
    }
}

// The tick ends every idle session of a machine and removes the machine after its walk.
TEST_F(MachineTest, TickEndsIdleSessionsAndThenTheMachine) {
    CounterSession idle1("127.0.7.1");
    CounterSession idle2("127.0.7.1");
    CounterSession busy("127.0.7.2");
    for (CounterSession* session : {&idle1, &idle2}) {
        // A timeout of 0 makes these sessions idle as soon as the short sleep below has passed,
        // whereas 3600 is far from reached.
        session->SetTimeout(true, 0);
        ASSERT_TRUE(theEngine.AllocateMachine(*session));
    }
    busy.SetTimeout(true, 3600);
    ASSERT_TRUE(theEngine.AllocateMachine(busy));
    std::this_thread::sleep_for(5ms);
    OnEngineThread([] { theEngine.TickMachines(); });
    // The tick ends idle sessions with code 2, which tells this end from a deletion.
    EXPECT_EQ(idle1.lastCode, 2u);
    EXPECT_EQ(idle2.lastCode, 2u);
    EXPECT_EQ(Machine("127.0.7.1"), nullptr);
    ASSERT_NE(Machine("127.0.7.2"), nullptr);
    EXPECT_EQ(busy.ends, 0);
    // Ended here because the session is a local object and is gone by the time TearDown() deletes
    // the remaining machines.
    busy.Terminate(0);
}

// Deleting a machine ends its sessions with 0xFFFFFFFF; their own later end does nothing.
TEST_F(MachineTest, DeletingAMachineEndsItsSessionsOnce) {
    CounterSession session("127.0.8.1");
    ASSERT_TRUE(theEngine.AllocateMachine(session));
    theEngine.RemoveMachine("127.0.8.1");
    EXPECT_EQ(session.ends, 1);
    EXPECT_EQ(session.lastCode, CMachine::kEndMachineDeleted);
    session.Terminate(0);
    EXPECT_EQ(session.ends, 1);
}

TEST_F(MachineTest, DeletingAUserRemovesOnlyTheFirstMachineFound) {
    std::vector<std::unique_ptr<CounterSession>> sessions;
    for (const char* address : {"127.0.9.1", "127.0.9.2"}) {
        sessions.push_back(std::make_unique<CounterSession>(address));
        ASSERT_TRUE(theEngine.AllocateMachine(*sessions.back()));
        // Set directly on both machines, so that two of them belong to bob without a location or
        // an assumption.
        Machine(address)->SetUserName("bob");
    }
    theEngine.DeleteUser("bob");
    EXPECT_EQ(theEngine.UserDatabase().Find("bob"), nullptr);
    EXPECT_EQ(Machine("127.0.9.1"), nullptr);
    // The second machine stays although its user is gone, so code that looks up a machine's user
    // must expect to find none.
    EXPECT_NE(Machine("127.0.9.2"), nullptr);
    theEngine.DeleteUser("Users");  // a group: nothing happens
    EXPECT_NE(theEngine.UserDatabase().Find("Users"), nullptr);
    // The first session was already ended with its machine, so this does nothing for it; the
    // second one takes its machine along.
    for (auto& session : sessions) {
        session->Terminate(0);
    }
}

TEST_F(MachineTest, DeletingAGroupRemovesItsAssumptions) {
    ASSERT_TRUE(theEngine.UserDatabase().AddAccount(std::make_unique<CGroup>("Staff", "")));
    {
        std::lock_guard lock(theEngine.Assumptions());
        theEngine.Assumptions().SetAt("PC1", "Staff");
        theEngine.Assumptions().SetAt("PC2", "alice");
    }
    EXPECT_TRUE(theEngine.DeleteGroup("Staff"));
    std::string user;
    EXPECT_FALSE(theEngine.Assumptions().Lookup("PC1", user));
    EXPECT_TRUE(theEngine.Assumptions().Lookup("PC2", user));
}

// Computes a client's reply: the digest of the challenge directly followed by the password, here
// of "c123alice-pw", as hexadecimal text.
std::string Answer(const std::string& challenge, const std::string& password) {
    std::uint8_t digest[CMD5::kDigestSize];
    CMD5().DigestString((challenge + password).c_str(), digest);
    std::string hex;
    BytesToHex(hex, digest, sizeof digest);
    return hex;
}

TEST_F(MachineTest, RedirectorLogOnByPasswordOrChallenge) {
    // Needs no undoing, since TearDown() removes the account and the next SetUp() creates it anew.
    User("carol").m_AccountEnabled = 0;
    struct Case {
        const char* what;
        const char* name;
        std::string secret;
        bool useChallenge;
        DWORD machineLevelBefore;
        DWORD requiredLevel;
        bool accepted;
        const char* userAfter;
        DWORD levelAfter;
    } cases[] = {
        {"password from level 0", "alice", "alice-pw", false, 0, 0, true, "alice", 1},
        {"password from level 1 keeps the user", "alice", "alice-pw", false, 1, 0, true, "Guest", 1},
        {"wrong password", "alice", "alice-px", false, 0, 0, false, "Guest", 0},
        {"password where level 2 is asked", "alice", "alice-pw", false, 0, 2, false, "Guest", 0},
        {"challenge answer", "alice", Answer("c123", "alice-pw"), true, 1, 2, true, "alice", 2},
        {"challenge answer in lower case", "alice", "", true, 0, 0, false, "Guest", 0},
        {"not a user", "Users", "", false, 0, 0, false, "Guest", 0},
        {"account not enabled", "carol", "carol-pw", false, 0, 0, false, "Guest", 0},
    };
    std::string lower = Answer("c123", "alice-pw");
    for (char& c : lower) {
        // The inner cast matters because tolower() is undefined for negative values other than
        // EOF, which a plain char may hold.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Fills in the row "challenge answer in lower case" by its position, so the index must follow
    // when rows are added or moved before it. The log-on is refused, so the comparison minds
    // letter case.
    cases[5].secret = lower;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CounterSession session("127.0.10.1");
        // The previous case ended its only session and the machine with it, so each case starts on
        // a new machine with the user "Guest".
        ASSERT_TRUE(theEngine.AllocateMachine(session));
        CMachine& machine = *Machine("127.0.10.1");
        // A password reaches level 1 and a challenge answer level 2. A correct password on a
        // machine already at level 1 is therefore accepted but changes nothing, and the user stays
        // "Guest".
        machine.SetLogonLevel(c.machineLevelBefore, false);
        session.m_RequiredLevel = c.requiredLevel;
        EXPECT_EQ(theEngine.AuthenticateUser(session, c.name, c.secret, "c123", c.useChallenge), c.accepted);
        EXPECT_EQ(machine.GetUserName(), c.userAfter);
        EXPECT_EQ(machine.GetLogonLevel(), c.levelAfter);
        // The session is compared only where the log-on raised the level, because otherwise it
        // keeps the user and level from before.
        if (c.accepted && c.levelAfter > c.machineLevelBefore) {
            EXPECT_EQ(session.GetUserName(), c.name);
            EXPECT_EQ(session.GetLogonLevel(), c.levelAfter);
        }
        session.Terminate(0);
    }
}

TEST_F(MachineTest, ArchiveFormKeepsItsOrder) {
    CMachine machine("127.0.11.1", theEngine);
    machine.m_UserName = "alice";
    machine.m_ClientLoginName = "al";
    machine.m_LogonLevel = 2;
    // Four different bytes, so that a lost or misplaced one would show.
    machine.m_LoginTime = 0x01020304;
    machine.m_IsDHCPClient = 1;
    machine.m_NetBIOSName = "PC";
    machine.m_MACAddress = "00-11";
    machine.m_DNSName = "pc.lan";
    CArchive stored;
    machine.Serialize(stored);
    CArchive reader(stored.GetBuffer());
    // The archive holds bare values without names, so reading in any other order would put them in
    // the wrong fields.
    EXPECT_EQ(reader.ReadString(), "127.0.11.1");
    EXPECT_EQ(reader.ReadString(), "alice");
    EXPECT_EQ(reader.ReadString(), "al");
    EXPECT_EQ(reader.ReadDWORD(), 2u);
    EXPECT_EQ(reader.ReadDWORD(), 0x01020304u);
    EXPECT_EQ(reader.ReadDWORD(), 1u);
    EXPECT_EQ(reader.ReadString(), "PC");
    EXPECT_EQ(reader.ReadString(), "00-11");
    EXPECT_EQ(reader.ReadString(), "pc.lan");

    // A second archive on the same bytes, because the first has been read to its end.
    CArchive again(stored.GetBuffer());
    // Starts with an empty address, so the one checked below can only have come from the archive.
    CMachine loaded("", theEngine);
    loaded.Serialize(again);
    EXPECT_EQ(loaded.m_Address, "127.0.11.1");
    EXPECT_EQ(loaded.m_DNSName, "pc.lan");
    EXPECT_EQ(loaded.GetDisplayName(), "PC");
}

TEST_F(MachineTest, AssumptionsLoadOnlyUsersAndSaveAsValues) {
    // Starts from an empty key, so that values left by other tests are not loaded.
    ConfigDeleteKey(kAssumptionsKey);
    ConfigSetString(kAssumptionsKey, "PC1", "alice");
    // "nobody" has no account and "Users" is a group, so of the three values PC1 alone is loaded.
    ConfigSetString(kAssumptionsKey, "PC2", "nobody");
    ConfigSetString(kAssumptionsKey, "PC3", "Users");
    theEngine.LoadAssumptions();
    {
        std::lock_guard lock(theEngine.Assumptions());
        EXPECT_EQ(theEngine.Assumptions().GetElements(), (CLockableStringMap::Elements{{"PC1", "alice"}}));
    }
    theEngine.SaveAssumptions();
    EXPECT_EQ(ConfigGetString(kAssumptionsKey, "PC1", ""), "alice");
    // The save drops stored values that are not in the map, so an entry refused by the load is
    // gone from the registry afterwards.
    EXPECT_FALSE(ConfigValueExists(kAssumptionsKey, "PC2"));
    ConfigDeleteKey(kAssumptionsKey);
}

}  // namespace
}  // namespace kelvane::test

namespace kelvane::test {
namespace {

TEST_F(MachineTest, AdmissionTakesNameAndHardwareAddressFromAnUnexpiredLease) {
    auto lease = std::make_shared<CDHCPLease>("127.0.4.7", 1, "printer", "00AA11BB22CC", 3600, kLeaseBound);
    theEngine.Leases().AddLease(lease);
    // This lease has been released, so the machine at its address takes neither the name "old" nor
    // the hardware address and does not count as a DHCP client.
    theEngine.Leases().AddLease(
        std::make_shared<CDHCPLease>("127.0.4.8", 1, "old", "00AA11BB22CD", 1, kLeaseReleased));
    CounterSession leased("127.0.4.7");
    CounterSession expired("127.0.4.8");
    ASSERT_TRUE(theEngine.AllocateMachine(leased));
    ASSERT_TRUE(theEngine.AllocateMachine(expired));
    ASSERT_NE(Machine("127.0.4.7"), nullptr);
    EXPECT_EQ(Machine("127.0.4.7")->m_IsDHCPClient, 1u);
    EXPECT_EQ(Machine("127.0.4.7")->m_NetBIOSName, "printer");
    EXPECT_EQ(Machine("127.0.4.7")->m_MACAddress, "00AA11BB22CC");
    EXPECT_EQ(Machine("127.0.4.8")->m_IsDHCPClient, 0u);
    EXPECT_EQ(Machine("127.0.4.8")->m_NetBIOSName, "");
    leased.Terminate(0);
    expired.Terminate(0);
    // TearDown() does not touch leases, so they are deleted here to keep them out of later tests.
    theEngine.Leases().DeleteLeases();
}

}  // namespace
}  // namespace kelvane::test

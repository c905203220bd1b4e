// The DNS service's settings and bindings, its callback window, and the answers a query gets from
// the name cache and from leases, with a context whose interface table, computer name and leases the
// test sets. The service on real sockets, with dig, getent and an upstream, is dns_service_test.py.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/dhcp_lease.h"
#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "foundation/text_helpers.h"
#include "netservices/dns_cache.h"
#include "netservices/dns_request_callback_wnd.h"
#include "netservices/dns_service.h"
#include "netservices/dns_session.h"
#include "platform/thread_messages.h"
#include "tests/support/framework_fixture.h"

namespace kelvane::test {
namespace {

// Stands in for the engine: the session asks it for the computer's name and for leases, and a test
// changes the two public members to steer the answers.
class DNSTestContext : public TestEngineContext {
  public:
    std::string GetComputerName() override { return computerName; }
    // The first lease with the name wins, whatever its state or age. Checking those is left to the
    // session, which is what the lease test is about.
    bool FindLease(const std::string& name, const std::string&, CDHCPLease& found) override {
        for (const CDHCPLease& lease : leases) {
            if (EqualsIgnoringCase(lease.m_ComputerName, name)) {
                found = lease;
                return true;
            }
        }
        return false;
    }

    std::string computerName = "GATEWAY";
    std::vector<CDHCPLease> leases;
};

// Builds a class IN query with ID 0x1234 and RD set. The name must not be empty or end in a dot,
// since either would add a second zero byte.
std::vector<BYTE> Query(const std::string& name, WORD type = 1) {
    std::vector<BYTE> query = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    std::size_t start = 0;
    // The test is <= so that the last label, which has no dot after it, is still written. For
    // "a.b" the starts are 0 and 2, and the next start, 4, ends the loop.
    while (start <= name.size()) {
        std::size_t dot = name.find('.', start);
        dot = dot == std::string::npos ? name.size() : dot;
        query.push_back(static_cast<BYTE>(dot - start));
        query.insert(query.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
                     name.begin() + static_cast<std::ptrdiff_t>(dot));
        start = dot + 1;
    }
    query.push_back(0);
    for (BYTE b : {static_cast<BYTE>(type >> 8), static_cast<BYTE>(type), BYTE{0}, BYTE{1}}) {
        query.push_back(b);
    }
    return query;
}

// Each test gets its own context, registered globally while the fixture lives. Tests call Ask and
// then look at the reply held by m_Session.
class DNSSessionTest : public ::testing::Test {
  protected:
    DNSSessionTest() { SetEngineContext(&m_Context); }
    // Runs before the members are destroyed, so the global pointer never refers to a dead
    // m_Context.
    ~DNSSessionTest() override { SetEngineContext(nullptr); }

    // The session's reply to `name` (no service: an outside look-up cannot start).
    CDNSSession& Ask(const std::string& name) {
        // Replaces the session of an earlier Ask, so a reference returned before is no longer
        // valid.
        m_Session = std::make_unique<CDNSSession>(nullptr, INVALID_SOCKET);
        const std::vector<BYTE> query = Query(name);
        // Kept because the reply overwrites the query in the session, and a test needs this length
        // to find where the answer record starts.
        m_QueryLength = query.size();
        m_Session->SetQuery(query.data(), query.size());
        // False is expected both for an answered query and for one whose look-up could not start.
        // Either way the session's message now holds the reply.
        EXPECT_FALSE(m_Session->ProcessQuery());
        return *m_Session;
    }
    // The response code is the low 4 bits of the fourth header byte; 0 is success and 2 is a
    // server failure.
    int RCode() const { return m_Session->GetMessage()[3] & 0x0F; }
    // The answer's address, dotted; empty for an error reply.
    std::string AnsweredAddress() const {
        if (RCode() != 0 || m_Session->GetMessageLength() < 4) {
            return "";
        }
        // The address record is the last thing in the reply, so its 4 data bytes, in network
        // order, are also the last 4 of the message.
        const BYTE* end = m_Session->GetMessage() + m_Session->GetMessageLength();
        return std::to_string(end[-4]) + "." + std::to_string(end[-3]) + "." + std::to_string(end[-2]) + "." +
               std::to_string(end[-1]);
    }

    DNSTestContext m_Context;
    std::unique_ptr<CDNSSession> m_Session;
    std::size_t m_QueryLength = 0;
};

TEST_F(DNSSessionTest, LeasesAnswerSingleLabelNamesWhileHeldAndUnexpired) {
    // Read once, so that all the leases are aged from the same instant.
    const DWORD now = CDHCPLease::Now();
    // Age and duration are in the same unit as Now(). An age of 7200 with a duration of 3600 makes
    // a lease that ran out 3600 ago.
    auto lease = [now](const char* address, const char* name, DWORD state, DWORD age, DWORD duration) {
        CDHCPLease made(address, 0, name, "00005E005301", duration, state);
        made.m_TimeStamp = now - age;
        return made;
    };
    // Each lease after the first differs from "printer" in one respect that matters. "reserved" is
    // as old as "expired" but never runs out, so it must answer. "printer.example.test" is held
    // and current, yet has more than one label and so must not be answered from a lease.
    m_Context.leases = {lease("10.1.0.5", "printer", kLeaseBound, 0, 3600),
                        lease("10.1.0.6", "offered", kLeaseOffered, 0, 3600),
                        lease("10.1.0.7", "released", kLeaseReleased, 0, 3600),
                        lease("10.1.0.8", "expired", kLeaseBound, 7200, 3600),
                        lease("10.1.0.9", "reserved", kLeaseReserved, 7200, CDHCPLease::kNeverExpires),
                        lease("not an address", "broken", kLeaseBound, 0, 3600),
                        lease("10.1.0.10", "printer.example.test", kLeaseBound, 0, 3600)};
    // An empty address means that no lease may answer. "PRINTER" finds the lease stored in lower
    // case.
    const std::map<std::string, std::string> cases = {{"printer", "10.1.0.5"},  {"PRINTER", "10.1.0.5"},
                                                      {"reserved", "10.1.0.9"}, {"offered", ""},
                                                      {"released", ""},         {"expired", ""},
                                                      {"broken", ""},           {"printer.example.test", ""}};
    for (const auto& [name, address] : cases) {
        SCOPED_TRACE(name);
        Ask(name);
        EXPECT_EQ(AnsweredAddress(), address);
        // Not answered from a lease: the look-up cannot start here, a server failure.
        EXPECT_EQ(RCode(), address.empty() ? 2 : 0);
    }
}

TEST_F(DNSSessionTest, TheCacheAnswersFirstUnderTheQuestionsName) {
    // The cache is one object for the whole process and the entry is not removed here, so other
    // tests should use other names. The address is a number with its first part in the high byte:
    // 0x0A020304 is 10.2.3.4.
    theDNSCache.Add("cached.example.test", 0x0A020304);
    CDNSSession& session = Ask("cached.example.test");
    EXPECT_EQ(AnsweredAddress(), "10.2.3.4");
    EXPECT_EQ(session.GetQueryName(), "cached.example.test");
    EXPECT_EQ(session.GetPhase(), CDNSSession::Phase::kAnswered);
    // The record follows the question; its owner is the question's name, TTL 0.
    const BYTE* record = session.GetMessage() + m_QueryLength;
    // The owner name "cached.example.test" takes 7 + 8 + 5 bytes for its labels and 1 for the
    // closing zero, 21 in all; the other 14 are the fixed fields and the address.
    EXPECT_EQ(session.GetMessageLength(), m_QueryLength + 21 + 14);
    // A plain length byte, which shows that the owner is spelled out; a pointer would have its top
    // two bits set.
    EXPECT_EQ(record[0], 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + 1), 6), "cached");
    const BYTE* fixed = record + 21;
    // Type A, class IN, four bytes of TTL and a data length of 4.
    EXPECT_EQ(std::vector<BYTE>(fixed, fixed + 10), (std::vector<BYTE>{0, 1, 0, 1, 0, 0, 0, 0, 0, 4}));
}

// "gateway" matches the context's "GATEWAY" except for case, and the session was built with
// INVALID_SOCKET.
TEST_F(DNSSessionTest, OwnNamesWithoutAListeningSocketGoOn) {
    // No socket to take the address from: the name goes on to the look-up, which cannot start here.
    Ask("gateway");
    EXPECT_EQ(RCode(), 2);
}

TEST(DNSServiceSettings, DefaultsRegistryFormAndArchive) {
    TempRegistry registry;
    CDNSService service;
    EXPECT_EQ(service.GetName(), "DNS Service");
    EXPECT_EQ(service.GetDescription(), "DNS Service");
    EXPECT_EQ(service.m_PortNumber, 53u);
    EXPECT_EQ(service.m_TypeId, 9u);
    EXPECT_EQ(service.m_BindingOption, CService::kBindSpecific);
    EXPECT_EQ(service.m_SpecificBinding, "");
    EXPECT_EQ(service.m_AllowAutodial, 1u);
    EXPECT_TRUE(service.IsSingleInstance());
    EXPECT_FALSE(service.IsUserService());

    service.m_AllowAutodial = 0;
    service.Save("Services\\DNS Service");
    // The fallback 7 is neither setting, so a value that was never saved fails here instead of
    // passing for a default.
    EXPECT_EQ(ConfigGetDWORD("Services\\DNS Service", "AllowAutodial", 7), 0u);
    CDNSService loaded;
    // A new service starts with the flag at 1, so the 0 expected next can only have come from the
    // store.
    loaded.Load("Services\\DNS Service");
    EXPECT_EQ(loaded.m_AllowAutodial, 0u);

    // AllowAutodial is the archive's last 32-bit value, after the service's own form.
    CDNSService plain;
    // `plain` still has the default 1 while `service` had its flag cleared above, so the two
    // archives cover both values.
    const std::vector<BYTE> withFlagSet = ArchiveOf(plain);
    const std::vector<BYTE> withFlagClear = ArchiveOf(service);
    ASSERT_GE(withFlagSet.size(), 4u);
    // The value is stored with its low byte first.
    EXPECT_EQ(std::vector<BYTE>(withFlagSet.end() - 4, withFlagSet.end()), (std::vector<BYTE>{1, 0, 0, 0}));
    EXPECT_EQ(std::vector<BYTE>(withFlagClear.end() - 4, withFlagClear.end()),
              (std::vector<BYTE>{0, 0, 0, 0}));
    CDNSService restored;
    ASSERT_TRUE(LoadFrom(restored, withFlagClear));
    EXPECT_EQ(restored.m_AllowAutodial, 0u);
}

TEST(DNSServiceBindings, AutomaticBindingTakesPrivateLanAddressesOnly) {
    TempRegistry registry;
    ScopedTestContext scoped;
    // The last two arguments say whether the address belongs to an adapter and whether it faces
    // the internet.
    auto entry = [](DWORD type, const char* name, DWORD adapter, DWORD internet) {
        CInterface iface(type, name);
        iface.m_IsAdapterAddress = adapter;
        iface.m_FacesInternet = internet;
        return iface;
    };
    scoped.context.table = {
        entry(CInterface::kLoopback, "127.0.0.1", 0, 0), entry(CInterface::kAddress, "192.168.7.1", 1, 0),
        entry(CInterface::kAddress, "203.0.113.5", 1, 0), entry(CInterface::kAddress, "198.51.100.7", 1, 1),
        entry(CInterface::kDialUp, "Provider", 0, 0)};
    CDNSService service;
    // The service still has its defaults, a specific binding with an empty address. That is taken
    // as not configured, and the option changes to one binding per interface.
    service.ValidateBindings();
    EXPECT_EQ(service.m_BindingOption, CService::kBindPerInterface);
    std::vector<std::string> bound;
    for (const auto& [name, binding] : service.m_Bindings.GetElements()) {
        bound.push_back(name);
    }
    EXPECT_EQ(bound, std::vector<std::string>{"192.168.7.1"});
    // A stored configuration binds as it says.
    service.m_BindingOption = CService::kBindSpecific;
    // The automatic choice just left this address out, but naming it explicitly must hold.
    service.m_SpecificBinding = "203.0.113.5";
    service.ValidateBindings();
    EXPECT_EQ(service.m_SpecificBinding, "203.0.113.5");
    EXPECT_FALSE(service.IsInterfaceAcceptable(CInterface(CInterface::kLoopback, "127.0.0.1")));
    EXPECT_FALSE(service.IsInterfaceAcceptable(CInterface(CInterface::kDialUp, "Provider")));
    EXPECT_TRUE(service.IsInterfaceAcceptable(CInterface(CInterface::kAddress, "192.168.7.1")));
}

TEST(DNSRequestCallbackWnd, ForwardsCompletionsToItsThreadUntilDestroyed) {
    CDNSRequestCallbackWnd window;
    // Before Create there is no thread to forward to, so even the right message is turned down
    // and, in the next check, a look-up gets handle 0.
    EXPECT_FALSE(window.OnMessage(CDNSRequestCallbackWnd::WM_LOOKUP_DONE, 1, 0));
    EXPECT_EQ(window.StartLookup("kelvane"), 0u);
    // Binds the window to the calling thread, whose message queue receives the completions.
    window.Create("Kelvane DNS callback window");
    EXPECT_EQ(window.GetThreadId(), GetCurrentThreadId());
    EXPECT_FALSE(window.OnMessage(WM_USER + 3, 1, 0));
    // OnMessage posts the completion on to the thread, so it has to be fetched from the queue
    // below. Both parameters must arrive unchanged, including the error code in the high word.
    EXPECT_TRUE(window.OnMessage(CDNSRequestCallbackWnd::WM_LOOKUP_DONE, 42, 11004 << 16));
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, PM_REMOVE));
    EXPECT_EQ(msg.message, CDNSRequestCallbackWnd::WM_LOOKUP_DONE);
    EXPECT_EQ(msg.wParam, 42u);
    EXPECT_EQ(msg.lParam, 11004 << 16);
    window.Destroy();
    EXPECT_FALSE(window.OnMessage(CDNSRequestCallbackWnd::WM_LOOKUP_DONE, 43, 0));
    // The refused completion must not have been queued either.
    EXPECT_FALSE(PeekMessage(&msg, PM_REMOVE));
}

}  // namespace
}  // namespace kelvane::test

// The asynchronous host look-up: the posted completion and its error, the bounded pool, handles that
// are never reused, and a cancel after which nothing arrives.

#include "platform/async_host_lookup.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "platform/socket_errors.h"
#include "platform/thread_messages.h"

namespace kelvane {
namespace {

constexpr UINT kDone = WM_USER + 9;

// A resolver whose answers wait until the test opens the gate.
class GatedResolver {
  public:
    // Runs on the look-up's worker threads, possibly on several at once. Each caller holds its
    // worker until the gate opens; after that calls pass straight through. Names other than the
    // two error cases succeed.
    int Resolve(const std::string& name, HostEntry& entry) {
        std::unique_lock lock(m_Mutex);
        m_Open.wait(lock, [this] { return m_IsOpen; });
        if (name == "missing") {
            return WSAHOST_NOT_FOUND;
        }
        if (name == "noaddress") {
            return WSANO_DATA;
        }
        entry.m_OfficialName = name + ".example.test";
        entry.m_Addresses = {0x0100007F};
        return 0;
    }
    void Open() {
        std::lock_guard lock(m_Mutex);
        m_IsOpen = true;
        m_Open.notify_all();
    }
    // The function keeps a pointer to this object, so the resolver must outlive the
    // AsyncHostLookup. The tests declare it first for that reason.
    AsyncHostLookup::Resolver AsResolver() {
        return [this](const std::string& name, HostEntry& entry) { return Resolve(name, entry); };
    }

  private:
    std::mutex m_Mutex;
    std::condition_variable m_Open;
    bool m_IsOpen = false;
};

// Waits up to 10 seconds, so a completion that never comes fails the test instead of hanging it.
MSG NextMessage() {
    MSG msg;
    EXPECT_TRUE(WaitMessage(10000));
    EXPECT_TRUE(PeekMessage(&msg, PM_REMOVE));
    return msg;
}

TEST(AsyncHostLookup, CompletionCarriesTheHandleAndTheErrorInTheHighWord) {
    GatedResolver resolver;
    resolver.Open();
    AsyncHostLookup lookups(4, resolver.AsResolver());
    struct Case {
        const char* name;
        int error;
    } cases[] = {{"printer", 0}, {"missing", WSAHOST_NOT_FOUND}, {"noaddress", WSANO_DATA}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DWORD handle = lookups.Start(c.name, GetCurrentThreadId(), kDone);
        ASSERT_NE(handle, 0u);
        const MSG msg = NextMessage();
        EXPECT_EQ(msg.message, kDone);
        EXPECT_EQ(msg.wParam, handle);
        // The error is the upper 16 bits of the low 32; 0 there means success.
        EXPECT_EQ(static_cast<int>((msg.lParam >> 16) & 0xFFFF), c.error);
        HostEntry entry;
        // A failed look-up has no result to take; its error travels only in the message.
        EXPECT_EQ(lookups.TakeResult(handle, entry), c.error == 0);
        if (c.error == 0) {
            EXPECT_EQ(entry.m_OfficialName, "printer.example.test");
            EXPECT_EQ(entry.m_Addresses, std::vector<DWORD>{0x0100007F});
        }
        EXPECT_FALSE(lookups.TakeResult(handle, entry)) << "taken once";
    }
    // Nothing stays pending, not even the failed look-ups, for which TakeResult returned false.
    EXPECT_EQ(lookups.PendingCount(), 0u);
}

TEST(AsyncHostLookup, FullPoolCannotStartAndHandlesAreNeverReused) {
    GatedResolver resolver;
    AsyncHostLookup lookups(2, resolver.AsResolver());
    std::set<DWORD> handles;
    handles.insert(lookups.Start("a", GetCurrentThreadId(), kDone));
    handles.insert(lookups.Start("b", GetCurrentThreadId(), kDone));
    // The gate is still closed, so both workers are waiting in the resolver. Start returns 0 at
    // once and does not queue the name.
    EXPECT_EQ(lookups.Start("c", GetCurrentThreadId(), kDone), 0u) << "every worker is busy";
    resolver.Open();
    for (int i = 0; i < 2; ++i) {
        HostEntry entry;
        // The two may finish in either order, so the handle comes from the message.
        EXPECT_TRUE(lookups.TakeResult(static_cast<DWORD>(NextMessage().wParam), entry));
    }
    // Seven look-ups pass through a pool of two, so workers are used again while each handle must
    // be new; insert reports a repeat as false.
    for (int i = 0; i < 5; ++i) {
        const DWORD handle = lookups.Start("d", GetCurrentThreadId(), kDone);
        EXPECT_TRUE(handles.insert(handle).second) << handle;
        HostEntry entry;
        EXPECT_TRUE(lookups.TakeResult(static_cast<DWORD>(NextMessage().wParam), entry));
    }
    // 0 means "could not start". Finding it here would also show that one of the first two starts
    // had failed.
    EXPECT_EQ(handles.count(0), 0u);
}

TEST(AsyncHostLookup, NothingArrivesAfterACancel) {
    GatedResolver resolver;
    AsyncHostLookup lookups(2, resolver.AsResolver());
    const DWORD cancelled = lookups.Start("a", GetCurrentThreadId(), kDone);
    const DWORD kept = lookups.Start("b", GetCurrentThreadId(), kDone);
    // Cancelled while its worker is still held at the gate, so the resolver goes on to finish and
    // its completion has to be dropped.
    lookups.Cancel(cancelled);
    resolver.Open();
    EXPECT_EQ(NextMessage().wParam, kept);
    MSG msg;
    // The other completion has already been taken, so a message within these 300 ms could only
    // belong to the cancelled look-up.
    EXPECT_FALSE(WaitMessage(300)) << "the cancelled look-up posts nothing";
    EXPECT_FALSE(PeekMessage(&msg, PM_REMOVE));
    HostEntry entry;
    EXPECT_TRUE(lookups.TakeResult(kept, entry));
    EXPECT_FALSE(lookups.TakeResult(cancelled, entry));
}

TEST(AsyncHostLookup, SystemResolverAnswersLocalhost) {
    HostEntry entry;
    ASSERT_EQ(AsyncHostLookup::SystemResolve("localhost", entry), 0);
    ASSERT_FALSE(entry.m_Addresses.empty());
    // The IPv4 loopback address must come first, in network byte order, with an address length of
    // 4 bytes.
    EXPECT_EQ(entry.m_Addresses[0], 0x0100007Fu);
    EXPECT_EQ(entry.m_AddressLength, 4);
}

}  // namespace
}  // namespace kelvane

/*
 * Keeps one engine thread and one temporary registry alive around all tests, and gathers the
 * messages posted to a test's own thread. SetUp opens the registry before the engine starts, and
 * TearDown stops the engine before the registry goes. SocketMessages moves messages from the
 * thread's queue into m_Messages, where the tests look at them.
 */
#include "tests/support/socket_environment.h"

#include <chrono>
#include <memory>

#include "platform/socket_events.h"

namespace kelvane::test {

namespace {

// Marks the end of a pass in Settle. A message with this number is taken as the mark and not
// stored, so no tested message may use it.
constexpr UINT kFence = WM_USER + 200;

std::unique_ptr<TempRegistry> registry;
std::unique_ptr<EngineThread> engine;

// Registers the environment during static initialization, before the tests run; googletest owns
// and deletes the object.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new SocketEnvironment);

}  // namespace

void SocketEnvironment::SetUp() {
    registry = std::make_unique<TempRegistry>();
    ConfigSetRootNames("Varn Software", "Kelvane");
    engine = std::make_unique<EngineThread>();
    ASSERT_TRUE(engine->CreateThread());
    engine->WaitReady();
}

void SocketEnvironment::TearDown() {
    engine->PostThreadMessage(WM_QUIT, 0, 0);
    engine->WaitForExit(5000);
    registry.reset();
}

DWORD SocketEnvironment::EngineThreadId() {
    return engine->ThreadId();
}

bool SocketMessages::TakeOne(DWORD timeoutMs, UINT fence) {
    MSG msg;
    // A message already in the queue is taken without waiting; only an empty queue costs up to
    // timeoutMs.
    if (!PeekMessage(&msg, PM_REMOVE)) {
        if (!WaitMessage(timeoutMs) || !PeekMessage(&msg, PM_REMOVE)) {
            return false;
        }
    }
    if (msg.message == fence) {
        return false;
    }
    m_Messages.push_back(msg);
    return true;
}

const std::vector<MSG>& SocketMessages::Settle() {
    // Taken here and captured, because inside the callback the current thread would be the
    // dispatcher's.
    DWORD self = GetCurrentThreadId();
    // Twice: what the first pass made ready (a re-armed event) is dispatched by the second.
    for (int round = 0; round < 2; ++round) {
        SocketEventsRunOnDispatcher([self] { PostThreadMessage(self, kFence, 0, 0); });
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            MSG msg;
            if (!WaitMessage(100) || !PeekMessage(&msg, PM_REMOVE)) {
                continue;
            }
            if (msg.message == kFence) {
                break;
            }
            m_Messages.push_back(msg);
        }
    }
    return m_Messages;
}

const std::vector<MSG>& SocketMessages::WaitFor(UINT message, SOCKET socket) {
    // Messages gathered earlier count too, so a test that expects a new one must call Clear first.
    auto has = [&] {
        for (const MSG& msg : m_Messages) {
            if (msg.message == message && msg.wParam == socket) {
                return true;
            }
        }
        return false;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!has() && std::chrono::steady_clock::now() < deadline) {
        TakeOne(100, 0);
    }
    return m_Messages;
}

std::vector<UINT> SocketMessages::For(SOCKET socket) const {
    std::vector<UINT> numbers;
    for (const MSG& msg : m_Messages) {
        if (msg.wParam == socket) {
            numbers.push_back(msg.message);
        }
    }
    return numbers;
}

Listener::Listener(int backlog) {
    m_Socket.Create();
    // Port 0 lets the system choose, so the number can be read only after the bind.
    m_Socket.Bind(0, "127.0.0.1");
    m_Socket.Listen(backlog);
    m_Port = m_Socket.GetLocalPort();
}

void Listener::AcceptInto(X1Socket& into) {
    into.Attach(m_Socket.Accept());
}

StreamPair::StreamPair() {
    client.Create();
    // Succeeds before the accept, because the system completes the connection in the backlog; one
    // thread can therefore do both steps.
    client.Connect("127.0.0.1", listener.Port());
    listener.AcceptInto(server);
}

}  // namespace kelvane::test

/*
 * Sets up the process-wide engine once for all tests of a program, with a temporary registry,
 * built-in accounts, default rights and a running engine thread, and takes it down after the last.
 * The helpers below work on that shared engine.
 */
#include "tests/support/engine_environment.h"

#include <future>
#include <memory>
#include <thread>

#include "foundation/config_store.h"
#include "foundation/x1_socket.h"
#include "platform/socket_events.h"
#include "platform/win_thread.h"
#include "tests/support/engine_thread.h"
#include "tests/support/temp_registry.h"

namespace kelvane::test {

namespace {

class EngineEnvironment final : public ::testing::Environment {
  public:
    void SetUp() override {
        // The registry comes first, so that the accounts and rights created below land in the
        // temporary one.
        m_Registry = std::make_unique<TempRegistry>();
        ConfigSetRootNames("Varn Software", "Kelvane");
        SetEngineContext(&theEngine.Framework());
        theEngine.UserDatabase().CreateBuiltInAccounts();
        theEngine.Rights().EnsureDefaultRights();
        m_Thread = std::make_unique<EngineThread>();
        ASSERT_TRUE(m_Thread->CreateThread());
        m_Thread->WaitReady();
    }
    void TearDown() override {
        // Machines go while the engine thread still runs; the context and registry follow once it
        // was told to quit.
        theEngine.DeleteMachines();
        m_Thread->PostThreadMessage(WM_QUIT, 0, 0);
        m_Thread->WaitForExit(5000);
        SetEngineContext(nullptr);
        m_Registry.reset();
    }

  private:
    std::unique_ptr<TempRegistry> m_Registry;
    std::unique_ptr<EngineThread> m_Thread;
};

// Registers before main runs; the test framework owns and deletes the object.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

}  // namespace

void OnEngineThread(const std::function<void()>& work) {
    // Shared with the queued function, so the promise outlives whichever side finishes first.
    auto done = std::make_shared<std::promise<void>>();
    SocketEventsRunOnDispatcher([work, done] {
        work();
        done->set_value();
    });
    done->get_future().wait();
}

std::unique_ptr<CLocation> LocationFor(const std::string& pattern, const std::string& user) {
    CIPFilter filter(pattern);
    filter.BuildInternalFilter();
    return std::make_unique<CLocation>(std::move(filter), user);
}

std::size_t MachineCount() {
    std::lock_guard lock(theEngine.Machines());
    return theEngine.Machines().GetCount();
}

}  // namespace kelvane::test

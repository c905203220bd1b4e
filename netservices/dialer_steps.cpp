// The dialer's parts of the engine's steps: its configuration travels with the rest under "Dialer",
// the engine thread starts and stops it (a restart's stop keeps the profiles), and the engine's
// lines for the dial-up manager's log go to the dialer's log.

#include "engine/engine_steps.h"
#include "netservices/dialer.h"
#include "netservices/netservices_texts.h"
#include "platform/thread_messages.h"

namespace kelvane {

namespace {

namespace texts = netservices_texts;

[[maybe_unused]] const bool loadRegistered = RegisterEngineStep(
    EngineStep::LoadDialer, [](EngineContext&) { theDialer.LoadFromRegistry(texts::kDialerKey); });
[[maybe_unused]] const bool saveRegistered = RegisterEngineStep(
    EngineStep::SaveDialer, [](EngineContext&) { theDialer.SaveToRegistry(texts::kDialerKey); });
[[maybe_unused]] const bool lockRegistered =
    RegisterConfigurationLock([] { return theDialer.HoldProfiles(); });
[[maybe_unused]] const bool startRegistered = RegisterEngineStep(EngineStep::StartDialer, [](EngineContext&) {
    // The start runs on the engine thread, which also takes the restart request.
    theDialer.SetRestartThread(GetCurrentThreadId());
    theDialer.Start();
});
[[maybe_unused]] const bool stopRegistered = RegisterEngineStep(
    EngineStep::StopDialer, [](EngineContext&) { theDialer.Stop(theDialer.TakeRestartPending()); });
[[maybe_unused]] const bool logRegistered =
    RegisterDialerLog([](DWORD level, const std::string& line) { theDialer.Log(level, "%s", line.c_str()); });

}  // namespace

}  // namespace kelvane

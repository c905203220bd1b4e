// The name cache's parts of the engine's steps: its setting travels with the rest of the
// configuration, and the timer purges it (every 30th tick, with the lease sweep).

#include "engine/engine_steps.h"
#include "netservices/dns_cache.h"

namespace kelvane {

namespace {

[[maybe_unused]] const bool loadRegistered =
    RegisterEngineStep(EngineStep::LoadConfiguration, [](EngineContext&) { theDNSCache.LoadFromRegistry(); });
[[maybe_unused]] const bool saveRegistered =
    RegisterEngineStep(EngineStep::SaveConfiguration, [](EngineContext&) { theDNSCache.SaveToRegistry(); });
[[maybe_unused]] const bool purgeRegistered =
    RegisterEngineStep(EngineStep::StartDnsCachePurge, [](EngineContext&) { theDNSCache.StartPurge(); });

}  // namespace

}  // namespace kelvane

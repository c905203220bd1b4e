// The web cache's parts of the engine's steps: its settings travel with the rest of the
// configuration, its index is read at start and saved at stop.

#include "engine/engine_steps.h"
#include "www/www_cache.h"

namespace kelvane {

namespace {

[[maybe_unused]] const bool loadRegistered =
    RegisterEngineStep(EngineStep::LoadConfiguration, [](EngineContext&) { theWWWCache.LoadFromRegistry(); });
[[maybe_unused]] const bool saveRegistered =
    RegisterEngineStep(EngineStep::SaveConfiguration, [](EngineContext&) { theWWWCache.SaveToRegistry(); });
[[maybe_unused]] const bool indexRegistered =
    RegisterEngineStep(EngineStep::LoadCacheIndex, [](EngineContext&) { theWWWCache.LoadIndex(); });
[[maybe_unused]] const bool closeRegistered =
    RegisterEngineStep(EngineStep::CloseCache, [](EngineContext&) { theWWWCache.Close(); });

}  // namespace

}  // namespace kelvane

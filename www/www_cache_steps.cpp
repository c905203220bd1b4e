// The web cache's parts of the engine's steps: its settings travel with the rest of the
// configuration, its index is read at start and saved at stop. Its control for the administration
// requests is registered here too.

#include <memory>
#include <mutex>

#include "engine/engine_steps.h"
#include "engine/web_cache_control.h"
#include "www/www_cache.h"

namespace kelvane {

namespace {

class CacheControl : public WebCacheControl {
  public:
    CObject& AdministrationForm() override { return theWWWCache; }
    void LoadAdministrationForm(const std::vector<BYTE>& payload) override {
        theWWWCache.LoadAdministrationForm(payload);
    }
    void SaveSettings() override { theWWWCache.SaveToRegistry(); }
    // A request for a pass while one runs is dropped; the client sees the same replies.
    void StartPurge() override { theWWWCache.StartPurge(); }
    void StartVerify() override { theWWWCache.StartVerify(); }
    void RemoveByURL(const std::string& url) override { theWWWCache.RemoveByURL(url); }
};

CacheControl cacheControl;

[[maybe_unused]] const bool controlRegistered = RegisterWebCacheControl(cacheControl);
[[maybe_unused]] const bool loadRegistered =
    RegisterEngineStep(EngineStep::LoadCacheSettings, [](EngineContext&) { theWWWCache.LoadFromRegistry(); });
[[maybe_unused]] const bool saveRegistered =
    RegisterEngineStep(EngineStep::SaveCacheSettings, [](EngineContext&) { theWWWCache.SaveToRegistry(); });
[[maybe_unused]] const bool lockRegistered =
    RegisterConfigurationLock([] { return std::make_shared<std::unique_lock<CWWWCache>>(theWWWCache); });
[[maybe_unused]] const bool indexRegistered =
    RegisterEngineStep(EngineStep::LoadCacheIndex, [](EngineContext&) { theWWWCache.LoadIndex(); });
[[maybe_unused]] const bool closeRegistered =
    RegisterEngineStep(EngineStep::CloseCache, [](EngineContext&) { theWWWCache.Close(); });

}  // namespace

}  // namespace kelvane

#pragma once
// WebCacheControl: what the administration requests ask of the gateway's web cache, which lives in a
// folder above the engine. The cache registers its control before main; in a program without the web
// cache TheWebCacheControl() is null.
//
// Threads: every operation may be called from any thread; the cache guards itself. Registering is
// meant for static registrars.

#include <string>
#include <vector>

#include "platform/win_types.h"

namespace kelvane {

class CObject;

class WebCacheControl {
  public:
    virtual ~WebCacheControl() = default;

    // The cache as its administration form writes it (the settings, the totals and both filters);
    // its class also makes the scratch object that a received form is parsed into first.
    virtual CObject& AdministrationForm() = 0;
    // Loads the settings and both filters from `payload`, a form that has parsed whole, under the
    // cache's lock. The totals stay the cache's own: only the cache knows what its files hold.
    virtual void LoadAdministrationForm(const std::vector<BYTE>& payload) = 0;
    // The settings and both filters under "Cache".
    virtual void SaveSettings() = 0;
    virtual void StartPurge() = 0;
    virtual void StartVerify() = 0;
    virtual void RemoveByURL(const std::string& url) = 0;
};

// The registered control, or null.
WebCacheControl* TheWebCacheControl();
// Makes `control` the one TheWebCacheControl gives. Returns true, for static registrars.
bool RegisterWebCacheControl(WebCacheControl& control);

}  // namespace kelvane

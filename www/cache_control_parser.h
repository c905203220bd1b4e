#pragma once
// Reads a "Cache-Control" response header value: whether one of its directives is "no-store" or
// "private" (any case, with or without a "=..." argument). Pure; any thread.

#include <string_view>

namespace kelvane {

bool CacheControlForbidsStoring(std::string_view value);

}  // namespace kelvane

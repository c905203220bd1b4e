#pragma once
// The program's string table: the engine's display texts by id, which a language resource library
// (platform/resource_library.h) may replace. Thread-safe; nothing here throws.

#include <string>

#include "platform/win_types.h"

namespace kelvane {

// The text of `id` from the current resource module: the language library's text when it has one
// whose conversions match the program's own text, else the program's own; empty for an id the
// program does not know.
std::string LoadResourceString(UINT id);

// The program's own text of `id`, or null.
const char* BuiltinResourceString(UINT id);

// True when two texts consume the same arguments: the same printf conversions in the same order,
// and the same named placeholders ("#Name%s#") in any order.
bool SameConversions(const std::string& a, const std::string& b);

}  // namespace kelvane

#pragma once
// The subkeys of a persistent collection, in the order in which it saved them.
//
// A collection writes its elements under "<prefix><n>" with n its position from 0 ("Recipient0",
// "Location1", ...). The registry enumerates subkeys in name order, which would put "Location10"
// before "Location2"; loading in that order would reorder the collection on every save and load.
//
// Any thread; nothing here throws except std::bad_alloc.

#include <string>
#include <vector>

namespace kelvane {

// The names of the subkeys of `keyPath` (below the product root), leaving out names longer than
// `maxNameLength`: first those named `prefix` followed by a decimal number (the prefix
// compared without letter case, as the registry compares names), ordered by that number, equal numbers
// in the registry's order; then every other subkey in the registry's order. Empty when the key does
// not exist.
std::vector<std::string> SubkeysInNumberOrder(const std::string& keyPath, const std::string& prefix,
                                              std::size_t maxNameLength);

}  // namespace kelvane

#pragma once
// Lists what a registry key holds, in the registry's order, for the tests of registry forms.

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/config_store.h"
#include "platform/registry.h"

namespace kelvane::test {

inline std::vector<std::string> Subkeys(HKEY key) {
    std::vector<std::string> names;
    std::string name;
    for (DWORD i = 0; RegEnumKey(key, i, &name) == ERROR_SUCCESS; ++i) {
        names.push_back(name);
    }
    return names;
}

inline std::vector<std::string> ValueNames(HKEY key) {
    std::vector<std::string> names;
    std::string name;
    for (DWORD i = 0; RegEnumValue(key, i, &name, nullptr, nullptr) == ERROR_SUCCESS; ++i) {
        names.push_back(name);
    }
    return names;
}

// Opens the key at `path` below the product root for reading into `key`; false when it does not exist.
inline bool OpenBelowRoot(const std::string& path, ScopedKey& key) {
    const ScopedKey root(ConfigOpenRootKey());
    return RegOpenKeyEx(root.Get(), path.c_str(), KEY_READ, key.Out()) == ERROR_SUCCESS;
}

// The same for a key below the product root, given by its path; nothing when it does not exist.
inline std::vector<std::string> Subkeys(const std::string& path) {
    ScopedKey key;
    if (!OpenBelowRoot(path, key)) {
        return {};
    }
    return Subkeys(key.Get());
}

inline std::vector<std::string> ValueNames(const std::string& path) {
    ScopedKey key;
    if (!OpenBelowRoot(path, key)) {
        return {};
    }
    return ValueNames(key.Get());
}

// The names and data of the REG_DWORD values of a key below the product root.
inline std::vector<std::pair<std::string, DWORD>> DwordValues(const std::string& path) {
    std::vector<std::pair<std::string, DWORD>> values;
    ScopedKey key;
    if (!OpenBelowRoot(path, key)) {
        return values;
    }
    std::string name;
    DWORD type = 0;
    std::vector<BYTE> data;
    for (DWORD i = 0; RegEnumValue(key.Get(), i, &name, &type, &data) == ERROR_SUCCESS; ++i) {
        DWORD value = 0;
        std::memcpy(&value, data.data(), std::min(data.size(), sizeof value));
        values.emplace_back(name, value);
    }
    return values;
}

}  // namespace kelvane::test

/*
 * Moves a list of pattern texts to and from an archive or a registry key. The archive form is
 * sequential and keeps duplicates, while the registry form uses each pattern as a value name, so a
 * repeated pattern sets the same value again and loads once. The registry loader therefore uses
 * the names and ignores types and data.
 */
#include "policy/pattern_list.h"

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "platform/registry.h"

namespace kelvane {

namespace {

// The smallest archive form of a pattern: an empty string.
constexpr std::size_t kMinPatternBytes = 1;

}  // namespace

void StorePatternList(CArchive& ar, const std::vector<std::string>& patterns) {
    ar.WriteCount(patterns.size());
    for (const std::string& pattern : patterns) {
        ar.WriteString(pattern);
    }
}

std::vector<std::string> LoadPatternList(CArchive& ar) {
    std::vector<std::string> patterns;
    const DWORD count = ar.ReadCount(kMinPatternBytes);
    patterns.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        patterns.push_back(ar.ReadString());
    }
    return patterns;
}

void SavePatternList(const std::string& path, const std::vector<std::string>& patterns) {
    ConfigDeleteKey(path.c_str());
    const ScopedKey key(ConfigOpenSubKey(path.c_str()));
    if (!key) {
        // The old key has already been deleted here, so a failed open stores no patterns.
        return;
    }
    const DWORD zero = 0;
    for (const std::string& pattern : patterns) {
        RegSetValueEx(key.Get(), pattern.c_str(), REG_DWORD, reinterpret_cast<const BYTE*>(&zero),
                      sizeof zero);
    }
}

std::vector<std::string> LoadPatternList(const std::string& path) {
    std::vector<std::string> patterns;
    const ScopedKey root(ConfigOpenRootKey());
    ScopedKey key;
    // Opening, unlike creating, leaves a missing key missing.
    if (!root || RegOpenKeyEx(root.Get(), path.c_str(), KEY_READ, key.Out()) != ERROR_SUCCESS) {
        return patterns;
    }
    std::string name;
    DWORD type = 0;
    std::vector<BYTE> data;
    // Any result but success ends the loop, the normal end of the values included.
    for (DWORD index = 0; RegEnumValue(key.Get(), index, &name, &type, &data) == ERROR_SUCCESS; ++index) {
        patterns.push_back(name);
    }
    return patterns;
}

}  // namespace kelvane

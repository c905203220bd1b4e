/*
 * Copies a registry subtree into memory, less the parts its caller reads itself, and writes it
 * back later. Capture starts CaptureKey at the top key, which then calls itself for each kept
 * subkey; paths are stored relative to the top key, so Restore can put them under whichever key
 * path it is given.
 */
#include "policy/kept_registry_tree.h"

#include <algorithm>

#include "foundation/config_store.h"
#include "platform/registry.h"

namespace kelvane {

namespace {

// An empty path adds no separator, so a first-level subkey is kept as "Extra" and its child as
// "Extra\Sub".
std::string Joined(const std::string& path, const std::string& name) {
    return path.empty() ? name : path + "\\" + name;
}

}  // namespace

void CKeptRegistryTree::Capture(const std::string& keyPath, const std::vector<std::string>& readValues,
                                const std::function<bool(const std::string&)>& readSubkey) {
    m_Subkeys.clear();
    m_Values.clear();
    CaptureKey(keyPath, "", true, readValues, readSubkey);
}

void CKeptRegistryTree::CaptureKey(const std::string& keyPath, const std::string& relative, bool top,
                                   const std::vector<std::string>& readValues,
                                   const std::function<bool(const std::string&)>& readSubkey) {
    const ScopedKey root(ConfigOpenRootKey());
    ScopedKey key;
    if (!root ||
        RegOpenKeyEx(root.Get(), Joined(keyPath, relative).c_str(), KEY_READ, key.Out()) != ERROR_SUCCESS) {
        return;
    }
    Value value;
    for (DWORD index = 0;
         RegEnumValue(key.Get(), index, &value.name, &value.type, &value.data) == ERROR_SUCCESS; ++index) {
        // Exclusions count at the top level only: a deeper value is kept even when it shares a
        // name with one in `readValues`.
        if (!top || std::find(readValues.begin(), readValues.end(), value.name) == readValues.end()) {
            value.subkey = relative;
            m_Values.push_back(value);
        }
    }
    std::string name;
    for (DWORD index = 0; RegEnumKey(key.Get(), index, &name) == ERROR_SUCCESS; ++index) {
        // An accepted subkey is left out with everything below it.
        if (top && readSubkey && readSubkey(name)) {
            continue;
        }
        const std::string child = Joined(relative, name);
        // Recorded before the descent, so parents precede children and a subkey without values is
        // not lost.
        m_Subkeys.push_back(child);
        CaptureKey(keyPath, child, false, readValues, readSubkey);
    }
}

void CKeptRegistryTree::Restore(const std::string& keyPath) const {
    if (Empty()) {
        return;
    }
    const ScopedKey root(ConfigOpenRootKey());
    if (!root) {
        return;
    }
    for (const std::string& subkey : m_Subkeys) {
        ScopedKey made;
        RegCreateKeyEx(root.Get(), Joined(keyPath, subkey).c_str(), KEY_ALL_ACCESS, made.Out());
    }
    for (const Value& value : m_Values) {
        ScopedKey key;
        if (RegCreateKeyEx(root.Get(), Joined(keyPath, value.subkey).c_str(), KEY_ALL_ACCESS, key.Out()) ==
            ERROR_SUCCESS) {
            RegSetValueEx(key.Get(), value.name.c_str(), value.type, value.data.data(),
                          static_cast<DWORD>(value.data.size()));
        }
    }
}

}  // namespace kelvane

#pragma once
// CKeptRegistryTree: the registry values and subkeys below a key that this version does not read,
// taken in memory when an object loads, so that its next save writes them back rather than erasing
// what a later version or an import stored there.
//
// Threads: guarded by the owner of the object that keeps it.

#include <functional>
#include <string>
#include <vector>

#include "platform/win_types.h"

namespace kelvane {

class CKeptRegistryTree {
  public:
    // Replaces what is kept with everything below `keyPath` (relative to the product root) except
    // the key's own values named in `readValues` and its subkeys that `readSubkey` accepts.
    void Capture(const std::string& keyPath, const std::vector<std::string>& readValues,
                 const std::function<bool(const std::string&)>& readSubkey = nullptr);
    // Writes everything kept below `keyPath` again. Failures are ignored.
    void Restore(const std::string& keyPath) const;
    bool Empty() const { return m_Subkeys.empty() && m_Values.empty(); }

  private:
    struct Value {
        std::string subkey;  // relative to the key; "" for the key itself
        std::string name;
        DWORD type = 0;
        std::vector<BYTE> data;
    };
    void CaptureKey(const std::string& keyPath, const std::string& relative, bool top,
                    const std::vector<std::string>& readValues,
                    const std::function<bool(const std::string&)>& readSubkey);

    std::vector<std::string> m_Subkeys;
    std::vector<Value> m_Values;
};

}  // namespace kelvane

#pragma once
// CLockableStringMap: texts keyed by text (letter case counts), with one recursive lock (see
// CLockable). Callers hold the lock around every use; only Serialize locks by itself.
//
// Archive form: an element count, then each key and value as strings, in key order. Loading empties
// the map first; a key that the archive holds twice keeps its last value. A failure ends the load
// with the pairs read so far, releases the lock and is recorded on the archive.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "foundation/lockable.h"
#include "foundation/object.h"

namespace kelvane {

class CLockableStringMap : public CObject, public CLockable {
    KELVANE_DECLARE_DYNCREATE(CLockableStringMap)

  public:
    using Elements = std::map<std::string, std::string, std::less<>>;

    CLockableStringMap() = default;
    CLockableStringMap(const CLockableStringMap&) = delete;
    CLockableStringMap& operator=(const CLockableStringMap&) = delete;

    // True and the value when the key is present; `value` is untouched otherwise.
    bool Lookup(std::string_view key, std::string& value) const;
    void SetAt(const std::string& key, const std::string& value);
    // True when the key was present.
    bool RemoveKey(std::string_view key);
    void RemoveAll();

    std::size_t GetCount() const { return m_Elements.size(); }
    bool IsEmpty() const { return m_Elements.empty(); }
    Elements& GetElements() { return m_Elements; }
    const Elements& GetElements() const { return m_Elements; }

    void Serialize(CArchive& ar) override;

  private:
    Elements m_Elements;
};

}  // namespace kelvane

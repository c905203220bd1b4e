/*
 * Fills four name tables from ranges of string resource ids, once per object, and answers lookups
 * by position. Each getter first calls EnsureLoaded and then lets At check the index. After
 * loading the tables are not changed, so the returned references stay valid as long as the object
 * does.
 */
#include "foundation/resource_string_tables.h"

#include "foundation/string_table.h"

namespace kelvane {

CResourceStringTables theResourceStringTables;

namespace {

// Both ends are included. Each id gets an entry, even for an empty text, so later names keep their
// index.
void LoadRange(std::vector<std::string>& table, UINT first, UINT last) {
    for (UINT id = first; id <= last; ++id) {
        std::string text = LoadResourceString(id);
        text.resize(std::min(text.size(), CResourceStringTables::kMaxText));
        table.push_back(std::move(text));
    }
}

}  // namespace

void CResourceStringTables::EnsureLoaded() {
    std::call_once(m_Loaded, [this] {
        // Index 0 is id 32037 and index 8 is id 32045.
        LoadRange(m_Operators, 32037, 32045);
        LoadRange(m_Variables, 32002, 32036);
        // Must stay after the previous range: ids 32002 to 32036 take indexes 0 to 34, and this
        // one becomes 35.
        LoadRange(m_Variables, 32180, 32180);
        LoadRange(m_CacheFields, 32046, 32054);
        LoadRange(m_Actions, 32104, 32119);
    });
}

const std::string& CResourceStringTables::At(const std::vector<std::string>& table, std::size_t index) {
    // Static, so the reference returned for an index out of range outlives the call.
    static const std::string kEmpty;
    return index < table.size() ? table[index] : kEmpty;
}

const std::string& CResourceStringTables::GetOperatorName(std::size_t index) {
    EnsureLoaded();
    return At(m_Operators, index);
}

const std::string& CResourceStringTables::GetVariableName(std::size_t index) {
    EnsureLoaded();
    return At(m_Variables, index);
}

const std::string& CResourceStringTables::GetCacheFieldName(std::size_t index) {
    EnsureLoaded();
    return At(m_CacheFields, index);
}

const std::string& CResourceStringTables::GetActionName(std::size_t index) {
    EnsureLoaded();
    return At(m_Actions, index);
}

}  // namespace kelvane

#pragma once
// The vocabulary that the engine shows administration clients: the names of comparisons, request
// variables, cache-entry fields and scheduler actions. The four tables are read from the current
// resource module (foundation/string_table.h) on the first call of any getter and kept for the
// life of the object; `theResourceStringTables` serves the whole process. Getters are thread-safe
// (the first caller loads, others wait) and never throw.

#include <mutex>
#include <string>
#include <vector>

#include "platform/win_types.h"

namespace kelvane {

class CResourceStringTables {
  public:
    static constexpr std::size_t kMaxText = 200;

    // Index 0 to 8; an empty text outside.
    const std::string& GetOperatorName(std::size_t index);
    // Index 0 to 35; an empty text outside.
    const std::string& GetVariableName(std::size_t index);
    // Index 0 to 8; an empty text outside.
    const std::string& GetCacheFieldName(std::size_t index);
    // Index 0 to 15; an empty text outside.
    const std::string& GetActionName(std::size_t index);

  private:
    void EnsureLoaded();
    static const std::string& At(const std::vector<std::string>& table, std::size_t index);

    std::once_flag m_Loaded;
    std::vector<std::string> m_Operators;
    std::vector<std::string> m_Variables;
    std::vector<std::string> m_CacheFields;
    std::vector<std::string> m_Actions;
};

extern CResourceStringTables theResourceStringTables;

}  // namespace kelvane

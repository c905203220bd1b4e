#pragma once
// CEngineRights: the engine's own rights: the three default rights under "DefaultRights" (Access,
// StartStop, Edit; the rights of services may defer to them) and the nine system rights under
// "SystemRights" that guard administrative requests. Each right has a fixed RightType (see CRight).
//
// | right           | key                             | RightType |
// | Access          | "DefaultRights\Access"          | 0         |
// | StartStop       | "DefaultRights\StartStop"       | 1         |
// | Edit            | "DefaultRights\Edit"            | 2         |
// | UserAdd         | "SystemRights\UserAdd"          | 3         |
// | ServiceAdd      | "SystemRights\ServiceAdd"       | 4         |
// | ActivityMonitor | "SystemRights\ActivityMonitor"  | 5         |
// | ActivityControl | "SystemRights\ActivityControl"  | 6         |
// | PolicyEdit      | "SystemRights\PolicyEdit"       | 7         |
// | DialerEdit      | "SystemRights\DialerEdit"       | 8         |
// | CacheManagement | "SystemRights\CacheManagement"  | 9         |
// | Shutdown        | "SystemRights\Shutdown"         | 10        |
// | Scheduler       | "SystemRights\Scheduler"        | 12        |
//
// Ownership: the engine holds one; the rights live as long as it does.
//
// Threads: the set itself never changes; each right guards itself (see CRight).

#include <array>
#include <string>

#include "platform/win_types.h"
#include "policy/right.h"

namespace kelvane {

class CEngineRights {
  public:
    static constexpr std::size_t kRightCount = 12;
    // The longest Description that EnsureDefaultRights gives.
    static constexpr std::size_t kMaxDescriptionLength = 100;

    CEngineRights();
    CEngineRights(const CEngineRights&) = delete;
    CEngineRights& operator=(const CEngineRights&) = delete;

    // The right of that RightType; null for a type that no engine right has.
    CRight* GetRight(DWORD rightType);
    // The default right of that RightType (0, 1 or 2); null for any other type.
    CRight* GetDefaultRight(DWORD rightType);
    // The registry key of the right of that RightType below the product root; "" for none.
    static std::string KeyOf(DWORD rightType);

    // Each right from its key (recipients are appended, see CRight). Failures are caught.
    void LoadFromRegistry();
    // Each right under its key. Failures are caught.
    void SaveToRegistry();
    // CRight::RemoveRecipientsFor on every right; true when some right had one.
    bool RemoveRecipientsFor(const std::string& name);
    // Gives every right whose Description is empty its Description from the string table (at most
    // kMaxDescriptionLength characters) and its default grantee: the default recipient ("Everyone")
    // for Access, the group "Administrators" for the others. Rights with a Description are left
    // alone. The engine calls it once when its thread starts. True when it gave some right its
    // default.
    bool EnsureDefaultRights();

  private:
    struct Entry {
        DWORD rightType;
        const char* key;
    };
    static const std::array<Entry, kRightCount> kEntries;

    std::array<CRight, kRightCount> m_Rights;
};

}  // namespace kelvane

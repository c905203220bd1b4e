#pragma once
// CDHCPClientOptions: the options one client receives (CDHCPDatabase::BuildClientOptions), in code
// order. The options are borrowed from the configuration, never owned or freed: the object holds the
// locks of the maps and option containers they come from, so they stay valid, unchanged, for as long
// as it lives. Keep it no longer than one reply.
//
// Threads: one thread; the locks are recursive, so that thread may still use the database.

#include <mutex>
#include <vector>

#include "foundation/lockable_map.h"
#include "netservices/dhcp_option.h"

namespace kelvane {

class CDHCPClientOptions {
  public:
    CDHCPClientOptions() = default;
    CDHCPClientOptions(const CDHCPClientOptions&) = delete;
    CDHCPClientOptions& operator=(const CDHCPClientOptions&) = delete;

    const std::vector<const CDHCPOption*>& GetOptions() const { return m_Options; }
    // The collected option of `code`, or null.
    const CDHCPOption* Find(BYTE code) const {
        for (const CDHCPOption* option : m_Options) {
            if (option->m_Code == code) {
                return option;
            }
        }
        return nullptr;
    }

  private:
    friend class CDHCPDatabase;

    std::vector<std::unique_lock<const CLockableMap>> m_MapLocks;
    std::vector<std::unique_lock<const CDHCPOptionsContainer>> m_ContainerLocks;
    std::vector<const CDHCPOption*> m_Options;
};

}  // namespace kelvane

#pragma once
// CSysInfo: what the engine knows of its system: the interface table, the computer name, the
// operating system's version and the product's version texts. One instance lives in the engine.
//
// Archive form (sent to the administration client): OSMajorVersion, OSMinorVersion, IsNT (32 bits
// each), ProductText, VersionText. The table and the computer name are not in it.
//
// Threads: the engine thread fills it at start, before any service starts (the version first, the
// table and the name when the interface table is built); afterwards it is only read, without a lock.

#include <string>

#include "engine/interface.h"
#include "foundation/lockable_map.h"
#include "foundation/object.h"
#include "platform/os_version.h"
#include "platform/win_types.h"

namespace kelvane {

class CSysInfo : public CObject {
    KELVANE_DECLARE_DYNCREATE(CSysInfo)

  public:
    // The longest computer name; longer host names are cut.
    static constexpr std::size_t kMaxComputerNameLength = 15;

    CSysInfo();
    CSysInfo(const CSysInfo&) = delete;
    CSysInfo& operator=(const CSysInfo&) = delete;

    // Throws CArchiveException when the archive fails.
    void Serialize(CArchive& ar) override;

    // Reads the system's version record: on the NT platform IsNT = 1 and the record's major and
    // minor numbers; otherwise IsNT = 0 and the high and low byte of the high 16 bits of its build
    // number.
    void ReadOSVersion();
    void ReadOSVersion(const OsVersionRecord& record);

    // Sets ComputerName from the system's host name, cut to kMaxComputerNameLength characters.
    void ReadComputerName();

    // The interface table: CInterface objects keyed by InterfaceName, in key order.
    CLockableMap m_Interfaces;
    std::string m_ComputerName;
    DWORD m_OSMajorVersion = 0;
    DWORD m_OSMinorVersion = 0;
    DWORD m_IsNT = 0;
    std::string m_ProductText;
    std::string m_VersionText;
};

}  // namespace kelvane

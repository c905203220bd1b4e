/*
 * Collects the host's version and name beside the product texts set at construction, and passes
 * all but the name through an archive.
 */
#include "engine/sys_info.h"

#include "engine/product_version.h"
#include "foundation/archive.h"
#include "platform/system_names.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CSysInfo, CObject, 1)

CSysInfo::CSysInfo() : m_ProductText(kProductVersionText), m_VersionText(kProductVersionNumberText) {}

void CSysInfo::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar.WriteDWORD(m_OSMajorVersion);
        ar.WriteDWORD(m_OSMinorVersion);
        ar.WriteDWORD(m_IsNT);
        ar.WriteString(m_ProductText);
        ar.WriteString(m_VersionText);
    } else {
        // The archive carries no field names here, so this order must match the writing branch;
        // the texts read replace the constructor's.
        m_OSMajorVersion = ar.ReadDWORD();
        m_OSMinorVersion = ar.ReadDWORD();
        m_IsNT = ar.ReadDWORD();
        m_ProductText = ar.ReadString();
        m_VersionText = ar.ReadString();
    }
}

void CSysInfo::ReadOSVersion() {
    ReadOSVersion(GetOsVersionRecord());
}

void CSysInfo::ReadOSVersion(const OsVersionRecord& record) {
    if (record.platformId == VER_PLATFORM_WIN32_NT) {
        m_IsNT = 1;
        m_OSMajorVersion = record.majorVersion;
        m_OSMinorVersion = record.minorVersion;
    } else {
        m_IsNT = 0;
        // A build number of 0x040A0000 gives major 4 here and minor 10 below.
        m_OSMajorVersion = (record.buildNumber >> 24) & 0xFF;
        m_OSMinorVersion = (record.buildNumber >> 16) & 0xFF;
    }
}

void CSysInfo::ReadComputerName() {
    // A 20-character name keeps its first 15; a shorter or empty one passes unchanged.
    m_ComputerName = ComputerName().substr(0, kMaxComputerNameLength);
}

}  // namespace kelvane

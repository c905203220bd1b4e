#pragma once
// The in-process MIB-II agent of the platform layer: answers SNMP GET and GET-NEXT requests for the
// interfaces table (1.3.6.1.2.1.2.2.1), the IP address table (1.3.6.1.2.1.4.20.1), the IP route
// table (1.3.6.1.2.1.4.21.1) and the TCP connection table (1.3.6.1.2.1.6.13.1) of RFC 1213, from a
// MibSource. No network traffic is involved.
//
// Rows are indexed as RFC 1213 says: interfaces by ifIndex, addresses by ipAdEntAddr, routes by
// ipRouteDest (one route per destination, the lowest metric), connections by local address, local
// port, remote address and remote port; GET-NEXT walks them in identifier order.

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/mib_source.h"
#include "platform/win_types.h"

namespace kelvane {

inline constexpr BYTE SNMP_PDU_GET = 0xA0;
inline constexpr BYTE SNMP_PDU_GETNEXT = 0xA1;

inline constexpr LONG SNMP_ERRORSTATUS_NOERROR = 0;
inline constexpr LONG SNMP_ERRORSTATUS_NOSUCHNAME = 2;
inline constexpr LONG SNMP_ERRORSTATUS_GENERR = 5;

inline constexpr BYTE ASN_INTEGER = 0x02;
inline constexpr BYTE ASN_OCTETSTRING = 0x04;
inline constexpr BYTE ASN_NULL = 0x05;
inline constexpr BYTE ASN_IPADDRESS = 0x40;
inline constexpr BYTE ASN_COUNTER32 = 0x41;
inline constexpr BYTE ASN_GAUGE32 = 0x42;
inline constexpr BYTE ASN_TIMETICKS = 0x43;
// The value of a GET-NEXT binding past the last object served (its name is left unchanged).
inline constexpr BYTE SNMP_EXCEPTION_ENDOFMIBVIEW = 0x82;

using SnmpOid = std::vector<UINT>;

// A value of one of the types above: `number` for the numeric types, `octets` for an octet string
// and for an IpAddress (four bytes in network order).
struct SnmpValue {
    BYTE type = ASN_NULL;
    DWORD number = 0;
    std::vector<BYTE> octets;
};

struct SnmpVarBind {
    SnmpOid name;
    SnmpValue value;
};

using SnmpVarBindList = std::vector<SnmpVarBind>;

class MibAgent {
  public:
    // The tables are read again from `source` when the copy in use is older than `cacheLifetime`;
    // zero reads them for every request.
    MibAgent(std::unique_ptr<MibSource> source, std::chrono::milliseconds cacheLifetime);
    ~MibAgent();
    MibAgent(const MibAgent&) = delete;
    MibAgent& operator=(const MibAgent&) = delete;

    // Notes the caller's time reference (a tick count); always succeeds.
    bool Init(DWORD timeZeroReference);

    // Answers every binding in order: GET fills its value, GET-NEXT replaces its name with the next
    // one served and fills that value, or gives it the value SNMP_EXCEPTION_ENDOFMIBVIEW when nothing
    // follows. A GET binding without an object stops the request with SNMP_ERRORSTATUS_NOSUCHNAME
    // and its 1-based index. False for an unknown request type. Thread-safe.
    bool Query(BYTE requestType, SnmpVarBindList& bindings, LONG& errorStatus, LONG& errorIndex);

  private:
    struct Table;
    bool Answer(BYTE requestType, SnmpVarBind& binding);
    Table& Fresh(std::size_t table);

    std::mutex m_Lock;
    std::unique_ptr<MibSource> m_Source;
    std::chrono::milliseconds m_CacheLifetime;
    std::vector<std::unique_ptr<Table>> m_Tables;
};

}  // namespace kelvane

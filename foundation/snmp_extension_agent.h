#pragma once
// The machine's MIB-II agent, queried in-process, and the one-value queries built on it.
//
// `theSnmpExtensionAgent` is built before main and serves the system's tables. The engine's start
// initialises it; any thread may query it. Nothing here throws: a missing agent, a failed query or a
// value that does not fit answers false.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/mib_agent.h"
#include "platform/win_types.h"

namespace kelvane {

// An object identifier of at most kMaxLength sub-identifiers.
class CMibOid {
  public:
    static constexpr std::size_t kMaxLength = 255;

    CMibOid() = default;
    // Longer identifiers are cut to kMaxLength; use Assign to learn whether one fits.
    CMibOid(std::initializer_list<UINT> ids);
    // False (and nothing changed) when `ids` is longer than kMaxLength.
    bool Assign(const SnmpOid& ids);

    const SnmpOid& Ids() const { return m_Ids; }
    std::size_t Length() const { return m_Ids.size(); }
    // True when this identifier begins with every sub-identifier of `prefix`.
    bool StartsWith(const CMibOid& prefix) const;
    // This identifier followed by `more`; false when the result would be too long.
    bool Append(const SnmpOid& more);
    // The sub-identifiers after the first `count`.
    SnmpOid Tail(std::size_t count) const;

    bool operator==(const CMibOid&) const = default;

  private:
    SnmpOid m_Ids;
};

class CSnmpExtensionAgent {
  public:
    static constexpr std::chrono::milliseconds kSystemCacheLifetime{500};

    // Serves the system's tables.
    CSnmpExtensionAgent();
    // Serves `source`'s tables; a null source is an agent that failed to load: every query fails.
    CSnmpExtensionAgent(std::unique_ptr<MibSource> source, std::chrono::milliseconds cacheLifetime);

    // Initialises the agent once; true when it is initialised (also on later calls). The trap
    // thread is not supported and is never started.
    bool Init(bool startTrapThread);
    bool IsInitialised() const;
    // False when no agent is loaded; otherwise the agent's answer (mib_agent.h).
    bool Query(BYTE requestType, SnmpVarBindList& bindings, LONG* errorStatus, LONG* errorIndex);

    // Serves `source`'s tables from now on (null: no agent). For tests; safe while others query.
    void ReplaceSource(std::unique_ptr<MibSource> source, std::chrono::milliseconds cacheLifetime);

  private:
    std::shared_ptr<MibAgent> CurrentAgent();

    mutable std::mutex m_Lock;
    std::shared_ptr<MibAgent> m_Agent;
    bool m_Initialised = false;
};

extern CSnmpExtensionAgent theSnmpExtensionAgent;

// GET of one integer-like value (INTEGER, Counter, Gauge, TimeTicks).
bool MibQueryInteger(const CMibOid& oid, DWORD& value);
// GET of an octet string into `buffer`; true when it fits `size` bytes, and `size` becomes its
// length.
bool MibQueryOctets(const CMibOid& oid, BYTE* buffer, DWORD& size);
// GET of an IpAddress, answered in host byte order.
bool MibQueryAddress(const CMibOid& oid, DWORD& address);
// GET of an octet string as text.
bool MibQueryString(const CMibOid& oid, std::string& text);

// Walks one column with GET-NEXT from `column`, calling `row` with each returned identifier and
// value until `row` answers false. True when the walk ended by leaving the column (or by `row`),
// false when a query failed or an identifier was too long to hold.
bool MibWalkColumn(const CMibOid& column, const std::function<bool(const CMibOid&, const SnmpValue&)>& row);

// A numeric value as a number, an IpAddress in host byte order; 0 for other types.
DWORD MibValueAsDWORD(const SnmpValue& value);

}  // namespace kelvane

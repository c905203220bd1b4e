/*
 * Answers SNMP queries inside the process through one shared agent object, which can be replaced
 * while queries run. The typed helpers each send one GET through the global agent, check the
 * status and then the value's type, and write the caller's output once both fit. The column walk
 * repeats GET-NEXT, feeding each returned identifier into the next request. A lock guards the
 * agent pointer and the initialised flag, but it is not held while a query runs.
 */
#include "foundation/snmp_extension_agent.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace kelvane {

// The order of construction across source files is not fixed, so static constructors elsewhere
// must not query this object.
CSnmpExtensionAgent theSnmpExtensionAgent;

namespace {

// Milliseconds of the monotonic clock, wrapping at 32 bits: the agent's time reference.
DWORD TickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The cast keeps the low 32 bits: 4294967301 ms gives 5. Compare two readings by unsigned
    // subtraction, not by size.
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace

CMibOid::CMibOid(std::initializer_list<UINT> ids)
    : m_Ids(ids.begin(), ids.begin() + std::min(ids.size(), kMaxLength)) {}

bool CMibOid::Assign(const SnmpOid& ids) {
    if (ids.size() > kMaxLength) {
        return false;
    }
    m_Ids = ids;
    return true;
}

bool CMibOid::StartsWith(const CMibOid& prefix) const {
    // The length test must come first, because std::equal reads as many elements here as the
    // prefix has. An empty prefix matches every identifier.
    return m_Ids.size() >= prefix.m_Ids.size() &&
           std::equal(prefix.m_Ids.begin(), prefix.m_Ids.end(), m_Ids.begin());
}

bool CMibOid::Append(const SnmpOid& more) {
    if (m_Ids.size() + more.size() > kMaxLength) {
        return false;
    }
    m_Ids.insert(m_Ids.end(), more.begin(), more.end());
    return true;
}

SnmpOid CMibOid::Tail(std::size_t count) const {
    return count >= m_Ids.size() ? SnmpOid{}
                                 : SnmpOid(m_Ids.begin() + static_cast<std::ptrdiff_t>(count), m_Ids.end());
}

CSnmpExtensionAgent::CSnmpExtensionAgent()
    : CSnmpExtensionAgent(MakeSystemMibSource(), kSystemCacheLifetime) {}

CSnmpExtensionAgent::CSnmpExtensionAgent(std::unique_ptr<MibSource> source,
                                         std::chrono::milliseconds cacheLifetime) {
    if (source != nullptr) {
        m_Agent = std::make_shared<MibAgent>(std::move(source), cacheLifetime);
    }
}

std::shared_ptr<MibAgent> CSnmpExtensionAgent::CurrentAgent() {
    // The copied pointer keeps the agent alive for a running query even if ReplaceSource drops it
    // meanwhile.
    std::lock_guard lock(m_Lock);
    return m_Agent;
}

bool CSnmpExtensionAgent::Init(bool /*startTrapThread*/) {
    std::lock_guard lock(m_Lock);
    // A failed attempt leaves the flag false, so a later call tries again.
    if (!m_Initialised && m_Agent != nullptr) {
        m_Initialised = m_Agent->Init(TickCount());
    }
    return m_Initialised;
}

bool CSnmpExtensionAgent::IsInitialised() const {
    std::lock_guard lock(m_Lock);
    return m_Initialised;
}

bool CSnmpExtensionAgent::Query(BYTE requestType, SnmpVarBindList& bindings, LONG* errorStatus,
                                LONG* errorIndex) {
    // The initialised flag is not consulted, so a query made before Init still reaches the agent.
    const auto agent = CurrentAgent();
    if (agent == nullptr) {
        return false;
    }
    LONG status = 0;
    LONG index = 0;
    const bool answered = agent->Query(requestType, bindings, status, index);
    if (errorStatus != nullptr) {
        *errorStatus = status;
    }
    if (errorIndex != nullptr) {
        *errorIndex = index;
    }
    return answered;
}

void CSnmpExtensionAgent::ReplaceSource(std::unique_ptr<MibSource> source,
                                        std::chrono::milliseconds cacheLifetime) {
    // Built before the lock is taken, so its construction does not hold up queries.
    std::shared_ptr<MibAgent> agent;
    if (source != nullptr) {
        agent = std::make_shared<MibAgent>(std::move(source), cacheLifetime);
    }
    std::lock_guard lock(m_Lock);
    m_Agent = std::move(agent);
    // The new agent is initialised here only if the old one was. A null source or a failed Init
    // clears the flag, and Init must then be called again after a working source is installed.
    m_Initialised = m_Initialised && m_Agent != nullptr && m_Agent->Init(TickCount());
}

namespace {

// One GET: true when the agent answered without an error.
bool QueryOne(const CMibOid& oid, SnmpValue& value) {
    SnmpVarBindList bindings{SnmpVarBind{oid.Ids(), {}}};
    LONG status = 0;
    LONG index = 0;
    if (!theSnmpExtensionAgent.Query(SNMP_PDU_GET, bindings, &status, &index) ||
        status != SNMP_ERRORSTATUS_NOERROR) {
        return false;
    }
    value = std::move(bindings.front().value);
    return true;
}

}  // namespace

bool MibQueryInteger(const CMibOid& oid, DWORD& value) {
    SnmpValue answer;
    if (!QueryOne(oid, answer)) {
        return false;
    }
    switch (answer.type) {
        case ASN_INTEGER:
        case ASN_COUNTER32:
        case ASN_GAUGE32:
        case ASN_TIMETICKS:
            value = answer.number;
            return true;
        default:
            return false;
    }
}

bool MibQueryOctets(const CMibOid& oid, BYTE* buffer, DWORD& size) {
    SnmpValue answer;
    // The size carries the buffer's capacity in and the value's length out; on failure both buffer
    // and size stay unchanged.
    if (!QueryOne(oid, answer) || answer.type != ASN_OCTETSTRING || answer.octets.size() > size) {
        return false;
    }
    // An empty vector's data may be null, which memcpy does not allow even for zero bytes.
    if (!answer.octets.empty()) {
        std::memcpy(buffer, answer.octets.data(), answer.octets.size());
    }
    size = static_cast<DWORD>(answer.octets.size());
    return true;
}

DWORD MibValueAsDWORD(const SnmpValue& value) {
    switch (value.type) {
        case ASN_INTEGER:
        case ASN_COUNTER32:
        case ASN_GAUGE32:
        case ASN_TIMETICKS:
            return value.number;
        case ASN_IPADDRESS: {
            if (value.octets.size() != 4) {
                return 0;
            }
            const auto& b = value.octets;
            return (DWORD{b[0]} << 24) | (DWORD{b[1]} << 16) | (DWORD{b[2]} << 8) | b[3];
        }
        default:
            return 0;
    }
}

bool MibQueryAddress(const CMibOid& oid, DWORD& address) {
    SnmpValue answer;
    // The length is checked here because the conversion answers 0 for a wrong length, which would
    // pass for the address 0.0.0.0.
    if (!QueryOne(oid, answer) || answer.type != ASN_IPADDRESS || answer.octets.size() != 4) {
        return false;
    }
    address = MibValueAsDWORD(answer);
    return true;
}

bool MibQueryString(const CMibOid& oid, std::string& text) {
    SnmpValue answer;
    if (!QueryOne(oid, answer) || answer.type != ASN_OCTETSTRING) {
        return false;
    }
    text.assign(answer.octets.begin(), answer.octets.end());
    return true;
}

bool MibWalkColumn(const CMibOid& column, const std::function<bool(const CMibOid&, const SnmpValue&)>& row) {
    CMibOid current = column;
    while (true) {
        SnmpVarBindList bindings{SnmpVarBind{current.Ids(), {}}};
        LONG status = 0;
        LONG index = 0;
        if (!theSnmpExtensionAgent.Query(SNMP_PDU_GETNEXT, bindings, &status, &index) ||
            status != SNMP_ERRORSTATUS_NOERROR) {
            return false;
        }
        if (bindings.front().value.type == SNMP_EXCEPTION_ENDOFMIBVIEW) {
            return true;
        }
        // An identifier longer than an OID can hold ends the walk as a failure.
        if (!current.Assign(bindings.front().name)) {
            return false;
        }
        // GET-NEXT runs on into whatever follows the column, so the first identifier without the
        // column's prefix marks its end and is not passed to the row function.
        if (!current.StartsWith(column)) {
            return true;
        }
        if (!row(current, bindings.front().value)) {
            return true;
        }
    }
}

}  // namespace kelvane

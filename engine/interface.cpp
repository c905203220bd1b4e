/*
 * Stores, loads and resolves one entry of the gateway's interfaces. The type and name identify the
 * entry, while the address beside them is a cached value that GetAddress refreshes. For a dial-up
 * entry both GetAddress and IsAvailable ask the engine context anew on each call.
 */
#include "engine/interface.h"

#include "engine/engine_context.h"
#include "foundation/archive.h"
#include "foundation/config_store.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CInterface, CObject, 1)

void CInterface::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar.WriteDWORD(m_InterfaceType);
        ar.WriteString(m_InterfaceName);
        ar.WriteString(m_InterfaceIP);
        ar.WriteDWORD(m_IsAdapterAddress);
        ar.WriteDWORD(m_FacesInternet);
    } else {
        // The archive holds bare values in sequence, so these reads must keep the order of the
        // writes above.
        m_InterfaceType = ar.ReadDWORD();
        m_InterfaceName = ar.ReadString();
        m_InterfaceIP = ar.ReadString();
        m_IsAdapterAddress = ar.ReadDWORD();
        m_FacesInternet = ar.ReadDWORD();
    }
}

void CInterface::SaveToRegistry(const std::string& keyPath) const {
    const char* key = keyPath.c_str();
    ConfigSetDWORD(key, "InterfaceType", m_InterfaceType);
    ConfigSetString(key, "InterfaceName", m_InterfaceName.c_str());
    ConfigSetString(key, "InterfaceIP", m_InterfaceIP.c_str());
}

void CInterface::LoadFromRegistry(const std::string& keyPath) {
    const char* key = keyPath.c_str();
    m_InterfaceType = ConfigGetDWORD(key, "InterfaceType", kAddress);
    m_InterfaceName = ConfigGetString(key, "InterfaceName", "");
    m_InterfaceIP = ConfigGetString(key, "InterfaceIP", "");
}

const std::string& CInterface::GetAddress() {
    switch (m_InterfaceType) {
        case kAddress:
            m_InterfaceIP = m_InterfaceName;
            break;
        case kDialUp: {
            // The answer goes into a separate string, so a failed query keeps the last known
            // address. A filled result therefore does not show that the connection is up.
            std::string address;
            if (TheEngineContext().GetConnectionAddress(m_InterfaceName, address)) {
                m_InterfaceIP = address;
            }
            break;
        }
        case kLoopback:
            m_InterfaceIP = "127.0.0.1";
            break;
        default:
            break;
    }
    return m_InterfaceIP;
}

bool CInterface::IsAvailable() const {
    switch (m_InterfaceType) {
        case kAddress:
        case kLoopback:
            return true;
        case kDialUp: {
            std::string address;
            return TheEngineContext().GetConnectionAddress(m_InterfaceName, address);
        }
        // A type outside the three kinds, such as 3 read from the registry, counts as unavailable,
        // although GetAddress still returns its stored address.
        default:
            return false;
    }
}

}  // namespace kelvane

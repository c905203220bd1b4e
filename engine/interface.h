#pragma once
// CInterface: one local network interface of the gateway, named so that it survives changes of
// address: a fixed address (the name is the dotted address), a dial-up connection (the name is its
// phonebook entry) or the loop-back interface.
//
// Registry form below a key path relative to the product root: "InterfaceType" (REG_DWORD, default
// 1), "InterfaceName" and "InterfaceIP" (REG_SZ, default ""); the two flags are not stored.
// Archive form: InterfaceType, InterfaceName, InterfaceIP, IsAdapterAddress, FacesInternet.
//
// A value object: copy freely; its owner guards it.

#include <string>

#include "foundation/lockable_list.h"
#include "foundation/object.h"
#include "platform/win_types.h"

namespace kelvane {

class CInterface : public CObject {
    KELVANE_DECLARE_DYNCREATE(CInterface)

  public:
    static constexpr DWORD kAddress = 1;
    static constexpr DWORD kDialUp = 2;
    static constexpr DWORD kLoopback = 4;

    CInterface() = default;
    CInterface(DWORD type, std::string name) : m_InterfaceType(type), m_InterfaceName(std::move(name)) {}

    // Throws CArchiveException when the archive fails.
    void Serialize(CArchive& ar) override;
    virtual void SaveToRegistry(const std::string& keyPath) const;
    virtual void LoadFromRegistry(const std::string& keyPath);

    // Refreshes InterfaceIP and answers it: the name for an address, the connection's current
    // address for a dial-up entry (unchanged while it is down), "127.0.0.1" for the loop-back; other
    // types keep it.
    const std::string& GetAddress();
    // Address and loop-back interfaces always; a dial-up connection while it has an address.
    bool IsAvailable() const;
    // Copies type, current address, name and both flags.
    void Copy(const CInterface& other) { *this = other; }

    DWORD m_InterfaceType = kAddress;
    std::string m_InterfaceName;
    std::string m_InterfaceIP;
    DWORD m_IsAdapterAddress = 0;
    DWORD m_FacesInternet = 0;
};

// A list of interfaces; loading accepts only interfaces.
class CInterfaceList : public CLockableList {
  protected:
    const CRuntimeClass& ElementBaseClass() const override { return CInterface::RuntimeClass(); }
};

}  // namespace kelvane

#pragma once
// CServiceManager: the engine's one collection of services, a map from each service's Name to the
// service object, which it owns. It creates services from the class names stored in the registry,
// keeps single-instance services single, writes them all back, makes sure the system services exist
// and answers the look-ups by type, by listening address and for gateway-discovery requests.
//
// Registry form: one subkey per service below the key the engine gives ("Services"), named after
// the service, holding the service's registry form; its "ServiceType" names the service's class.
// Archive form: the lockable map's; loading accepts only services, and drops entries whose key is
// not a valid service name.
//
// Threads: every operation takes the manager's lock for its whole walk; FindServiceForRequest also
// takes a service's Bindings lock inside it (manager, then service). Pointers handed out stay valid
// while the caller holds the lock, or for as long as the service is not removed.

#include <memory>
#include <string>

#include "engine/service.h"
#include "foundation/lockable_map.h"

namespace kelvane {

// Classes of the system services, created by name once they are part of the program.
inline constexpr const char* kRemoteControlServiceClass = "CRemoteControlService";
inline constexpr const char* kDHCPServiceClass = "CDHCPService";
inline constexpr const char* kDNSServiceClass = "CDNSService";
inline constexpr const char* kGDPServiceClass = "CGDPService";
inline constexpr const char* kWRPServiceClass = "CWRPService";

// Service type numbers that the manager names.
inline constexpr DWORD kServiceTypeRemoteControl = 0;
inline constexpr DWORD kServiceTypeTCPMapping = 1;
inline constexpr DWORD kServiceTypeWWW = 2;
inline constexpr DWORD kServiceTypePOP3 = 3;
inline constexpr DWORD kServiceTypeFTP = 5;
inline constexpr DWORD kServiceTypeSOCKS = 7;
inline constexpr DWORD kServiceTypeDNS = 9;
inline constexpr DWORD kServiceTypeDHCP = 14;
inline constexpr DWORD kServiceTypeWRP = 15;
inline constexpr DWORD kServiceTypeGDP = 16;
inline constexpr DWORD kServiceTypeNAT = 17;

class CServiceManager : public CLockableMap {
    KELVANE_DECLARE_DYNCREATE(CServiceManager)

  public:
    CServiceManager() = default;

    // Stores `service` under its Name, replacing (and deleting) a service of that name. Refused
    // (false, the service deleted) when the name is not a valid service name.
    bool AddService(std::unique_ptr<CService> service);
    // Takes the service out and hands it back; null when the name is unknown.
    std::unique_ptr<CService> RemoveService(const std::string& name);
    // Type 17: the engine's NAT controller. Otherwise the first service of that type, or null.
    CService* FindServiceByType(DWORD typeId);
    // The first stream service listening on `address`:`port`, or null.
    CService* FindTCPServiceListeningOn(const std::string& address, DWORD port);
    // The service a gateway-discovery reply should name, or null. `requester` is in host order;
    // versions are major x 256 + minor.
    CService* FindServiceForRequest(DWORD requester, DWORD protocol, DWORD version);

    virtual void SaveToRegistry(const std::string& keyPath);
    virtual void LoadFromRegistry(const std::string& keyPath);
    // Creates the system services that are missing, then binds and validates every service. With
    // "SecureInstall" every service is bound to the LAN side; without it, a system service made
    // without an address listens on 127.0.0.1. No service bound here keeps a public address.
    void CreateSystemServices();

    void Serialize(CArchive& ar) override;

  protected:
    const CRuntimeClass& ElementBaseClass() const override { return CService::RuntimeClass(); }

  private:
    bool HoldsType(DWORD typeId) const;
    // A new service of the class, or null (reported) when the program does not hold the class.
    std::unique_ptr<CService> CreateSystemService(const char* className);
    bool IsChosenForRequest(CService& service, DWORD requester);
    // Removes the bindings of `service` whose address is not private (the loop-back counts as
    // private) and saves it when one went.
    static void DropPublicBindings(CService& service);
};

}  // namespace kelvane

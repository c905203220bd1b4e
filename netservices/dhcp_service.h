#pragma once
// CDHCPService: the gateway's DHCP server (type 14, UDP port 67) for the local network. It answers
// DHCPDISCOVER with DHCPOFFER and DHCPREQUEST with DHCPACK or DHCPNAK, and takes note of DHCPDECLINE
// and DHCPRELEASE. Addresses and options come from its configuration (Database, CDHCPDatabase); the
// leases live in the engine's lease table. Each datagram is answered completely before the next one
// is read; the reply is built over the request in MessageBuffer (CDHCPPacket).
//
// Binding: a new service has BindingOption 1 with no address, which validation turns into bindings
// on the LAN adapters' addresses. Its sockets are bound to the device of their address
// (BindsToInterfaceDevice), so that each hears the broadcasts of its own network and answers from
// its own address. Only clients on private networks are served unless AllowAllocatePublicIPs is set.
//
// Registry form: the service's values, then "AllowAllocatePublicIPs" (DWORD, default 0), then the
// database under "<service key>\Database". Archive form: the service's form, the database's form,
// then AllowAllocatePublicIPs (32 bits). After a load and a rename the database's ServiceName is the
// service's Name.
//
// Threads: OnReceive and MessageBuffer belong to the service thread; the settings are written by the
// engine thread (load, administration). The database and the lease table take their own locks.

#include <array>
#include <span>
#include <string>

#include "engine/udp_service.h"
#include "foundation/settings_table.h"
#include "netservices/dhcp_database.h"
#include "netservices/dhcp_packet.h"
#include "netservices/dhcp_request_parser.h"

namespace kelvane {

struct DHCPServiceSettings {
    DWORD m_AllowAllocatePublicIPs = 0;
};

std::span<const SettingRow<DHCPServiceSettings>> DHCPServiceSettingRows();

class CDHCPService : public CUDPService, public DHCPServiceSettings {
    KELVANE_DECLARE_DYNCREATE(CDHCPService)

  public:
    static constexpr DWORD kTypeId = 14;
    static constexpr DWORD kDefaultPort = 67;
    static constexpr WORD kClientPort = 68;

    CDHCPService();
    ~CDHCPService() override;

    // Address interfaces of network adapters that are not dial-up connections.
    bool IsInterfaceAcceptable(const CInterface& iface) override;
    // Warns when no private address is bound and public allocation is denied.
    void ValidateBindings() override;
    // The base's, then SO_BROADCAST on the sockets.
    void Start() override;
    bool SetName(const std::string& name) override;
    void Serialize(CArchive& ar) override;
    void Save(const std::string& keyPath) override;
    void Load(const std::string& keyPath) override;

    // On the service thread, for a datagram waiting on socket `wParam`.
    virtual void OnReceive(WPARAM wParam, LPARAM lParam);

    CDHCPDatabase m_Database;

  protected:
    bool BindsToInterfaceDevice() override { return true; }

  private:
    // One request being answered.
    struct Exchange {
        X1Socket* m_Socket = nullptr;
        DHCPRequestFields m_Request;
        std::string m_SenderAddress;
        std::string m_InterfaceAddress;
        // Where the reply goes: the relay's port 67, else port 68 of the broadcast address.
        std::string m_ReplyHost;
        WORD m_ReplyPort = kClientPort;
    };

    void ServeDatagram(X1Socket& socket);
    // The public-network and access-right tests; false when the request is refused (answered).
    bool Admits(Exchange& exchange, CDHCPPacket& packet);
    bool IsAllowedByRule(const DHCPRequestFields& request);
    void OnDiscover(Exchange& exchange, CDHCPPacket& packet);
    void OnRequest(Exchange& exchange, CDHCPPacket& packet);
    // The lease of the request's client in the engine's table, or null.
    LeaseRef ClientLease(const Exchange& exchange) const;
    void OnDecline(const Exchange& exchange);
    void OnRelease(const Exchange& exchange);
    // The held lease of a REQUEST checked against the configuration; false when it is refused (the
    // lease deleted and the line logged).
    bool ConfirmHeldLease(const Exchange& exchange, const LeaseRef& lease);
    DHCPOfferRequest OfferRequest(const Exchange& exchange) const;
    void SendReply(Exchange& exchange, CDHCPPacket& packet, const LeaseRef& lease, BYTE type);
    void SendNak(Exchange& exchange, CDHCPPacket& packet);
    void Send(Exchange& exchange, const CDHCPPacket& packet);
    void LogRefusal(const char* format, const std::string& hostName);

    std::array<BYTE, kDHCPMaxMessage> m_MessageBuffer{};
    std::size_t m_MessageLength = 0;
};

}  // namespace kelvane

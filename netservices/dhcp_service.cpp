/*
 * Answers DHCP clients from the gateway's own sockets. A socket message leads to one datagram
 * being read, parsed into an Exchange, tested for admission and passed to the handler for its
 * message type. The handlers consult the configuration database and the engine's lease table, then
 * build any reply in the buffer that held the request. That shared buffer is why parsing must
 * finish before a packet is changed, and why a datagram is dealt with completely before the next
 * is read. The rest keeps sockets, settings and the database's service name in step with the base
 * service.
 */
#include "netservices/dhcp_service.h"

#include <array>

#include "engine/engine_context.h"
#include "foundation/address_helpers.h"
#include "foundation/archive.h"
#include "foundation/kv_data_object.h"
#include "foundation/x1_socket_exception.h"
#include "netservices/dhcp_client_options.h"
#include "netservices/netservices_texts.h"
#include "policy/rights_session.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CDHCPService, CUDPService, 1)

namespace texts = netservices_texts;

namespace {

using S = DHCPServiceSettings;

const std::array kDHCPRows{
    DwordSetting<S>(texts::kDHCPAllowPublicValue, &S::m_AllowAllocatePublicIPs, 0, 0),
};

// As the relay address of a request, this text means that no relay forwarded it.
constexpr const char* kNoAddress = "0.0.0.0";
// What X1Socket::SendTo takes for 255.255.255.255.
constexpr const char* kBroadcastHost = "0.0.0.0";
// A relay takes replies on the server port, whereas a client listens on port 68.
constexpr WORD kRelayPort = 67;
constexpr std::size_t kRoutingInterfaceCount = 3;
// Service log level of the refusal lines that the original writes twice; the log keeps only 512.
constexpr DWORD kLogRefusal = 2;

// The access test's stand-in for a session: a guest at level 0 with the client's host name and
// hardware address. It joins no machine, has no session id, writes nothing and raises no event.
class DHCPAccessSession : public RightsSession {
  public:
    DHCPAccessSession(std::string hostName, std::string hardwareAddress)
        : m_NetBIOSName(std::move(hostName)), m_MACAddress(std::move(hardwareAddress)) {}

    RightsEngine& GetRightsEngine() override { return TheEngineContext(); }
    std::string GetUserName() const override { return texts::kDHCPGuestUser; }
    DWORD GetLogonLevel() const override { return m_LogonLevel; }
    // The level is remembered, so GetLogonLevel and the logon-level column both report the last
    // one set.
    void SetLogonLevel(DWORD level) override { m_LogonLevel = level; }
    // The session has no client address of its own.
    std::string GetClientAddress() const override { return kNoAddress; }
    DWORD GetMaxCredentialLevel() override { return kSecurityNone; }
    void SetAccessEnd(bool, const CDateTime&) override {}
    // A DHCP request carries no request headers.
    void GetVariable(const std::string&, std::string&) override {}
    // The user, the level, the host name and the hardware address; nothing else is known here.
    void GetColumn(int variable, CKVDataObject& value) override {
        // A column outside these four leaves `value` as the caller passed it in.
        switch (variable) {
            case kColumnUserName:
                value.SetString(texts::kDHCPGuestUser);
                return;
            case kColumnLogonLevel:
                value.SetInt(static_cast<LONG>(m_LogonLevel));
                return;
            case kColumnNetBIOSName:
                value.SetString(m_NetBIOSName);
                return;
            case kColumnMACAddress:
                value.SetString(m_MACAddress);
                return;
            default:
                return;
        }
    }

  private:
    // The request variables that the access test can answer.
    static constexpr int kColumnUserName = 4;
    static constexpr int kColumnLogonLevel = 5;
    static constexpr int kColumnNetBIOSName = 27;
    static constexpr int kColumnMACAddress = 28;

    std::string m_NetBIOSName;
    std::string m_MACAddress;
    DWORD m_LogonLevel = kSecurityNone;
};

DWORD ServerAddressOf(const std::string& interfaceAddress) {
    return StringToHostAddress(interfaceAddress);
}

}  // namespace

std::span<const SettingRow<DHCPServiceSettings>> DHCPServiceSettingRows() {
    return kDHCPRows;
}

CDHCPService::CDHCPService() {
    InitService(kTypeId, kDefaultPort, texts::kDHCPServiceName);
    m_BindingOption = kBindSpecific;
    m_SpecificBinding.clear();
    m_Database.SetServiceName(m_Name);
    // The handler captures `this`, so it must not run once the service is being taken apart.
    OnThreadMessage(WM_SOCKET_READ, [this](WPARAM wParam, LPARAM lParam) { OnReceive(wParam, lParam); });
}

CDHCPService::~CDHCPService() {
    try {
        // Shutdown has to happen here, while the database and the message buffer still exist; both
        // are destroyed before the base destructor runs. An exception leaving a destructor would
        // end the process, hence the catch-all.
        ShutDown();
    } catch (...) {
    }
}

bool CDHCPService::IsInterfaceAcceptable(const CInterface& iface) {
    return CUDPService::IsInterfaceAcceptable(iface) && iface.m_InterfaceType == CInterface::kAddress &&
           iface.m_IsAdapterAddress != 0;
}

void CDHCPService::ValidateBindings() {
    // AutoBind runs first so that the base validates the bindings it leaves.
    if (m_BindingOption == kBindAll) {
        AutoBind();
    }
    CUDPService::ValidateBindings();
    if (m_AllowAllocatePublicIPs != 0) {
        return;
    }
    // Judged after the base's validation, which may have changed the bindings. One private address
    // is enough: a private and a public binding together give no warning.
    bool privateBound = false;
    if (m_BindingOption == kBindSpecific) {
        privateBound = IsPrivateAddress(StringToHostAddress(m_SpecificBinding));
    } else if (m_BindingOption == kBindPerInterface) {
        // The map's keys are the address texts, and the lock keeps the map still while they are
        // read.
        std::lock_guard lock(m_Bindings);
        for (const auto& [name, element] : m_Bindings.GetElements()) {
            privateBound = privateBound || IsPrivateAddress(StringToHostAddress(name));
        }
    }
    // This only warns. The service still runs, and Admits turns away requests from public networks
    // one by one.
    if (!privateBound) {
        Log(kLogError, "%s", texts::kDHCPNoPrivateBinding);
        Log(kLogDebug, "%s", texts::kDHCPNoPrivateBinding);
    }
}

void CDHCPService::Start() {
    // The base goes first because the broadcast option is set on the sockets it opens.
    CUDPService::Start();
    if (m_Enabled == 0) {
        return;
    }
    try {
        // These two options use the single listen socket; otherwise each binding has its own.
        // Broadcasting must be enabled because a client without a relay is answered at the
        // broadcast address, and a socket refuses such a send without the option.
        if (m_BindingOption == kBindAll || m_BindingOption == kBindSpecific) {
            if (m_ListenSocket.GetSocket() != INVALID_SOCKET) {
                m_ListenSocket.SetBroadcast(true);
            }
            return;
        }
        std::lock_guard lock(m_Bindings);
        for (auto& [name, element] : m_Bindings.GetElements()) {
            auto& binding = static_cast<CBinding&>(*element);
            if (binding.m_Socket.GetSocket() != INVALID_SOCKET) {
                binding.m_Socket.SetBroadcast(true);
            }
        }
    } catch (const X1SocketException&) {
        // A socket without broadcasts still hears its clients; its replies to them fail and are lost.
    }
}

bool CDHCPService::SetName(const std::string& name) {
    if (!CUDPService::SetName(name)) {
        return false;
    }
    // Passing m_Name instead of the argument gives the database exactly what the base stored. A
    // refused name leaves both unchanged.
    m_Database.SetServiceName(m_Name);
    return true;
}

void CDHCPService::Serialize(CArchive& ar) {
    CUDPService::Serialize(ar);
    // The archive has the database before the service's own setting, unlike Save, which writes the
    // setting first. The order here is part of the archive form.
    m_Database.Serialize(ar);
    SerializeSettings<DHCPServiceSettings>(ar, *this, DHCPServiceSettingRows());
    // Only loading can change the name, and the base has read it by now.
    if (!ar.IsStoring()) {
        m_Database.SetServiceName(m_Name);
    }
}

void CDHCPService::Save(const std::string& keyPath) {
    CUDPService::Save(keyPath);
    SaveSettings<DHCPServiceSettings>(keyPath.c_str(), *this, DHCPServiceSettingRows());
    m_Database.SaveToRegistry(CDHCPDatabase::RegistryKey(keyPath));
}

void CDHCPService::Load(const std::string& keyPath) {
    CUDPService::Load(keyPath);
    LoadSettings<DHCPServiceSettings>(keyPath.c_str(), *this, DHCPServiceSettingRows());
    m_Database.LoadFromRegistry(CDHCPDatabase::RegistryKey(keyPath));
    // Comes after the base's load, which may have replaced the name, and after the database's own
    // load.
    m_Database.SetServiceName(m_Name);
}

// ---- Requests ----

void CDHCPService::OnReceive(WPARAM wParam, LPARAM) {
    try {
        // A message whose handle belongs to none of the listening sockets finds null here and is
        // dropped.
        if (X1Socket* socket = FindListenSocket(static_cast<SOCKET>(wParam))) {
            ServeDatagram(*socket);
        }
    } catch (const X1SocketException&) {
        // A socket failure costs the one request; the service goes on.
    }
}

void CDHCPService::ServeDatagram(X1Socket& socket) {
    Exchange exchange;
    exchange.m_Socket = &socket;
    WORD senderPort = 0;
    const int received = socket.ReceiveFrom(m_MessageBuffer.data(), static_cast<int>(m_MessageBuffer.size()),
                                            exchange.m_SenderAddress, senderPort);
    // A negative result must not reach the cast: -1 would become the largest size_t. Zero makes
    // the parser reject the datagram as too short.
    m_MessageLength = received > 0 ? static_cast<std::size_t>(received) : 0;
    auto request = ParseDHCPRequest(m_MessageBuffer.data(), m_MessageLength);
    if (!request) {
        return;  // no request: a reply, or too short
    }
    exchange.m_Request = std::move(*request);
    // The local address of the receiving socket stands for this server from here on: it is
    // compared with the client's server identifier and sent in replies.
    exchange.m_InterfaceAddress = socket.GetLocalAddress();
    const bool relayed = exchange.m_Request.m_RelayAddress != kNoAddress;
    exchange.m_ReplyHost = relayed ? exchange.m_Request.m_RelayAddress : kBroadcastHost;
    exchange.m_ReplyPort = relayed ? kRelayPort : kClientPort;
    // The packet works on the same buffer as the request, so the handlers take what the client
    // asked from m_Request, filled above, and not from the raw bytes.
    CDHCPPacket packet(m_MessageBuffer, m_MessageLength);
    if (!Admits(exchange, packet)) {
        return;
    }
    // DECLINE and RELEASE get no packet because they are not answered; other message types are
    // ignored.
    switch (exchange.m_Request.m_MessageType) {
        case kDHCPDiscover:
            OnDiscover(exchange, packet);
            break;
        case kDHCPRequest:
            OnRequest(exchange, packet);
            break;
        case kDHCPDecline:
            OnDecline(exchange);
            break;
        case kDHCPRelease:
            OnRelease(exchange);
            break;
        default:
            break;
    }
}

void CDHCPService::LogRefusal(const char* format, const std::string& hostName) {
    Log(kLogRefusal, format, hostName.c_str());
    Log(kLogDebug, format, hostName.c_str());
}

bool CDHCPService::Admits(Exchange& exchange, CDHCPPacket& packet) {
    const DHCPRequestFields& request = exchange.m_Request;
    // A relayed client sits on the relay's network, so the relay's address is tested instead of
    // that of the interface the datagram arrived on.
    const std::string& network =
        request.m_RelayAddress != kNoAddress ? request.m_RelayAddress : exchange.m_InterfaceAddress;
    // A client on a public network gets no answer at all, not even to a REQUEST; the refusal is
    // only logged.
    if (m_AllowAllocatePublicIPs == 0 && !IsPrivateAddress(StringToHostAddress(network))) {
        LogRefusal(texts::kDHCPPublicDenied, request.m_HostName);
        return false;
    }
    if (!IsAllowedByRule(request)) {
        LogRefusal(texts::kDHCPRuleDenied, request.m_HostName);
        // Only a REQUEST can be answered with a NAK. A refused DISCOVER is met with silence, which
        // the client takes as no offer from this server.
        if (request.m_MessageType == kDHCPRequest) {
            SendNak(exchange, packet);
        }
        return false;
    }
    return true;
}

bool CDHCPService::IsAllowedByRule(const DHCPRequestFields& request) {
    // Each request gets a fresh session, so a level set during one test can't carry over to the
    // next client.
    DHCPAccessSession session(request.m_HostName, request.m_HardwareAddress);
    return m_AccessRights.IsAllowed(session, RightsCheckStage::BeforeRequest);
}

DHCPOfferRequest CDHCPService::OfferRequest(const Exchange& exchange) const {
    DHCPOfferRequest offer;
    offer.m_InterfaceAddress = exchange.m_InterfaceAddress;
    offer.m_WantedAddress = exchange.m_Request.WantedAddress();
    offer.m_HostName = exchange.m_Request.m_HostName;
    offer.m_HardwareAddress = exchange.m_Request.m_HardwareAddress;
    offer.m_RelayAddress = exchange.m_Request.m_RelayAddress;
    offer.m_SenderAddress = exchange.m_SenderAddress;
    return offer;
}

void CDHCPService::OnDiscover(Exchange& exchange, CDHCPPacket& packet) {
    const DHCPRequestFields& request = exchange.m_Request;
    Log(kLogDebug, texts::kDHCPGettingOffer, exchange.m_InterfaceAddress.c_str(),
        request.WantedAddress().c_str(), request.m_HostName.c_str(), request.m_HardwareAddress.c_str(),
        request.m_RelayAddress.c_str());
    // The database decides alone here, without a look at the client's present lease first. A null
    // result sends nothing, which leaves the client free to take another server's offer.
    const LeaseRef lease = m_Database.MakeOffer(OfferRequest(exchange));
    if (!lease) {
        Log(kLogDebug, texts::kDHCPNoOfferForClient, request.m_HostName.c_str());
        return;
    }
    SendReply(exchange, packet, lease, kDHCPOffer);
}

void CDHCPService::OnRequest(Exchange& exchange, CDHCPPacket& packet) {
    const DHCPRequestFields& request = exchange.m_Request;
    // A client answering an offer names the chosen server; one that renews or restarts sends no
    // identifier, so an empty one passes. The comparison is by text, and a different server means
    // that the lease held for this client is given up without a reply.
    if (!request.m_ServerIdentifier.empty() && request.m_ServerIdentifier != exchange.m_InterfaceAddress) {
        // The client has chosen another server.
        m_Database.DropClientLease(request.m_HostName, request.m_HardwareAddress);
        return;
    }
    packet.ClearOptions();
    packet.SetOp(kBootReply);
    EngineContext& engine = TheEngineContext();
    // A client unknown to the lease table gets a new offer, while a known one has its lease
    // checked against today's configuration. Both paths lead to the address comparison below.
    LeaseRef lease = ClientLease(exchange);
    if (!lease) {
        lease = m_Database.MakeOffer(OfferRequest(exchange));
        if (!lease) {
            Log(kLogDebug, texts::kDHCPNoOffer, request.m_HostName.c_str());
            SendNak(exchange, packet);
            return;
        }
    } else if (!ConfirmHeldLease(exchange, lease)) {
        SendNak(exchange, packet);
        return;
    }
    // The client may only have the address its lease names. If the lease is for an address ending
    // in 20 and the client asks for 21, it gets a NAK and starts over; the lease itself stays in
    // the table.
    if (request.WantedAddress() != lease->m_IPAddress) {
        Log(kLogDebug, texts::kDHCPWrongAddress, request.m_HostName.c_str(), request.WantedAddress().c_str());
        SendNak(exchange, packet);
        return;
    }
    const std::string mac = request.m_HardwareAddress;
    const std::string host = request.m_HostName;
    // The order matters: the lease is bound, then renamed, then saved, and only then acknowledged.
    // The client thus learns of its lease after the registry write has returned, and SendReply
    // reads the bound state.
    engine.ChangeLease(lease, [&mac, &host](CDHCPLease& bound) { bound.Bind(mac, host); });
    engine.RenameLease(lease, host);
    engine.LeaseSnapshot(*lease).SaveToRegistry(CDHCPLease::RegistryKey(lease->m_IPAddress));
    SendReply(exchange, packet, lease, kDHCPAck);
}

bool CDHCPService::ConfirmHeldLease(const Exchange& exchange, const LeaseRef& lease) {
    const DHCPRequestFields& request = exchange.m_Request;
    EngineContext& engine = TheEngineContext();
    const CDHCPLease held = engine.LeaseSnapshot(*lease);
    // Held to the end of the method, because `scope` below points into the database's map. The
    // reservations' lock is taken inside it; other code taking both must keep this order to avoid
    // a deadlock.
    std::lock_guard scopes(m_Database.Scopes());
    bool reserved = false;
    {
        // The reservation pointer is used only inside this block; just the flag `reserved`
        // outlives the lock.
        std::lock_guard reservations(m_Database.Reservations());
        const CDHCPReservation* reservation =
            m_Database.FindReservationForClient(request.m_HostName, request.m_HardwareAddress);
        reserved = reservation != nullptr;
        // A reserved client must ask for its reserved address. Deleting the old lease clears the
        // way for an offer that follows the reservation. If the client does ask for the reserved
        // address but holds a lease on another, this test passes and the comparison in OnRequest
        // refuses it.
        if (reservation != nullptr && reservation->m_IPAddress != request.WantedAddress()) {
            Log(kLogDebug, texts::kDHCPReservationMismatch, request.m_HostName.c_str());
            engine.DeleteLease(held.m_IPAddress);
            return false;
        }
    }
    // The scope may have been removed since the lease was made, so the lease's ScopeID can lead
    // nowhere.
    const CDHCPScope* scope = m_Database.FindScope(held.m_ScopeID);
    if (scope == nullptr) {
        Log(kLogDebug, texts::kDHCPScopeGone, request.m_HostName.c_str());
        engine.DeleteLease(held.m_IPAddress);
        return false;
    }
    // The range or the exclusions may have changed since the address was handed out; a lease that
    // no longer fits is deleted, not renewed.
    if (!scope->IsAvailable(StringToHostAddress(held.m_IPAddress))) {
        Log(kLogDebug, texts::kDHCPScopeUnavailable, held.m_IPAddress.c_str());
        engine.DeleteLease(held.m_IPAddress);
        return false;
    }
    // Without a reservation, a renewal takes over the scope's present duration, so a changed
    // setting reaches clients as they renew. A reserved client's lease keeps the duration it has.
    if (!reserved) {
        const DWORD duration = scope->m_LeaseDuration;
        engine.ChangeLease(lease,
                           [duration](CDHCPLease& confirmed) { confirmed.m_LeaseDuration = duration; });
    }
    return true;
}

LeaseRef CDHCPService::ClientLease(const Exchange& exchange) const {
    return TheEngineContext().FindLeaseByKeys(exchange.m_Request.m_HostName,
                                              exchange.m_Request.m_HardwareAddress);
}

void CDHCPService::OnDecline(const Exchange& exchange) {
    // The lease is found by the client's host name and hardware address, not by an address in the
    // message. A client without a lease changes nothing.
    if (const LeaseRef lease = ClientLease(exchange)) {
        Log(kLogError, texts::kDHCPDeclined, lease->m_IPAddress.c_str());
        TheEngineContext().DeleteLease(lease->m_IPAddress);
    }
}

void CDHCPService::OnRelease(const Exchange& exchange) {
    if (const LeaseRef lease = ClientLease(exchange)) {
        EngineContext& engine = TheEngineContext();
        // Unlike a declined lease, a released one stays in the table, and its new state is saved
        // so that the registry agrees with the engine.
        engine.ChangeLease(lease, [](CDHCPLease& released) { released.Release(); });
        engine.LeaseSnapshot(*lease).SaveToRegistry(CDHCPLease::RegistryKey(lease->m_IPAddress));
    }
}

// ---- Replies ----

void CDHCPService::SendReply(Exchange& exchange, CDHCPPacket& packet, const LeaseRef& lease, BYTE type) {
    // Taken after the handlers have changed the lease, so address, duration and scope all come
    // from one current state.
    const CDHCPLease held = TheEngineContext().LeaseSnapshot(*lease);
    const DWORD server = ServerAddressOf(exchange.m_InterfaceAddress);
    // The buffer still carries the client's own options, which must not go back in the reply.
    packet.ClearOptions();
    packet.SetOp(kBootReply);
    packet.SetAddressField(exchange.m_InterfaceAddress, CDHCPPacket::kServerAddress);
    packet.SetAddressField(held.m_IPAddress, CDHCPPacket::kYourAddress);
    packet.AddOption(kDHCPMessageType, 1, &type);
    packet.AddDwordOption(kDHCPServerIdentifier, server);
    packet.AddDwordOption(kDHCPLeaseTime, held.m_LeaseDuration);
    {
        // The configured options are borrowed while `options` holds the configuration's locks.
        CDHCPClientOptions options;
        m_Database.BuildClientOptions(options, held);
        // The scope is read inside this block, while `options` still holds the locks. If the scope
        // is gone, the reply goes out without a subnet mask from it.
        if (const CDHCPScope* scope = m_Database.FindScope(held.m_ScopeID)) {
            packet.AddDwordOption(kDHCPSubnetMask, scope->m_NetMask);
        }
        // The options the client asked for are offered to the packet first, in the client's order;
        // the second loop then goes through the whole configured set.
        for (const BYTE code : exchange.m_Request.m_ParameterRequestList) {
            packet.AddOptionObject(options.Find(code));
        }
        for (const CDHCPOption* option : options.GetOptions()) {
            packet.AddOptionObject(option);
        }
    }
    // A relayed client gets the relay as its router, since that is the address on its own network.
    // Others get this server, but only from three interfaces up: with two, no router option is
    // added here.
    if (m_Database.AllowsAutoRouter()) {
        const std::string& relay = exchange.m_Request.m_RelayAddress;
        if (relay != kNoAddress) {
            packet.AddDwordOption(kDHCPRouter, StringToHostAddress(relay));
        } else if (TheEngineContext().GetInterfaceTable().size() >= kRoutingInterfaceCount) {
            // The NAT driver is not part of this gateway: only the interface count makes it a router.
            packet.AddDwordOption(kDHCPRouter, server);
        }
    }
    // The server names itself, by the address of the interface that heard the client, as the DNS
    // server.
    if (m_Database.AllowsAutoDNS()) {
        packet.AddDwordOption(kDHCPDomainServer, server);
    }
    const char* line = type == kDHCPOffer ? texts::kDHCPOffering : texts::kDHCPBinding;
    Log(kLogDebug, line, held.m_ComputerName.c_str(), held.m_IPAddress.c_str());
    Send(exchange, packet);
}

void CDHCPService::SendNak(Exchange& exchange, CDHCPPacket& packet) {
    // A NAK names no address and carries no configuration, so the request's options are cleared
    // and only the two below are added.
    packet.ClearOptions();
    packet.SetOp(kBootReply);
    const BYTE type = kDHCPNak;
    packet.AddOption(kDHCPMessageType, 1, &type);
    // RFC 2131 asks for the server identifier in a NAK too.
    packet.AddDwordOption(kDHCPServerIdentifier, ServerAddressOf(exchange.m_InterfaceAddress));
    Send(exchange, packet);
}

void CDHCPService::Send(Exchange& exchange, const CDHCPPacket& packet) {
    // The length comes from the packet, not from m_MessageLength, which is still that of the
    // request. A socket exception here ends in OnReceive: the reply is lost, but a lease already
    // bound and saved by OnRequest stays so.
    exchange.m_Socket->SendTo(m_MessageBuffer.data(), static_cast<int>(packet.ReplyLength()),
                              exchange.m_ReplyPort, exchange.m_ReplyHost.c_str());
}

}  // namespace kelvane

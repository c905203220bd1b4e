#pragma once
// CTCPMappingService: a TCP port mapping (type 1, port 0 until the administrator sets it). Every
// accepted connection becomes a CTCPMappingSession that joins it to the destination its rules choose;
// either leg may run over the enciphered link: the incoming one with the gateway as the link's server
// (the peer logs on), the outgoing one with the gateway as its client (logging on to the destination).
//
// Registry form: the TCP service's values, then the rules under "<key>\Mappings" (port_mapping.h),
// then "SpecifyUserForIncomingConnection", "EncryptConnectionsIn" (DWORDs), "UsernameIn",
// "PasswordIn", "EncryptConnectionsOut" (DWORD), "UsernameOut", "PasswordOut". Archive form: the TCP
// service's form, the rules, then the seven link settings in the same order. Both passwords are
// held in clear in memory and passed through ScrambleString in both forms; throws CArchiveException.
//
// Threads: the settings are written by the engine thread (load, administration) and copied into a
// session when its connection is accepted; the rules are shared with the sessions under their lock.

#include <memory>
#include <span>
#include <string>

#include "engine/tcp_service.h"
#include "proxies/port_mapping.h"

namespace kelvane {

// The seven link settings, as a new service has them.
struct TCPMappingLinkSettings {
    DWORD m_EncryptConnectionsIn = 0;
    // The incoming peer must log on as UsernameIn with PasswordIn rather than as any account.
    DWORD m_SpecifyUserForIncomingConnection = 0;
    std::string m_UsernameIn;
    std::string m_PasswordIn;
    DWORD m_EncryptConnectionsOut = 0;
    // The account under which the gateway logs on to the destination.
    std::string m_UsernameOut;
    std::string m_PasswordOut;

    bool operator==(const TCPMappingLinkSettings&) const = default;
};

std::span<const SettingRow<TCPMappingLinkSettings>> TCPMappingLinkSettingRows();

class CTCPMappingService : public CTCPService, public TCPMappingLinkSettings {
    KELVANE_DECLARE_DYNCREATE(CTCPMappingService)

  public:
    static constexpr DWORD kTypeId = 1;
    static constexpr DWORD kDefaultPort = 0;

    CTCPMappingService();

    void Serialize(CArchive& ar) override;
    void Save(const std::string& keyPath) override;
    void Load(const std::string& keyPath) override;
    // A CTCPMappingSession for `accepted` with the service's rules and a copy of the link settings.
    std::unique_ptr<CTCPSession> CreateSession(SOCKET accepted) override;
    bool GetServiceFlag() override { return false; }
    bool IsMappingService() override { return true; }

    CMappings& Rules() { return m_Rules; }

  private:
    CMappings m_Rules;
};

}  // namespace kelvane

#pragma once
// The plain settings of the service base and of the TCP service, each in one struct with one row
// table (see foundation/settings_table.h). A service holds its struct as a base, so that a setting
// reads as the service's own member; a session copies the struct by value.

#include <span>
#include <string>

#include "foundation/settings_table.h"
#include "platform/win_types.h"

namespace kelvane {

// Service log levels (bits of LogOptions) written by CService::Log.
inline constexpr DWORD kLogConfigChanged = 1;
inline constexpr DWORD kLogServiceInfo = 64;
inline constexpr DWORD kLogError = 128;
inline constexpr DWORD kLogDebug = 512;
inline constexpr DWORD kDefaultLogOptions = 219;

// The values a new service starts with; Load defaults some of them differently (see the table).
struct ServiceSettings {
    std::string m_Name;
    std::string m_Description;
    DWORD m_PortNumber = 0;
    DWORD m_Enabled = 1;
    DWORD m_TimeOutSessions = 1;
    DWORD m_SessionTimeout = 60;
    DWORD m_NonProxyRequestAction = 0;
    std::string m_NonProxyRequestHost;
    DWORD m_NonProxyRequestPort = 0;
    DWORD m_LoggingEnabled = 1;
    DWORD m_LogOptions = kDefaultLogOptions;
    DWORD m_RestartRequired = 0;
    DWORD m_LimitSessions = 0;
    DWORD m_SessionLimit = 5;
    DWORD m_BindingOption = 0;
    std::string m_SpecificBinding;
    DWORD m_ReuseAddr = 0;
    DWORD m_InterfaceMethod = 0;
};

// The archive position that the running state takes between Enabled and TimeOutSessions.
inline constexpr int kServiceStateArchivePosition = 4;

std::span<const SettingRow<ServiceSettings>> ServiceSettingRows();

// How two-ended sessions reach their servers.
struct TCPServiceSettings {
    DWORD m_ConnectMethod = 0;
    std::string m_ProxyServer;
    DWORD m_ProxyPort = 0;
    // The user identification for an upstream SOCKS 4 server.
    std::string m_SOCKS4Password;
    DWORD m_BypassProxyOnLocal = 0;
};

std::span<const SettingRow<TCPServiceSettings>> TCPServiceSettingRows();

}  // namespace kelvane

/*
 * Two constant tables tie each plain setting to its struct member, its registry value name, its
 * default and its archive position. CService::Save and CService::Load pass the service table to
 * the generic SaveSettings and LoadSettings, so the registry code names no single setting. The
 * accessors expose the tables as read-only spans.
 */
#include "engine/service_settings.h"

#include <array>

namespace kelvane {

namespace {

using S = ServiceSettings;
using T = TCPServiceSettings;

// Defaults here can differ from the struct's initial values: SessionTimeout becomes 180 when a
// load finds no value, while a new service starts with 60.
const std::array kServiceRows{
    TextSetting<S>("Name", &S::m_Name, "", 0),
    TextSetting<S>("Description", &S::m_Description, "", 1),
    DwordSetting<S>("PortNumber", &S::m_PortNumber, 0, 2),
    DwordSetting<S>("Enabled", &S::m_Enabled, 1, 3),
    // Position 4 is the running state.
    DwordSetting<S>("TimeOutSessions", &S::m_TimeOutSessions, 1, 5),
    DwordSetting<S>("SessionTimeout", &S::m_SessionTimeout, 180, 6),
    DwordSetting<S>("NonProxyRequestAction", &S::m_NonProxyRequestAction, 0, 7),
    TextSetting<S>("NonProxyRequestHost", &S::m_NonProxyRequestHost, "", 8),
    DwordSettingDefaultingTo<S>("NonProxyRequestPort", &S::m_NonProxyRequestPort, &S::m_PortNumber, 9),
    DwordSetting<S>("LoggingEnabled", &S::m_LoggingEnabled, 1, 10),
    DwordSetting<S>("LogOptions", &S::m_LogOptions, kDefaultLogOptions, 11),
    DwordSetting<S>(nullptr, &S::m_RestartRequired, 0, 12),
    DwordSetting<S>("LimitSessions", &S::m_LimitSessions, 0, 13),
    DwordSetting<S>("SessionLimit", &S::m_SessionLimit, 0, 14),
    DwordSetting<S>("BindingOption", &S::m_BindingOption, 0, 15),
    TextSetting<S>("SpecificBinding", &S::m_SpecificBinding, "", 16),
    DwordSetting<S>("ReuseAddr", &S::m_ReuseAddr, 0, 17),
    DwordSetting<S>("InterfaceMethod", &S::m_InterfaceMethod, 0, 18),
};

// Positions start again at 0, separate from the 0 to 18 of the service rows.
const std::array kTCPRows{
    DwordSetting<T>("ConnectMethod", &T::m_ConnectMethod, 0, 0),
    TextSetting<T>("ProxyServer", &T::m_ProxyServer, "", 1),
    DwordSetting<T>("ProxyPort", &T::m_ProxyPort, 0, 2),
    TextSetting<T>("SOCKS4Password", &T::m_SOCKS4Password, "", 3),
    DwordSetting<T>("BypassProxyOnLocal", &T::m_BypassProxyOnLocal, 0, 4),
};

}  // namespace

// The span points into a static array, so callers may keep it.
std::span<const SettingRow<ServiceSettings>> ServiceSettingRows() {
    return kServiceRows;
}

std::span<const SettingRow<TCPServiceSettings>> TCPServiceSettingRows() {
    return kTCPRows;
}

}  // namespace kelvane

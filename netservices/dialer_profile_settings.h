#pragma once
// The settings of a dial-up profile, with the rows that its registry and archive forms walk.

#include <string>

#include "platform/win_types.h"

namespace kelvane {

struct DialerProfileSettings {
    DWORD m_AutoConnect = 0;
    DWORD m_AutoDisconnect = 1;
    DWORD m_DisconnectAfter = 180;
    std::string m_ProfileName;
    std::string m_Username;
    // In clear in memory; stored encoded, archived scrambled.
    std::string m_Password;
    std::string m_Domain;
    DWORD m_Retries = 3;
};

}  // namespace kelvane

#pragma once
// The consumer options: four switches that the administration client shows on one page. The engine
// holds them (CKelvaneEngine, reached through EngineContext::GetConsumerOptions); the administration
// side's CConsumerAdvOpt gives them their registry and archive forms. The engine's configuration load
// and save leave them alone: a started engine has the values below until request 171 changes them.
//
// EnableDebugLogging sends the lines of every service log, the dialer log and the scheduler log to
// "Debug.log" instead. EnableDHCP and EnableDNS say whether the DHCP and DNS services run, EnableWRP
// whether the Winsock redirector does; only request 171 acts on them.

#include "platform/win_types.h"

namespace kelvane {

struct ConsumerOptions {
    DWORD m_EnableDebugLogging = 0;
    DWORD m_EnableDHCP = 1;
    DWORD m_EnableDNS = 1;
    DWORD m_EnableWRP = 1;
};

}  // namespace kelvane

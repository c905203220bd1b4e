#pragma once
// HistoryRecord: what the history table keeps of one finished session. It travels through the log
// writer's queue (item type 1) to the history sink, which writes it as one row.

#include <string>

#include "foundation/queue_item.h"
#include "platform/win_types.h"

namespace kelvane {

class HistoryRecord : public CQueueItem {
  public:
    HistoryRecord() : CQueueItem(kQueueItemHistoryRecord) {}

    std::string m_ComputerName;     // COMPNAME: the machine's display name, empty without a machine
    std::string m_ClientLoginName;  // USERNAME
    std::string m_GatewayUserName;  // KVUSERNAME
    std::string m_ClientAddress;    // IP_NUMBER
    std::string m_ApplicationName;  // APPNAME
    DWORD m_Kind = 0;               // TYPE
    std::string m_Description;      // DESC
    DWORD m_StartTime = 0;          // STARTTIME, seconds since 1970
    DWORD m_Duration = 0;           // DURATION, seconds
    DWORD m_BytesIn = 0;            // BYTESIN: bytes sent to the client
    DWORD m_BytesOut = 0;           // BYTESOUT: bytes received from the client
};

}  // namespace kelvane

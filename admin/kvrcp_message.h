#pragma once
// CKVRCPMessage: one remote-control message: a 16-bit code and three texts. Requests, replies,
// notifications and engine events are all such messages. It is a queue item (type 2), so that other
// threads can queue it on an administration session's thread message queue.
//
// Archive form (a frame carries it without a class tag): Code as 16 bits little-endian, then String1,
// String2 and String3 in the archive's string form. Throws CArchiveException.

#include <string>

#include "foundation/object.h"
#include "foundation/queue_item.h"
#include "platform/win_types.h"

namespace kelvane {

inline constexpr int kQueueItemRemoteControlMessage = 2;

// Reply codes.
inline constexpr WORD kReplyAccepted = 1;
inline constexpr WORD kReplyRefused = 2;
inline constexpr WORD kReplyDone = 3;
inline constexpr WORD kReplyFailed = 4;

// Notification and request codes that the session itself names.
inline constexpr WORD kNotifyLoggedIn = 5;
inline constexpr WORD kNotifyKeepAlive = 6;
inline constexpr WORD kRequestSystemInfo = 10;
inline constexpr WORD kRequestSaveConfiguration = 12;
inline constexpr WORD kRequestReloadConfiguration = 13;
inline constexpr WORD kRequestSendAccounts = 20;
inline constexpr WORD kRequestUploadAccounts = 21;
inline constexpr WORD kRequestAddUser = 22;
inline constexpr WORD kRequestDeleteUser = 23;
inline constexpr WORD kRequestModifyUser = 24;
inline constexpr WORD kRequestAddGroup = 25;
inline constexpr WORD kRequestDeleteGroup = 26;
inline constexpr WORD kRequestModifyGroup = 27;
inline constexpr WORD kRequestSendServices = 30;
inline constexpr WORD kRequestUploadServices = 31;
inline constexpr WORD kRequestAddService = 32;
inline constexpr WORD kRequestDeleteService = 33;
inline constexpr WORD kRequestModifyService = 34;
inline constexpr WORD kRequestStartStopService = 35;
inline constexpr WORD kRequestSendRights = 40;
inline constexpr WORD kRequestUploadRights = 41;
inline constexpr WORD kRequestModifyRights = 42;
inline constexpr WORD kRequestSendAssumptions = 50;
inline constexpr WORD kRequestModifyAssumptions = 51;
inline constexpr WORD kRequestSendDialer = 60;
inline constexpr WORD kRequestUploadDialer = 61;
inline constexpr WORD kRequestModifyDialer = 62;
inline constexpr WORD kRequestDialOrHangUp = 63;
inline constexpr WORD kRequestActivity = 70;
inline constexpr WORD kNotifyServiceState = 35;
inline constexpr WORD kNotifyMachineAdded = 71;
inline constexpr WORD kNotifyMachineChanged = 72;
inline constexpr WORD kRequestEndMachine = 73;
inline constexpr WORD kNotifySessionAdded = 74;
inline constexpr WORD kNotifySessionChanged = 75;
inline constexpr WORD kRequestEndSession = 76;
inline constexpr WORD kNotifyAdministrator = 90;
inline constexpr WORD kRequestSendMessage = 91;
inline constexpr WORD kRequestNotifyMachine = 100;
inline constexpr WORD kNotifyOtherClient = 101;
inline constexpr WORD kRequestChangePassword = 120;
inline constexpr WORD kRequestSendCache = 130;
inline constexpr WORD kRequestUpdateCache = 131;
inline constexpr WORD kRequestPurgeCache = 132;
inline constexpr WORD kRequestRemoveCacheEntry = 133;
inline constexpr WORD kRequestRebuildCacheIndex = 134;
inline constexpr WORD kRequestShutdown = 140;
inline constexpr WORD kRequestSendScheduler = 150;
inline constexpr WORD kRequestUpdateScheduler = 151;
inline constexpr WORD kRequestRunScheduleEvent = 152;
inline constexpr WORD kRequestSendHistorySettings = 160;
inline constexpr WORD kRequestUpdateHistorySettings = 161;
inline constexpr WORD kRequestSendConsumerOptions = 170;
inline constexpr WORD kRequestUpdateConsumerOptions = 171;

class CKVRCPMessage : public CQueueItem, public CObject {
    KELVANE_DECLARE_DYNCREATE(CKVRCPMessage)

  public:
    CKVRCPMessage() : CQueueItem(kQueueItemRemoteControlMessage) {}
    CKVRCPMessage(WORD code, std::string s1, std::string s2, std::string s3)
        : CQueueItem(kQueueItemRemoteControlMessage),
          m_Code(code),
          m_String1(std::move(s1)),
          m_String2(std::move(s2)),
          m_String3(std::move(s3)) {}

    void Serialize(CArchive& ar) override;

    WORD m_Code = 0;
    std::string m_String1;
    std::string m_String2;
    std::string m_String3;
};

}  // namespace kelvane

#pragma once
// The remote control's own words: its log lines, the texts of its replies and notifications, its
// failure texts and its service's names, word for word.

#include "platform/win_types.h"

namespace kelvane::admin_texts {

// The service.
inline constexpr const char* kServiceName = "Remote Control Service";
inline constexpr DWORD kServiceTypeId = 0;
inline constexpr DWORD kServicePort = 808;
inline constexpr const char* kLoopbackBinding = "127.0.0.1";
inline constexpr const char* kAdministrator = "Administrator";

// The session.
inline constexpr const char* kLoginDescription = "Kelvane Remote Control Login";
inline constexpr const char* kRequestDescription = "Kelvane Login: %s";
// After the text of a start or stop request whose service did not end in the state asked for.
inline constexpr const char* kFailedSuffix = " - Failed";

// Reply texts.
inline constexpr const char* kInternalServerError = "Internal server error";

// Notification texts (code 90).
inline constexpr const char* kAccessDeniedCaption = "Access Denied";
inline constexpr const char* kAccessDeniedText = "You are not allowed to log in";
inline constexpr const char* kPasswordChangeDeniedCaption = "Password change denied";
inline constexpr const char* kPasswordChangeDeniedText =
    "You do not have permission to\nchange your password";
inline constexpr const char* kInvalidPasswordCaption = "Invalid Password";
inline constexpr const char* kInvalidPasswordText = "You have specified an invalid old password";

// Failures of a frame read, thrown with error number 0.
inline constexpr const char* kCommunicationsFailure = "Communications Failure";
inline constexpr const char* kMemoryAllocationError = "Memory Allocation Error";
inline constexpr const char* kPayloadFailure = "Communications Failure - pad payload length";

// Service log lines.
inline constexpr const char* kAccessDeniedLine = "User %s cannot log in - Access denied";
inline constexpr const char* kNoSuchUserLine = "User cannot log in - no such user";
inline constexpr const char* kInitSocketFailure =
    "Caught socket exception in CRemoteControlSession::InitInstance() %s - terminating";
inline constexpr const char* kInitUnknownFailure =
    "Caught unknown exception in CRemoteControlSession::InitInstance() - terminating";
inline constexpr const char* kReadSocketFailure =
    "Caught socket exception in CRemoteControlSession::OnRead() %s - terminating";
inline constexpr const char* kReadUnknownFailure =
    "Caught unknown exception in CRemoteControlSession::OnRead() - terminating";
inline constexpr const char* kInternalErrorLine = "Internal server error - ignoring";
inline constexpr const char* kReceiveObjectFrameworkFailure =
    "Caught CException in CRemoteControlSession::ReceiveObject() - ignoring";
inline constexpr const char* kReceiveObjectUnknownFailure =
    "Caught unknown exception in CRemoteControlSession::ReceiveObject() - ignoring";
inline constexpr const char* kReceiveUnknownFrameworkFailure = "Caught exception in ReceiveUnknownObject\n";
inline constexpr const char* kReceiveUnknownUnknownFailure =
    "Caught unknown exception in ReceiveUnknownObject";
inline constexpr const char* kSendSocketFailure =
    "Caught SocketException in CRemoteControlSession::SendObject() - terminating";
inline constexpr const char* kSendFrameworkFailure =
    "Caught CException in CRemoteControlSession::SendObject() - ignoring";
inline constexpr const char* kSendUnknownFailure =
    "Caught unknown exception in CRemoteControlSession::SendObject() - ignoring";
inline constexpr const char* kOutgoingFailure =
    "Caught unknown exception in CRemoteControlSession::ProcessOutgoingMessage() - terminating";

// The history table.
inline constexpr const char* kHistoryKey = "HistoryDB";
inline constexpr const char* kHistoryEnabledValue = "Enabled";
inline constexpr const char* kHistoryMaxSizeValue = "MaxSize";
inline constexpr const char* kHistoryMaxDaysValue = "MaxDays";
inline constexpr const char* kHistoryPathValue = "Path";
inline constexpr const char* kHistoryFileName = "history.dbf";
inline constexpr const char* kHistoryIndexFileName = "history.kix";
inline constexpr const char* kHistoryTag = "ID";
inline constexpr const char* kHistoryNotOpened = "The history table %s cannot be used: %s";
inline constexpr const char* kHistoryColumnMissing = "the column %s is missing";


}  // namespace kelvane::admin_texts

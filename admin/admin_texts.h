/*
 * Holds strings and two numbers as compile-time constants, with one definition shared by all the
 * sources that include them. Three kinds stand side by side: finished texts, printf-style
 * patterns, and the names under which settings and files are stored. A pattern binds its callers,
 * since the arguments must agree with the placeholders in number, order and type. A stored name
 * binds existing data: once it is changed, what was saved under the old spelling is no longer
 * found.
 */
#pragma once
// The remote control's own words: its log lines, the texts of its replies and notifications, its
// failure texts and its service's names, word for word.

#include "platform/win_types.h"

namespace kelvane::admin_texts {

// The service.
inline constexpr const char* kServiceName = "Remote Control Service";
inline constexpr DWORD kServiceTypeId = 0;
inline constexpr DWORD kServicePort = 808;
// A listener bound to this address is reached from the same machine and not from the network.
inline constexpr const char* kLoopbackBinding = "127.0.0.1";
inline constexpr const char* kAdministrator = "Administrator";

// The consumer options' key and values.
inline constexpr const char* kConsumerOptionsKey = "ConsumerOptions";
// These four names serve both the load and the save of CConsumerAdvOpt through one row table. A
// renamed value would look missing at the next load and come back as 0.
inline constexpr const char* kEnableDebugLoggingValue = "EnableDebugLogging";
inline constexpr const char* kEnableDHCPValue = "EnableDHCP";
inline constexpr const char* kEnableDNSValue = "EnableDNS";
inline constexpr const char* kEnableWRPValue = "EnableWRP";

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
// Takes no argument, unlike the line above, which needs the user's name.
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
// Counted in MiB: RecordsToTrim multiplies it by 1048576. A missing value loads as 10.
inline constexpr const char* kHistoryMaxSizeValue = "MaxSize";
// Counted in days of 86400 seconds back from the moment of the purge. A missing value loads as 7.
inline constexpr const char* kHistoryMaxDaysValue = "MaxDays";
inline constexpr const char* kHistoryPathValue = "Path";
// TablePath joins it to the folder with a slash. Under another name Open would find no table there
// and create an empty one, whose IDs start again from 1.
inline constexpr const char* kHistoryFileName = "history.dbf";
// Lies in the same folder as the table. When it cannot be opened, the index is built anew from the
// table's rows.
inline constexpr const char* kHistoryIndexFileName = "history.kix";
// Given both when the index is opened and when it is rebuilt; the two must agree, or a rebuilt
// index would not be found by its tag.
inline constexpr const char* kHistoryTag = "ID";
// The path comes first, then the reason; both are strings.
inline constexpr const char* kHistoryNotOpened = "The history table %s cannot be used: %s";
// The finished text becomes the reason in kHistoryNotOpened, as in "... cannot be used: the column
// DESC is missing".
inline constexpr const char* kHistoryColumnMissing = "the column %s is missing";


// ---- The scheduler ----
inline constexpr const char* kSchedulerKey = "Scheduler";
inline constexpr const char* kEventsSubkey = "Events";
// Ten digits with leading zeros: 42 becomes "0000000042". The largest 32-bit number, 4294967295,
// has ten digits too, so the keys are equally long and their text order is their number order.
inline constexpr const char* kEventKeyFormat = "%010u";
// The doubled backslash is one separator in the key: "0000000042" and 3 give "0000000042\Action3".
// The action's number is not padded, so as text Action10 sorts before Action2.
inline constexpr const char* kActionSubkeyFormat = "%s\\Action%u";
// The same word as in kActionSubkeyFormat; change both together, or keys written with the pattern
// no longer begin with this prefix.
inline constexpr const char* kActionPrefix = "Action";
inline constexpr const char* kLoggingEnabledValue = "LoggingEnabled";
inline constexpr const char* kLogOptionsValue = "LogOptions";
// An event's values.
inline constexpr const char* kEventIdValue = "ID";
inline constexpr const char* kDescriptionValue = "Description";
// Spelled like kHistoryEnabledValue without a clash, because the two lie below different keys.
inline constexpr const char* kEnabledValue = "Enabled";
inline constexpr const char* kEveryValue = "Every";
inline constexpr const char* kEveryWhatValue = "EveryWhat";
inline constexpr const char* kDayOfMonthValue = "DayOfMonth";
inline constexpr const char* kDayOfWeekValue = "DayOfWeek";
inline constexpr const char* kAtTimeValue = "AtTime";
// An action's values.
inline constexpr const char* kEventActionValue = "EventAction";
inline constexpr const char* kEventDataValue = "EventData";
inline constexpr const char* kBOOLDataValue = "BOOLData";

// The scheduler's log file, below "LogFileDirectory" of "Settings".
inline constexpr const char* kSchedulerLogName = "%s/Scheduler.%s.log";
// Its lines by level (the time, then the text).
inline constexpr const char* kSchedulerLineNormal = "%s\t%s\r\n";
inline constexpr const char* kSchedulerLineDebug = "%s\tDebug:\t%s\r\n";
// Takes the time alone, while the other three line patterns take the time and a text. The line end
// CR LF is part of all four, so the text passed in should not bring its own.
inline constexpr const char* kSchedulerLineConfig = "%s\tConfig changed\r\n";
inline constexpr const char* kSchedulerLineError = "%s\tError:\t%s\r\n";

// The scheduler's log texts.
inline constexpr const char* kSchedulerStarted = "Scheduler thread started";
inline constexpr const char* kSchedulerStopping = "Scheduler thread stopping";
inline constexpr const char* kEventProcessed = "Event processed: %s";
inline constexpr const char* kEventForced = "Event forced: %s";
inline constexpr const char* kOnTimerFailure = "Caught unknown exception in CScheduler::OnTimer() - ignoring";
inline constexpr const char* kSchedulerSerializeFailure = "Caught exception in CScheduler::Serialize";
inline constexpr const char* kTrashActionsFailure = "Caught exception in CScheduleEvent::TrashAllActions";
inline constexpr const char* kDoEventFailure = "Caught exception in CScheduleEvent::DoEvent";
// The placeholder is an unsigned number, not a string as in the event lines above.
inline constexpr const char* kDoActionFailure = "Caught exception in CScheduleEventAction::DoAction %u";
inline constexpr const char* kStopAllFailure = "Caught exception in DoAction KV_ACTION_SERVICE_STOPALL";
inline constexpr const char* kStartAllFailure = "Caught exception in DoAction KV_ACTION_SERVICE_STARTALL";
inline constexpr const char* kDialFailure = "Caught exception in DoAction KV_ACTION_DIALER_DIALPROFILE";
inline constexpr const char* kHangUpFailure = "Caught exception in DoAction KV_ACTION_DIALER_HANGUPPROFILE";
inline constexpr const char* kLogRollOverFailure = "Caught exception in DoAction KV_ACTION_LOGFILE_ROLLOVER";
inline constexpr const char* kAuditRollOverFailure = "Caught exception in DoAction KV_ACTION_AUDITFILES_ROLLOVER";
// Needs one string argument; the line for resetting all accounts has none.
inline constexpr const char* kResetFailure = "Caught exception in DoAction KV_ACTION_ACCOUNTS_RESET %s";
inline constexpr const char* kResetAllFailure = "Caught exception in DoAction KV_ACTION_ACCOUNTS_RESETALL";
// Lines of this system's own: the mends of the timer and the command action.
inline constexpr const char* kMinutesSkipped = "The clock moved on by %lld minutes; events of the missed minutes are skipped";
// The command line comes first, then the reason for the failure.
inline constexpr const char* kCommandFailed = "Cannot run the command line %s: %s";
inline constexpr const char* kNoTimer = "No minute timer (%s): timed events do not run";

// The accounts export.
inline constexpr const char* kExportHeader =
    "Timestamp\tUsername\tReal Name\tClient Send (b)\tClient Recv (b)\tServer Send (b)\tServer Recv (b)\tTime "
    "(s)\tOpening\tClosing\n";
// Ten fields for the ten header columns, in the same order; a column added to one must be added to
// the other and to the call in ExportAccounts. The five %u fields are the four traffic counters
// and the online time, each read as an unsigned int. The amounts are strings because
// FormatExportAmount has already rounded them, so -0.05 arrives as "-0.05".
inline constexpr const char* kExportRow = "%s\t%s\t%s\t%u\t%u\t%u\t%u\t%u\t%s\t%s\n";

}  // namespace kelvane::admin_texts

#pragma once
// The exact texts of the policy: the built-in accounts, registry value and subkey names of the
// accounts, locations, rights, recipients, time slices and filters, and the string-table ids of the
// time slices' descriptions.

#include "platform/win_types.h"

namespace kelvane::policy_texts {

// A time slice's values.
inline constexpr const char* kEveryValue = "Every";
inline constexpr const char* kCheckTimeValue = "CheckTime";
inline constexpr const char* kEveryWhatValue = "EveryWhat";
inline constexpr const char* kStartTimeValue = "StartTime";
inline constexpr const char* kEndTimeValue = "EndTime";

// A time filter's slices are saved under "<prefix><position>" and loaded by the first four letters.
inline constexpr const char* kInclusionPrefix = "Inclusion";
inline constexpr const char* kExclusionPrefix = "Exclusion";
inline constexpr const char* kInclusionMark = "Incl";
inline constexpr const char* kExclusionMark = "Excl";

// Descriptions of time slices (string table).
inline constexpr UINT kEveryDayText = 32081;            // "Every day"
inline constexpr UINT kEveryWeekdayText = 32082;        // "Every weekday"
inline constexpr UINT kEveryWeekendText = 32083;        // "Every weekend"
inline constexpr UINT kEveryDayListText = 32084;        // "Every /M/T/W/Th/F/S/Su/"
inline constexpr UINT kWeeklyTimesText = 32085;         // "from #time1%s# to #time2%s#"
inline constexpr UINT kAbsoluteTimesText = 32086;       // "From #time1%s# to #time2%s#"
inline constexpr const char* kStartTimeName = "time1";  // the named values of the two texts above
inline constexpr const char* kEndTimeName = "time2";

// Accounts: the built-in users and groups and their descriptions.
inline constexpr const char* kAdministrator = "Administrator";
inline constexpr const char* kGuest = "Guest";
inline constexpr const char* kAdministrators = "Administrators";
inline constexpr const char* kUsers = "Users";
inline constexpr const char* kAdministratorDescription = "Built in account for administering this server";
inline constexpr const char* kGuestDescription = "Built in account for guest access to this server";
inline constexpr const char* kAdministratorsDescription = "Members can administer this server";
inline constexpr const char* kUsersDescription = "Ordinary users";

// An account's values: "Type" tells a user from a group; a group's members are the value names of
// its "Members" subkey.
inline constexpr const char* kTypeValue = "Type";
inline constexpr const char* kUserType = "User";
inline constexpr const char* kGroupType = "Group";
inline constexpr const char* kMembersSubkey = "Members";
inline constexpr const char* kNameValue = "Name";
inline constexpr const char* kDescriptionValue = "Description";
inline constexpr const char* kRealNameValue = "RealName";
inline constexpr const char* kPasswordValue = "Password";

// An address filter's values.
inline constexpr const char* kInternalFilterValue = "InternalFilter";
inline constexpr const char* kFilterValue = "Filter";

// A location: its user, and the subkeys "<prefix><position>" of the location list.
inline constexpr const char* kUsernameValue = "Username";
inline constexpr const char* kLocationPrefix = "Location";

// A request filter collection's subkeys "<prefix><position>".
inline constexpr const char* kFilterPrefix = "Filter";

// A request criterion's values, and a request filter's subkeys "<prefix><position>". "Type" names
// the criterion's class.
inline constexpr const char* kCriterionPrefix = "Criterion";
inline constexpr const char* kComparisonValue = "Comparison";
inline constexpr const char* kDataIndexValue = "DataIndex";
inline constexpr const char* kVariableNameValue = "VariableName";
inline constexpr const char* kNotValue = "Not";
inline constexpr const char* kRequestCriterionType = "CRequestCriterion";
inline constexpr const char* kCachePurgeCriterionType = "CCachePurgeCriterion";
// The value of the server's address while it is not known yet.
inline constexpr const char* kUnknownServerAddress = "255.255.255.255";

// Descriptions of request criteria (string table).
inline constexpr UINT kNotText = 32055;               // "Not "
inline constexpr UINT kMemberOfGroupText = 32069;     // "User is member of group %s"
inline constexpr UINT kNotMemberOfGroupText = 32070;  // "User is not member of group %s"
inline constexpr UINT kDialerOnlineText = 32071;      // "Dialer %s is on line"
inline constexpr UINT kDialerNotOnlineText = 32072;   // "Dialer %s is not on line"

// A right's values and its recipients' subkeys "<prefix><position>".
inline constexpr const char* kRightTypeValue = "RightType";
inline constexpr const char* kIncludeDefaultRightsValue = "IncludeDefaultRights";
inline constexpr const char* kRecipientPrefix = "Recipient";

// A recipient: the names it may stand for, its values and the subkeys of its filters.
inline constexpr const char* kEveryone = "Everyone";
inline constexpr const char* kUnrestrictedRights = "Unrestricted Rights";
inline constexpr const char* kUserNameValue = "UserName";
inline constexpr const char* kSpecifyUserValue = "SpecifyUser";
inline constexpr const char* kSpecifyLocationValue = "SpecifyLocation";
inline constexpr const char* kSpecifyTimeValue = "SpecifyTime";
inline constexpr const char* kSpecifyBanValue = "SpecifyBan";
inline constexpr const char* kSpecifyRequestValue = "SpecifyRequest";
inline constexpr const char* kMinimumSecurityLevelValue = "MinimumSecurityLevel";
inline constexpr const char* kIncludedLocationsSubkey = "IncludedLocations";
inline constexpr const char* kExcludedLocationsSubkey = "ExcludedLocations";
inline constexpr const char* kTimeFilterSubkey = "TimeFilter";
inline constexpr const char* kBanFilterSubkey = "BanFilter";
inline constexpr const char* kRequestFilterSubkey = "RequestFilter";

// The users' audit files: "<AuditDirectory>/<Name>.<ddMonyy>.log".
inline constexpr const char* kSettingsKey = "Settings";
inline constexpr const char* kAuditDirectoryValue = "AuditDirectory";
inline constexpr const char* kAuditDirectoryDefault = "Audit";
inline constexpr const char* kAuditFileName = "%s/%s.%s.log";

}  // namespace kelvane::policy_texts

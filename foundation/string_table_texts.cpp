// The program's own string table. Each subsystem adds the texts it shows under their ids.

#include <algorithm>
#include <iterator>

#include "foundation/string_table.h"

namespace kelvane {

namespace {

// One row of the table. The texts with printf conversions or named placeholders are contracts with
// their callers: 32140, "Terminate session %s on %s", takes two strings in that order, and 32085
// takes time1 and time2 by name. Changing a conversion here means changing the code that fills it
// in, and also stops a language library's text with the former conversions from matching.
struct Entry {
    // The search key. Ids rise down the table but need not be consecutive: 32057 is followed by
    // 32069, and 32102 and 32129 have no row. A new text therefore goes in at its place by number,
    // even when its subject belongs elsewhere, as 32180 shows.
    UINT id;
    // Points to a string literal, which lives as long as the program, so a caller may keep the
    // pointer and must not free it. Spaces count: 32055 is "Not " with a trailing space, ready to
    // stand in front of another description.
    const char* text;
};

// Sorted by id.
constexpr Entry kTexts[] = {
    // Request variables (32002 to 32036, and 32180 below).
    {32002, "Client IP number"},
    {32003, "Client port number"},
    {32004, "Server name"},
    {32005, "Server port number"},
    {32006, "User: Username"},
    {32007, "User: Authentication level"},
    {32008, "User: Bytes sent to client"},
    {32009, "User: Bytes received from client"},
    {32010, "User: Bytes sent for client"},
    {32011, "User: Bytes received for client"},
    {32012, "User: Seconds on line"},
    {32013, "User: Account balance"},
    {32014, "HTTP Protocol"},
    {32015, "HTTP Method"},
    {32016, "HTTP Resource"},
    {32017, "HTTP URL"},
    {32018, "HTTP POST data"},
    {32019, "HTTP Query string"},
    {32020, "HTTP Header field"},
    {32021, "POP3 Username"},
    {32022, "FTP Username"},
    {32023, "VDOLive File"},
    {32024, "SOCKS Protocol version"},
    {32025, "SOCKS Command"},
    {32026, "SOCKS Address type"},
    {32027, "XDMA Filename"},
    {32028, "Session description"},
    {32029, "Client NetBIOS name"},
    {32030, "Client MAC address"},
    {32031, "Is non-proxy request"},
    {32032, "Client is a DHCP Client"},
    {32033, "Session was handed over"},
    {32034, "User is member of"},
    {32035, "Dialer is on line"},
    {32036, "Server IP address"},
    // Comparisons.
    {32037, "equals"},
    {32038, "greater than"},
    {32039, "less than"},
    {32040, "contains"},
    {32041, "begins with"},
    {32042, "ends with"},
    {32043, "is empty"},
    {32044, "is TRUE"},
    {32045, "is FALSE"},
    // Cache-entry fields.
    {32046, "URL"},
    {32047, "Cachefile name"},
    {32048, "Cachefile size (bytes)"},
    {32049, "Content type"},
    {32050, "Hit count"},
    {32051, "Hit count times file size (bytes)"},
    {32052, "Relative Cache efficiency (%)"},
    {32053, "Time since last hit (hrs)"},
    {32054, "Time since last modified (hrs)"},
    // Descriptions of request criteria (32055, 32069-32072) and of dial-up profiles (32056, 32057).
    {32055, "Not "},
    {32056, "Account #UserName%s# at #Profile%s# #AutoConnect%s#"},
    {32057, "(disabled)"},
    {32069, "User is member of group %s"},
    {32070, "User is not member of group %s"},
    {32071, "Dialer %s is on line"},
    {32072, "Dialer %s is not on line"},
    // Descriptions of time slices.
    {32081, "Every day"},
    {32082, "Every weekday"},
    {32083, "Every weekend"},
    {32084, "Every /M/T/W/Th/F/S/Su/"},
    {32085, "from #time1%s# to #time2%s#"},
    {32086, "From #time1%s# to #time2%s#"},
    {32087, "Users can use this dialer account"},
    // Descriptions of a service's own rights.
    {32088, "Users can access this service"},
    {32089, "Users can start/stop this service"},
    {32090, "Users can modify this service"},
    // Descriptions of the engine's rights.
    {32091, "Users can access services"},
    {32092, "Users can start/stop services"},
    {32093, "Users can modify services"},
    {32094, "Users can create and edit users"},
    {32095, "Users can create/delete services"},
    {32096, "Users can monitor activity on this server"},
    {32097, "Users can delete sessions from this server"},
    {32098, "Users can modify system policies"},
    {32099, "Users can modify and control Kelvane Dialler"},
    {32100, "Users can modify and control Kelvane cache"},
    {32101, "Users can shutdown Kelvane"},
    {32103, "Users can change Kelvane Scheduler"},
    // Scheduler actions.
    {32104, "Do Nothing"},
    {32105, "Stop Service"},
    {32106, "Start Service"},
    {32107, "Stop all services"},
    {32108, "Start all services"},
    {32109, "Dial profile"},
    {32110, "Hang up profile"},
    {32111, "Roll over logfiles"},
    {32112, "Roll over Audit files"},
    {32113, "Export user accounts"},
    {32114, "Reset user account"},
    {32115, "Reset all user accounts"},
    {32116, "Purge Cache"},
    {32117, "Terminate all sessions"},
    {32118, "Execute commandline"},
    {32119, "Purge history database"},
    // Remote-control requests.
    {32125, "Retrieve System Info"},
    {32126, "Set System Info"},
    {32127, "Commit configuration to disk"},
    {32128, "Reload configuration from disk"},
    {32130, "Retrieve user database"},
    {32131, "Upload user database"},
    {32132, "Add user %s"},
    {32133, "Delete user %s"},
    {32134, "Modify user %s"},
    {32135, "Add group %s"},
    {32136, "Delete group %s"},
    {32137, "Modify group %s"},
    {32138, "Retrieve activity information"},
    {32139, "Terminate all activity on %s"},
    {32140, "Terminate session %s on %s"},
    {32141, "Retrieve service configurations"},
    {32142, "Upload service configurations"},
    {32143, "Add service %s"},
    {32144, "Delete service %s"},
    {32145, "Modify service %s"},
    {32146, "Stop service %s"},
    {32147, "Start service %s"},
    {32148, "Retrieve system policies"},
    {32149, "Upload system policies"},
    {32150, "Modify system policies"},
    {32151, "Retrieve Assumptions"},
    {32152, "Modify Assumptions"},
    {32153, "Retrieve dialler settings"},
    {32154, "Upload dialler settings"},
    {32155, "Modify dialler settings"},
    {32156, "Dial %s"},
    {32157, "Hang up %s"},
    {32158, "Register for everything"},
    {32159, "Register for alerts"},
    {32160, "Register for messages"},
    {32161, "Register for activity updates"},
    {32162, "Register for dialler updates"},
    {32163, "Send message to %s"},
    {32164, "Change password"},
    {32165, "Retrieve cache settings"},
    {32166, "Update cache settings"},
    {32167, "Purge cache"},
    {32168, "Remove cache entry %s"},
    {32169, "Rebuild cache index file"},
    {32170, "Shutdown"},
    {32171, "Get scheduler settings"},
    {32172, "Update scheduler settings"},
    {32173, "Run schedule event id %s"},
    {32174, "Get history database settings"},
    {32175, "Update history database settings"},
    {32176, "Get consumer version advanced options"},
    {32177, "Update consumer version advanced options"},
    // Request variables, continued.
    {32180, "IP Protocol Number"},
};

// The lookup below is a binary search, which could miss existing rows if the order were broken, so
// a misplaced row stops the build instead. Equal neighbours pass this check, because neither id is
// less than the other; the search would then return the first of the two and never reach the
// second. A new id must therefore be checked by hand for being unused.
static_assert(std::is_sorted(std::begin(kTexts), std::end(kTexts),
                             [](const Entry& a, const Entry& b) { return a.id < b.id; }),
              "the string table must stay sorted by id");

}  // namespace

// Finds the text by binary search, at most about eight comparisons for the roughly 150 rows. The
// table is constant and nothing is written, so threads need no lock here. The result is null, not
// an empty text, for an unknown id, and the caller must test for it before building a string from
// it.
const char* BuiltinResourceString(UINT id) {
    // Gives the first row whose id is not less than the wanted one, which need not be the wanted
    // row: 32102 lands on 32103, and 32060 lands on 32069. The comparison takes the row first and
    // the id second, the order in which lower_bound passes them.
    const auto found = std::lower_bound(std::begin(kTexts), std::end(kTexts), id,
                                        [](const Entry& entry, UINT wanted) { return entry.id < wanted; });
    // The end test must come first, because an id above the last row, such as 32181, lands past
    // the table, where there is no id to read. The equality test then turns away the gaps: 32102
    // landed on 32103, so it gives null rather than its neighbour's text.
    return found != std::end(kTexts) && found->id == id ? found->text : nullptr;
}

}  // namespace kelvane

#pragma once
// The user that a newly admitted client machine is assumed to be, before anybody logs on: the user
// that "DHCP\Assumptions" names for the machine's computer name, else the user of the first location
// whose pattern matches its address.
//
// Threads: any; takes the assumptions map's lock, then (separately) the location array's.

#include <string>
#include <string_view>

#include "foundation/lockable_string_map.h"
#include "policy/location_array.h"

namespace kelvane {

// The registry key of the assumptions (computer name to user name), below the product root.
inline constexpr const char* kAssumptionsKey = "DHCP\\Assumptions";

// The assumed user's name, "" when neither source names one. `netBiosName` may be empty (no
// computer name is known); its look-up is exact.
std::string FindAssumedUser(std::string_view netBiosName, std::string_view address,
                            const CLockableStringMap& assumptions, const CLocationArray& locations);

}  // namespace kelvane

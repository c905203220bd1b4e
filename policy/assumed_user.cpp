/*
 * Asks the assumptions by computer name first and falls back to the locations by address.
 */
#include "policy/assumed_user.h"

#include <mutex>

namespace kelvane {

std::string FindAssumedUser(std::string_view netBiosName, std::string_view address,
                            const CLockableStringMap& assumptions, const CLocationArray& locations) {
    if (!netBiosName.empty()) {
        std::lock_guard lock(assumptions);
        std::string user;
        // A name that is found settles the answer, even if the user stored for it is empty.
        if (assumptions.Lookup(netBiosName, user)) {
            return user;
        }
    }
    return locations.GetUserForAddress(address);
}

}  // namespace kelvane

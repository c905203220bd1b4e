#pragma once
// What the engine's host resolution, interface choice and interface table ask of the dial-up
// manager. The dialer installs itself here when it joins; until then the default answers as a dialer
// whose dial-up library is not loaded: look-ups are allowed, the gate has nothing to dial, no
// connection is up and the phonebook is empty.
//
// Install before threads use it; the installed object is not owned and must outlive its use. Every
// operation may be called from any thread; implementations guard what they share.

#include <string>
#include <vector>

#include "platform/win_types.h"

namespace kelvane {

class DialingSession;

class DialUpManager {
  public:
    virtual ~DialUpManager() = default;

    // The dial-up library is loaded and complete.
    virtual bool IsLoaded() { return false; }
    // The dial-up manager's "EnablePrimary".
    virtual bool IsPrimaryEnabled() { return false; }

    struct ProfileStates {
        bool someOnline = false;       // a profile is on line (the walk may stop at the first)
        bool someAutoConnect = false;  // meaningful when none is on line: a profile has "AutoConnect"
    };
    // Walks the profiles under the profile lock, refreshing each one's state as it goes.
    virtual ProfileStates ReadProfileStates() { return {}; }

    // The gate before an outward connection: returns when there is nothing to dial or a connection is
    // up, dialling and waiting first when it must. Throws X1SocketException with the text for the
    // client.
    virtual void CheckDialFirst(DialingSession& /*session*/) {}

    // The current address of the connection of phonebook entry `entry`; false when it is not up.
    virtual bool GetConnectionAddress(const std::string& /*entry*/, std::string& /*address*/) {
        return false;
    }
    // Whether the connection of phonebook entry `entry` is on line, read without the profile lock.
    virtual bool IsEntryOnline(const std::string& /*entry*/) { return false; }
    // The projected addresses of the active connections; empty when they cannot be listed.
    virtual std::vector<std::string> ActiveConnectionAddresses() { return {}; }
    // Re-reads the phonebook and answers its entry names.
    virtual std::vector<std::string> RefreshPhonebookEntries() { return {}; }

    // The system's automatic dialling ("EnableAutodial").
    virtual bool GetSystemAutodial() { return false; }
    virtual void SetSystemAutodial(bool /*enabled*/) {}

    // Whether an active, connected dial-up connection belongs to phonebook entry `entry` (letter case
    // ignored).
    virtual bool HasConnectedEntry(const std::string& /*entry*/) { return false; }
};

// The installed dial-up manager, or the default.
DialUpManager& TheDialUpManager();
// Null installs the default again.
void SetDialUpManager(DialUpManager* manager);

}  // namespace kelvane

#pragma once
// The dial-up layer's phonebook in the registry store (see ras_api.h for its form): the entry names
// and one entry's settings. Any thread may call; nothing throws.

#include <optional>
#include <string>
#include <vector>

#include "platform/win_types.h"

namespace kelvane {

struct RasPhonebookEntry {
    std::string name;
    bool simulated = false;
    // A simulated modem's.
    DWORD connectMs = 1000;
    DWORD failError = 0;
    std::string address = "10.0.0.1";
    // Answered by the dial at once, with a handle made anyway (0: the dial starts).
    DWORD startError = 0;
    // Milliseconds after the dial's start at which the line drops by itself (0: never).
    DWORD dropMs = 0;
    // Answered by a hang-up, which then leaves the connection up (0: hang-ups work).
    DWORD hangUpError = 0;
    // Connected already when the layer is first loaded, as a line up before the engine started.
    bool upAtStart = false;
    // A command entry's.
    std::string dialCommand;
    std::string hangUpCommand;
    std::string interfaceName;
};

// Whether the phonebook key exists.
bool RasPhonebookExists();
// The entry names in the registry's order; empty without the phonebook.
std::vector<std::string> RasPhonebookEntryNames();
// The entry of that name (letter case ignored, as keys are); none when it does not exist.
std::optional<RasPhonebookEntry> ReadRasPhonebookEntry(const std::string& name);

// The first IPv4 address of Linux interface `name` as a dotted text; empty when it has none.
std::string InterfaceIPv4Address(const std::string& name);

}  // namespace kelvane

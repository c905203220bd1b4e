#pragma once
// DialerControl: what the administration requests ask of the dial-up manager, which lives in a
// folder above the engine. The dialer registers its control before main; in a program without the
// dialer TheDialerControl() is null.
//
// Threads: every operation may be called from any thread; the dialer guards itself. Registering is
// meant for static registrars.

#include <memory>
#include <string>
#include <vector>

#include "platform/win_types.h"

namespace kelvane {

class CObject;

class DialerControl {
  public:
    virtual ~DialerControl() = default;

    // Re-reads the system's phonebook entries and makes the profiles match them.
    virtual void RefreshPhonebookEntries() = 0;
    // The dial-up manager's administration form (profiles, phonebook entries, local sites and
    // settings); with `blankPasswords` every profile's password is empty in it.
    virtual std::vector<BYTE> WriteAdministrationForm(bool blankPasswords) = 0;
    // A scratch object of its own that reads the form as the dial-up manager does, changing nothing
    // else, so that a received form can be parsed whole first.
    virtual std::unique_ptr<CObject> MakeScratchForm() = 0;
    // Loads a form that has parsed whole: the profiles merge by name (those the form lacks are hung
    // up and removed), the rest is replaced.
    virtual void LoadAdministrationForm(const std::vector<BYTE>& payload) = 0;
    // Closes the dialer log and opens it again by the settings.
    virtual void OpenLogFile() = 0;
    // The settings, profiles and local sites under "Dialer".
    virtual void SaveSettings() = 0;
    // Posts one dial (`dial`) or hang-up of the profile named `name` to the dialer's thread and returns
    // at once; false, posting nothing, when the manager holds no profile of that name.
    virtual bool PostRequest(bool dial, const std::string& name) = 0;
};

// The registered control, or null.
DialerControl* TheDialerControl();
// Makes `control` the one TheDialerControl gives. Returns true, for static registrars.
bool RegisterDialerControl(DialerControl& control);

}  // namespace kelvane

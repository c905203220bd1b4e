// The dial-up manager's part of the administration requests (engine/dialer_control.h): its form for
// the administration client, parsed whole in a scratch dialer before the live one reads it, and dials
// and hang-ups by profile name.

#include <memory>
#include <string>
#include <vector>

#include "engine/dialer_control.h"
#include "foundation/archive.h"
#include "foundation/object.h"
#include "netservices/dialer.h"
#include "netservices/netservices_texts.h"

namespace kelvane {

namespace {

namespace texts = netservices_texts;

// A dialer of its own that reads a form; it never starts, so it dials and logs nothing.
class ScratchDialerForm : public CObject {
  public:
    void Serialize(CArchive& ar) override { m_Dialer.Serialize(ar); }
    CDialer& Dialer() { return m_Dialer; }

  private:
    CDialer m_Dialer;
};

std::vector<BYTE> WriteForm(CDialer& dialer) {
    CArchive ar;
    dialer.Serialize(ar);
    return ar.GetBuffer();
}

class DialerAdministration : public DialerControl {
  public:
    void RefreshPhonebookEntries() override { theDialer.RefreshPhonebookEntries(); }

    std::vector<BYTE> WriteAdministrationForm(bool blankPasswords) override {
        std::vector<BYTE> form = WriteForm(theDialer);
        if (!blankPasswords) {
            return form;
        }
        // A copy of the form as it stands, with the passwords taken out.
        ScratchDialerForm copy;
        CArchive in(form);
        copy.Serialize(in);
        for (const std::shared_ptr<CDialerProfile>& profile : copy.Dialer().ProfilesInOrder()) {
            DialerProfileSettings settings = profile->GetSettings();
            settings.m_Password.clear();
            profile->SetSettings(settings);
        }
        return WriteForm(copy.Dialer());
    }

    std::unique_ptr<CObject> MakeScratchForm() override { return std::make_unique<ScratchDialerForm>(); }

    void LoadAdministrationForm(const std::vector<BYTE>& payload) override {
        CArchive ar(payload);
        theDialer.Serialize(ar);
    }

    void OpenLogFile() override { theDialer.OpenLogFile(); }

    void SaveSettings() override { theDialer.SaveToRegistry(texts::kDialerKey); }

    bool PostRequest(bool dial, const std::string& name) override {
        // The request carries the name: the profile may be gone by the time the dialer's thread
        // takes it, and is then looked up in vain rather than used.
        return theDialer.FindProfile(name) != nullptr && theDialer.PostRequest(dial, name);
    }
};

DialerAdministration administration;
[[maybe_unused]] const bool registered = RegisterDialerControl(administration);

}  // namespace

}  // namespace kelvane

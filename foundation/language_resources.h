#pragma once
// The user-interface language. The engine makes one CLanguageResources when it starts; the first
// one in the process chooses the language from the command line's "LANGUAGE=xx" option, then the
// user's registry value "Language" under HKEY_CURRENT_USER "SOFTWARE\Varn Software\Settings", then
// the user's locale, and makes the language library of the chosen code the current resource
// module. The library is the file "<module>_<code>.DLL" in the program folder, a text file of
// string-table entries (platform/resource_library.h); the codes "ENU" and "ENG" need none, they
// select the program's own texts. Later objects in the same process choose nothing.
//
// Loading and unloading run under one process-wide lock; nothing here throws.

#include <memory>
#include <string>

#include "platform/resource_library.h"

namespace kelvane {

class CLanguageResources {
  public:
    // `moduleName` is the base of the library's file name; null or empty means the application's
    // name.
    explicit CLanguageResources(const char* moduleName);
    // Unloads the library and restores the resource module that was current before.
    ~CLanguageResources();
    CLanguageResources(const CLanguageResources&) = delete;
    CLanguageResources& operator=(const CLanguageResources&) = delete;

    // Loads the library of `code`; true when it loaded, or when the code is "ENU" or "ENG" (in any
    // letter case), and then records the code. A code is 1 to 8 letters; anything else is refused.
    bool TryLanguage(const std::string& code);
    // Unloads any library, loads `fileName` (in the program folder unless it holds a '/') and makes
    // it the current resource module; true when it loaded.
    bool LoadDll(const std::string& fileName);
    // Unloads the library, restores the saved resource module and forgets file name and language.
    void Unload();

    // The language code in use; empty while none was chosen.
    const std::string& GetLanguage() const { return m_Language; }
    // The loaded library's file name; empty while none is loaded.
    const std::string& GetLibraryFile() const { return m_LibraryFile; }

    // Lets the next object choose again, as the first in a process does. For tests only.
    static void ForgetChoiceForTesting();

  private:
    void ChooseLanguage();
    bool TryCommandLine();
    bool TryRegistry();
    void UnloadLocked();

    std::shared_ptr<const ResourceLibrary> m_SavedModule;
    std::shared_ptr<const ResourceLibrary> m_Library;
    std::string m_LibraryFile;
    std::string m_ModuleName;
    std::string m_Language;
};

// Finds "LANGUAGE" (any letter case), optional spaces, '=', optional spaces and a code of up to 79
// non-space characters in `commandLine`; cuts the whole option out and answers the code. Empty,
// and the text unchanged, when the option is not there.
std::string TakeLanguageOption(std::string& commandLine);

}  // namespace kelvane

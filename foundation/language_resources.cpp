/*
 * Picks the user-interface language once per process and swaps the matching text library in as the
 * current one. The constructor asks the command line, the registry and the locale in turn; each
 * code found goes through TryLanguage to LoadDll, which remembers the library it displaced so that
 * unloading can put it back. One mutex guards both the once-only flag and the swap.
 */
#include "foundation/language_resources.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "foundation/foundation_texts.h"
#include "platform/command_line.h"
#include "platform/program_folder.h"
#include "platform/registry.h"
#include "platform/user_locale.h"

namespace kelvane {

namespace texts = foundation_texts;

namespace {

constexpr DWORD kLanguageValueMax = 80;
constexpr std::size_t kMaxOptionCode = 79;
constexpr std::size_t kMaxCodeLetters = 8;

// Not recursive: code that already holds it calls UnloadLocked, and the constructor lets go of it
// before choosing, because LoadDll locks it again.
std::mutex g_LibraryLock;
bool g_LanguageChosen = false;

bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool EqualsNoCase(const std::string& a, const char* b) {
    const std::string_view other(b);
    // The sizes are compared first because std::equal is given no end for the second text.
    return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// The code becomes part of a file name: letters only, so it can never name another folder.
bool IsLanguageCode(const std::string& code) {
    return !code.empty() && code.size() <= kMaxCodeLetters &&
           std::all_of(code.begin(), code.end(),
                       [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

}  // namespace

std::string TakeLanguageOption(std::string& commandLine) {
    static const std::string kOption = "LANGUAGE";
    // Adding on the left keeps the test right for a line shorter than the option, where an
    // unsigned subtraction would wrap. "app LANGUAGE = deu /x" matches at 4, answers "deu" and
    // leaves "app  /x" with both spaces.
    for (std::size_t start = 0; start + kOption.size() <= commandLine.size(); ++start) {
        if (!EqualsNoCase(commandLine.substr(start, kOption.size()), kOption.c_str())) {
            continue;
        }
        std::size_t i = start + kOption.size();
        while (i < commandLine.size() && IsSpace(commandLine[i])) {
            ++i;
        }
        if (i >= commandLine.size() || commandLine[i] != '=') {
            continue;
        }
        ++i;
        while (i < commandLine.size() && IsSpace(commandLine[i])) {
            ++i;
        }
        std::size_t end = i;
        while (end < commandLine.size() && !IsSpace(commandLine[end])) {
            ++end;
        }
        // Spaces were skipped already, so this happens just when the line ends after the '='; the
        // text then stays as it is.
        if (end == i) {
            continue;
        }
        // Only the answer is cut to the limit; the erase below removes the full run of characters,
        // so no tail of a long code stays behind.
        const std::string code = commandLine.substr(i, std::min(end - i, kMaxOptionCode));
        commandLine.erase(start, end - start);
        return code;
    }
    return {};
}

CLanguageResources::CLanguageResources(const char* moduleName) {
    if (moduleName != nullptr) {
        m_ModuleName = moduleName;
    }
    {
        std::lock_guard lock(g_LibraryLock);
        // Test and set share one lock, so two objects made at once cannot both choose. The flag
        // stays set even if no language is found.
        if (g_LanguageChosen) {
            return;  // an engine restart keeps the program's own texts
        }
        g_LanguageChosen = true;
    }
    ChooseLanguage();
}

CLanguageResources::~CLanguageResources() {
    Unload();
}

void CLanguageResources::ForgetChoiceForTesting() {
    std::lock_guard lock(g_LibraryLock);
    g_LanguageChosen = false;
}

void CLanguageResources::ChooseLanguage() {
    // A source whose code is refused or has no library counts as a miss, and the next source is
    // asked.
    if (TryCommandLine() || TryRegistry()) {
        return;
    }
    if (const std::string code = UserLanguageAbbreviation(); !code.empty()) {
        TryLanguage(code);
    }
}

bool CLanguageResources::TryCommandLine() {
    std::string commandLine = GetProcessCommandLineText();
    const std::string code = TakeLanguageOption(commandLine);
    if (code.empty()) {
        return false;
    }
    // Stored before the code is tried, so the option disappears from the command line even when
    // its code is refused.
    SetProcessCommandLineText(commandLine);
    return TryLanguage(code);
}

bool CLanguageResources::TryRegistry() {
    HKEY key = 0;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, texts::kSettingsKey, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    BYTE data[kLanguageValueMax] = {};
    DWORD size = sizeof data;
    DWORD type = REG_NONE;
    const LONG result = RegQueryValueEx(key, texts::kLanguageValue, &type, data, &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_SZ) {
        return false;
    }
    // Registry text need not end in a NUL, so the search stops at the reported size, capped to the
    // buffer. "DEU" with its NUL has size 4 and gives three letters.
    const BYTE* end = std::find(data, data + std::min<DWORD>(size, sizeof data), BYTE{0});
    const std::string code(static_cast<const BYTE*>(data), end);
    return !code.empty() && TryLanguage(code);
}

bool CLanguageResources::TryLanguage(const std::string& code) {
    // A malformed code is refused before anything is unloaded; a well-formed one without a library
    // still costs the object its previous library.
    if (!IsLanguageCode(code)) {
        return false;
    }
    const std::string module = m_ModuleName.empty() ? ApplicationName() : m_ModuleName;
    const bool accepted =
        LoadDll(module + "_" + code + ".DLL") || EqualsNoCase(code, "ENU") || EqualsNoCase(code, "ENG");
    if (accepted) {
        // Recorded only after LoadDll, which clears the language while unloading.
        m_Language = code;
    }
    return accepted;
}

bool CLanguageResources::LoadDll(const std::string& fileName) {
    std::lock_guard lock(g_LibraryLock);
    // Unloading first puts the earlier module back, so the one saved below is never this object's
    // own old library.
    UnloadLocked();
    const std::string path =
        fileName.find('/') == std::string::npos ? ProgramFolder() + "/" + fileName : fileName;
    auto library = ResourceLibrary::Load(path);
    if (library == nullptr) {
        return false;
    }
    m_Library = library;
    m_LibraryFile = fileName;
    m_SavedModule = SetCurrentResourceLibrary(std::move(library));
    return true;
}

void CLanguageResources::Unload() {
    std::lock_guard lock(g_LibraryLock);
    UnloadLocked();
}

void CLanguageResources::UnloadLocked() {
    // Without a library of its own the object has saved nothing, and restoring would replace the
    // current module with null.
    if (m_Library != nullptr) {
        SetCurrentResourceLibrary(std::move(m_SavedModule));
        m_SavedModule.reset();
        m_Library.reset();
    }
    m_LibraryFile.clear();
    m_Language.clear();
}

}  // namespace kelvane

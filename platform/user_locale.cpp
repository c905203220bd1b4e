/*
 * Turns the locale name found in the environment into a three-letter abbreviation. UserLocaleName
 * picks the first variable with a value, and UserLanguageAbbreviation cuts that name down to its
 * language part and looks it up in a fixed table, so the region never affects the answer.
 */
#include "platform/user_locale.h"

#include <cstdlib>
#include <string_view>

namespace kelvane {

namespace {

struct LanguageName {
    const char* iso639;
    const char* abbreviation;
};

// Each primary language with the abbreviation of its default region.
constexpr LanguageName kLanguages[] = {
    {"af", "AFK"}, {"ar", "ARA"}, {"bg", "BGR"}, {"ca", "CAT"}, {"cs", "CSY"}, {"da", "DAN"}, {"de", "DEU"},
    {"el", "ELL"}, {"en", "ENU"}, {"es", "ESP"}, {"et", "ETI"}, {"eu", "EUQ"}, {"fi", "FIN"}, {"fr", "FRA"},
    {"he", "HEB"}, {"hr", "HRV"}, {"hu", "HUN"}, {"id", "IND"}, {"is", "ISL"}, {"it", "ITA"}, {"ja", "JPN"},
    {"ko", "KOR"}, {"lt", "LTH"}, {"lv", "LVI"}, {"nb", "NOR"}, {"nl", "NLD"}, {"nn", "NOR"}, {"no", "NOR"},
    {"pl", "PLK"}, {"pt", "PTB"}, {"ro", "ROM"}, {"ru", "RUS"}, {"sk", "SKY"}, {"sl", "SLV"}, {"sv", "SVE"},
    {"th", "THA"}, {"tr", "TRK"}, {"uk", "UKR"}, {"zh", "CHT"},
};

// The view points into the environment's own storage, so it must be used before the environment
// changes. A variable set to "" counts as unset and the next one is tried.
std::string_view UserLocaleName() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') {
            return value;
        }
    }
    return {};
}

}  // namespace

std::string UserLanguageAbbreviation() {
    const std::string_view locale = UserLocaleName();
    if (locale == "C" || locale == "POSIX" || locale.starts_with("C.")) {
        return "ENU";
    }
    // "de_AT.UTF-8@euro": the primary language is what comes before the region.
    const std::string_view primary = locale.substr(0, locale.find_first_of("_.@"));
    // The match is exact, case included: "pt_PT.UTF-8" is cut to "pt" and gives "PTB", while
    // "DE_de" finds nothing. An unset locale leaves an empty language, which equals no entry.
    for (const LanguageName& language : kLanguages) {
        if (primary == language.iso639) {
            return language.abbreviation;
        }
    }
    return {};
}

}  // namespace kelvane

#pragma once
// The user's language, from the POSIX locale variables (LC_ALL, then LC_MESSAGES, then LANG).

#include <string>

namespace kelvane {

// The three-letter abbreviated name of the user's primary language with its default region, as the
// original platform names languages ("ENU", "DEU", "FRA" ...); "ENU" for the C and POSIX locales;
// empty when no locale is set or the language is not one the table knows.
std::string UserLanguageAbbreviation();

}  // namespace kelvane

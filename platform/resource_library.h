#pragma once
// Language resource libraries and the current resource module.
//
// A library is a text file of string-table entries, one a line: the id in decimal, '=' and the text
// to the end of the line, where "\n", "\t" and "\\" stand for a line feed, a tab and a backslash.
// Empty lines and lines starting with '#' or ';' are comments; other lines that do not parse are
// skipped. The current resource module is the library whose texts replace the program's own; none
// (null) means the program's own string table. Thread-safe; nothing here throws.

#include <map>
#include <memory>
#include <string>

#include "platform/win_types.h"

namespace kelvane {

class ResourceLibrary {
  public:
    // Null when the file cannot be opened.
    static std::shared_ptr<const ResourceLibrary> Load(const std::string& path);
    // Reads entries from text, for callers that hold it already.
    static std::shared_ptr<const ResourceLibrary> FromText(const std::string& text);

    // The library's text for `id`, or null when it has none.
    const std::string* Find(UINT id) const;

  private:
    std::map<UINT, std::string> m_Texts;
};

std::shared_ptr<const ResourceLibrary> GetCurrentResourceLibrary();
// Makes `library` current (null: the program's own table) and answers the one current before.
std::shared_ptr<const ResourceLibrary> SetCurrentResourceLibrary(
    std::shared_ptr<const ResourceLibrary> library);

}  // namespace kelvane

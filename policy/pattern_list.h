#pragma once
// Lists of address patterns kept as plain texts (a recipient's and a mapping rule's included and
// excluded locations), in their two stored forms.
//
// Registry form: the patterns are the names of REG_DWORD values 0 below one key, in their order; a
// save deletes the key first so that removed patterns go. Archive form: a count, then each pattern
// as a string.
//
// Any thread; the caller guards the list. Registry failures are the caller's to catch; the archive
// functions throw CArchiveException.

#include <string>
#include <vector>

namespace kelvane {

class CArchive;

void StorePatternList(CArchive& ar, const std::vector<std::string>& patterns);
std::vector<std::string> LoadPatternList(CArchive& ar);

// Below `path` (under the product root).
void SavePatternList(const std::string& path, const std::vector<std::string>& patterns);
// The value names below `path` in their order; empty when the key is missing.
std::vector<std::string> LoadPatternList(const std::string& path);

}  // namespace kelvane

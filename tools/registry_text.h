#pragma once
// The REGEDIT4 text form of registry keys, as written by `kelvane-reg export` and read by
// `kelvane-reg import`:
//
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Varn Software\Kelvane\Settings]
//   "Name"="text with \\ and \" escaped"
//   "Number"=dword:0000001e
//   "Data"=hex:01,02,ff
//   "List"=hex(7):61,00,62,00,00,00
//   @="the unnamed value"
//
// On import "[-KEY]" deletes a key with everything below it and "name"=- deletes a value.

#include <istream>
#include <ostream>
#include <string>

#include "platform/registry.h"

namespace kelvane {

// A key path split into its predefined root and the rest; the short roots HKLM and HKCU are accepted.
struct RegistryPath {
    HKEY root = 0;
    std::string rootName;  // the long form
    std::string subkey;    // without the root, may be empty

    std::string Full() const { return subkey.empty() ? rootName : rootName + "\\" + subkey; }
};

// False when `text` does not begin with a known root.
bool ParseRegistryPath(const std::string& text, RegistryPath* path);

// Writes the key and everything below it as sections; the caller writes the header.
bool ExportKey(const RegistryPath& path, std::ostream& out, std::string* error);

// Applies REGEDIT4 text in one transaction. On a malformed line nothing changes and `error` names the
// line by its number.
bool ImportText(std::istream& in, std::string* error);

// Deletes a key and everything below it; false when it does not exist or cannot be deleted.
bool DeleteKeyTree(const RegistryPath& path, std::string* error);

// The value's data in the text form after "=" (quoted text, dword:, hex: or hex(N):).
std::string FormatValueData(DWORD type, const std::vector<BYTE>& data);

// Parses comma-, space- or unseparated hex bytes; false on anything else.
bool ParseHexBytes(const std::string& text, std::vector<BYTE>* bytes);

}  // namespace kelvane

#pragma once
// Typed settings in the registry. The Config* functions work below the product's root key
// HKEY_LOCAL_MACHINE\SOFTWARE\<company>\<product>; their Key* twins work below a key the caller holds.
//
// Subkeys are "\"-separated paths. A null subkey means the given key itself for openers and setters,
// and a missing key for getters and tests, so getters with a null subkey always give the default.
// Nothing here throws or logs: getters fall back to the caller's default, setters and tests answer
// true or false, openers answer 0. Each call opens what it needs and closes it before it returns; a key
// that an opener returns is closed by the caller with RegCloseKey. Any thread may call any function.

#include <functional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace kelvane {

// Names the root key. Called by the engine thread before other threads run.
void ConfigSetRootNames(const std::string& company, const std::string& product);

HKEY ConfigOpenRootKey();
HKEY ConfigOpenSubKey(const char* subkey);
DWORD ConfigGetDWORD(const char* subkey, const char* name, DWORD defaultValue);
std::string ConfigGetString(const char* subkey, const char* name, const std::string& defaultText);
// Doubles, and dates (days from 30 December 1899), are 8-byte binary values.
double ConfigGetDouble(const char* subkey, const char* name, double defaultValue);
// Fills `buffer` only when the value exists and fits in `size` bytes.
void ConfigGetBinary(const char* subkey, const char* name, void* buffer, DWORD size);
// The type of the value and its bytes whole, zero bytes included; false when it is missing.
bool ConfigGetTypedBytes(const char* subkey, const char* name, DWORD& type, std::string& bytes);
bool ConfigSetDWORD(const char* subkey, const char* name, DWORD value);
// A null `text` deletes the value; a null `name` deletes the subkey when it has no subkeys.
bool ConfigSetString(const char* subkey, const char* name, const char* text);
bool ConfigSetDouble(const char* subkey, const char* name, double value);
void ConfigSetBinary(const char* subkey, const char* name, const void* data, DWORD size);
// Deletes the subkey and everything below it, children first.
void ConfigDeleteKey(const char* subkey);
bool ConfigValueExists(const char* subkey, const char* name);
// The names of the subkeys of `subkey` in the registry's order; empty when it does not exist. Never
// creates.
std::vector<std::string> ConfigSubkeyNames(const char* subkey);
// Deletes, with everything below them, the subkeys of `subkey` whose names `keep` refuses. A subkey
// that survives its deletion is stepped over, so the walk always ends.
void ConfigDeleteSubkeysExcept(const char* subkey, const std::function<bool(const std::string&)>& keep);
// True when the value was deleted, and also when the subkey could not be opened.
bool ConfigDeleteValue(const char* subkey, const char* name);

HKEY KeyOpenSubKey(HKEY key, const char* subkey);
DWORD KeyGetDWORD(HKEY key, const char* subkey, const char* name, DWORD defaultValue);
std::string KeyGetString(HKEY key, const char* subkey, const char* name, const std::string& defaultText);
double KeyGetDouble(HKEY key, const char* subkey, const char* name, double defaultValue);
void KeyGetBinary(HKEY key, const char* subkey, const char* name, void* buffer, DWORD size);
bool KeySetDWORD(HKEY key, const char* subkey, const char* name, DWORD value);
bool KeySetString(HKEY key, const char* subkey, const char* name, const char* text);
bool KeySetDouble(HKEY key, const char* subkey, const char* name, double value);
void KeySetBinary(HKEY key, const char* subkey, const char* name, const void* data, DWORD size);
// True when the subkey opens read-only; false for a null subkey. Never creates.
bool KeyExists(HKEY key, const char* subkey);
bool KeyValueExists(HKEY key, const char* subkey, const char* name);
bool KeyDeleteValue(HKEY key, const char* subkey, const char* name);
// Appends every text of a REG_MULTI_SZ value to `list`, which is not emptied first.
void KeyGetMultiString(HKEY key, const char* subkey, const char* name, std::vector<std::string>& list);

}  // namespace kelvane

#pragma once
// The registry of the platform layer: a tree of keys below two predefined roots, each key holding
// typed values. Key and value names compare without letter case and keep the case they were created
// with; only "\" separates the components of a path. Subkeys enumerate in name order without letter
// case, values in the order they were created (a rewrite keeps its place).
//
// Keys are reached through handles that the caller closes with RegCloseKey; a handle is never reused
// within the process. Every call is thread-safe and every completed write is durable. The store lives
// in the file that RegistryStore chooses (see registry_store.h).

#include <string>
#include <vector>

#include "platform/win_types.h"

namespace kelvane {

// An open key. 0 is no key; the predefined roots are always open and need no closing.
using HKEY = std::uintptr_t;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;

// Access rights asked for when a key is opened.
inline constexpr DWORD KEY_QUERY_VALUE = 0x0001;
inline constexpr DWORD KEY_SET_VALUE = 0x0002;
inline constexpr DWORD KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr DWORD KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr DWORD KEY_READ = 0x20019;
inline constexpr DWORD KEY_WRITE = 0x20006;
inline constexpr DWORD KEY_ALL_ACCESS = 0xF003F;

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;

// Opens an existing key below `parent`; never creates. A null or empty subkey opens `parent` itself
// again. ERROR_FILE_NOT_FOUND when a component is missing.
LONG RegOpenKeyEx(HKEY parent, const char* subkey, DWORD access, HKEY* result);

// Opens the key below `parent`, creating every missing component.
LONG RegCreateKeyEx(HKEY parent, const char* subkey, DWORD access, HKEY* result);

// Closes a handle; closing a predefined root does nothing.
LONG RegCloseKey(HKEY key);

// Reads a value. `type` and `data` may be null; `size` holds the buffer size on entry and the value's
// size on return. A buffer that is too small gives ERROR_MORE_DATA with the needed size. A null or
// empty name is the key's unnamed value.
LONG RegQueryValueEx(HKEY key, const char* name, DWORD* type, BYTE* data, DWORD* size);

// Writes a value of the given type, replacing an older one in its place.
LONG RegSetValueEx(HKEY key, const char* name, DWORD type, const BYTE* data, DWORD size);

LONG RegDeleteValue(HKEY key, const char* name);

// Deletes one key below `parent`; ERROR_ACCESS_DENIED when it has subkeys of its own.
LONG RegDeleteKey(HKEY parent, const char* subkey);

// The subkey at `index` in name order; ERROR_NO_MORE_ITEMS past the last. The order is computed from
// the key's current children, so index 0 after deleting child 0 is the next child.
LONG RegEnumKey(HKEY key, DWORD index, std::string* name);

// The value at `index` in creation order; ERROR_NO_MORE_ITEMS past the last.
LONG RegEnumValue(HKEY key, DWORD index, std::string* name, DWORD* type, std::vector<BYTE>* data);

// Opens the store when it is not open yet: empty when it can be used, else the reason, which names
// the file.
std::string RegistryStoreProblem();

// Owns an open key handle and closes it when it goes; holds 0 when nothing is open.
class ScopedKey {
  public:
    ScopedKey() = default;
    explicit ScopedKey(HKEY key) : m_Key(key) {}
    ~ScopedKey() { Reset(); }
    ScopedKey(ScopedKey&& other) noexcept : m_Key(other.Release()) {}
    ScopedKey& operator=(ScopedKey&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    ScopedKey(const ScopedKey&) = delete;
    ScopedKey& operator=(const ScopedKey&) = delete;

    HKEY Get() const { return m_Key; }
    // For the opener's result argument; closes what was held before.
    HKEY* Out() {
        Reset();
        return &m_Key;
    }
    HKEY Release() {
        const HKEY key = m_Key;
        m_Key = 0;
        return key;
    }
    void Reset(HKEY key = 0) {
        if (m_Key != 0) {
            RegCloseKey(m_Key);
        }
        m_Key = key;
    }
    explicit operator bool() const { return m_Key != 0; }

  private:
    HKEY m_Key = 0;
};

// Everything written on this thread while a transaction is alive commits together when Commit() is
// called, or not at all. Transactions nest: the outermost one commits; an inner one that ends without
// Commit() makes the whole transaction roll back. Other threads' writes wait meanwhile; their reads
// go on (and may see the transaction's writes before the commit).
// Lock order: a transaction holds the writers' lock for its whole life, and every writing call takes
// it too. An object whose own operations write the registry under its lock (the account database,
// its groups, the assumptions) is locked before any transaction that saves it; an object that only
// ever locks itself inside its owner's save (a right's recipients and their filters) may be locked
// inside the transaction. Reads take neither order's lock and never wait for a transaction.
class RegistryTransaction {
  public:
    RegistryTransaction();
    ~RegistryTransaction();
    RegistryTransaction(const RegistryTransaction&) = delete;
    RegistryTransaction& operator=(const RegistryTransaction&) = delete;

    // FALSE when the store could not commit (or an inner transaction was abandoned): nothing was kept.
    bool Commit();

  private:
    bool m_Done = false;
};

}  // namespace kelvane

/*
 * Reads, writes and deletes typed settings in the registry below HKEY_LOCAL_MACHINE\SOFTWARE,
 * under a company and a product name. The Key functions work on a key that the caller holds; the
 * Config getters and setters open the product key for one call, pass it to their Key counterpart
 * and close it again. ConfigSetRootNames has to run before them, as each opening builds the path
 * from the names set at that moment. Reading probes for the subkey and falls back to the caller's
 * default, while writing creates what is missing.
 */
#include "foundation/config_store.h"

#include <cstring>
#include <mutex>

namespace kelvane {

namespace {

constexpr DWORD kReadWrite = KEY_READ | KEY_WRITE;

struct RootNames {
    std::mutex mutex;
    std::string company;
    std::string product;
};

RootNames& Roots() {
    // Built on first use, so it is ready even for a caller that runs during static initialisation.
    static RootNames names;
    return names;
}

// A key to work on: either one this module opened (and closes again) or the caller's own key.
class OwnedKey {
  public:
    // ScopedKey is given 0 for a key that belongs to the caller, so only a key opened here is
    // closed.
    OwnedKey(HKEY key, bool owned) : m_Key(key), m_Owned(owned ? key : 0) {}
    HKEY get() const { return m_Key; }
    explicit operator bool() const { return m_Key != 0; }

  private:
    HKEY m_Key;
    ScopedKey m_Owned;
};

// The subkey for writing: created when missing, the key itself for a null subkey.
OwnedKey OpenForWrite(HKEY key, const char* subkey) {
    return OwnedKey(KeyOpenSubKey(key, subkey), subkey != nullptr);
}

// The subkey for reading, only when it exists already.
OwnedKey OpenForRead(HKEY key, const char* subkey) {
    // The probe comes first because OpenForWrite creates a missing subkey, and a read should leave
    // no empty key behind. A null subkey counts as missing here, while OpenForWrite takes it as
    // the key itself.
    if (!KeyExists(key, subkey)) {
        return OwnedKey(0, false);
    }
    return OpenForWrite(key, subkey);
}

// Reads a value of exactly up to `size` bytes into `buffer`; false when missing or longer.
// `length` receives the size of the value read.
bool ReadFixed(HKEY key, const char* subkey, const char* name, void* buffer, DWORD size,
               DWORD* length = nullptr) {
    const OwnedKey open = OpenForRead(key, subkey);
    if (!open) {
        return false;
    }
    DWORD read = size;
    const bool ok =
        RegQueryValueEx(open.get(), name, nullptr, static_cast<BYTE*>(buffer), &read) == ERROR_SUCCESS;
    if (length != nullptr) {
        *length = read;
    }
    return ok;
}

bool WriteValue(HKEY key, const char* subkey, const char* name, DWORD type, const void* data, DWORD size) {
    const OwnedKey open = OpenForWrite(key, subkey);
    if (!open) {
        return false;
    }
    return RegSetValueEx(open.get(), name, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

// Runs `action` on the freshly opened root key and closes it again.
template <typename Action>
auto WithRoot(Action action) {
    // The action runs even when the root could not be opened and then receives 0, so it has to
    // cope with that key. The root is closed only after the result has been made.
    const ScopedKey root(ConfigOpenRootKey());
    return action(root.Get());
}

}  // namespace

void ConfigSetRootNames(const std::string& company, const std::string& product) {
    // One lock covers both names, so that no reader pairs a new company with an old product.
    std::lock_guard lock(Roots().mutex);
    Roots().company = company;
    Roots().product = product;
}

HKEY ConfigOpenRootKey() {
    std::string path;
    {
        std::lock_guard lock(Roots().mutex);
        path = "SOFTWARE\\" + Roots().company + "\\" + Roots().product;
    }
    HKEY root = 0;
    // Opens the key, or creates it when missing. The handle passes to the caller, who closes it; 0
    // means failure.
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), kReadWrite, &root) != ERROR_SUCCESS) {
        return 0;
    }
    return root;
}

HKEY ConfigOpenSubKey(const char* subkey) {
    const ScopedKey root(ConfigOpenRootKey());
    if (!root) {
        return 0;
    }
    HKEY result = 0;
    // With a null subkey this is a second handle on the product key.
    if (RegCreateKeyEx(root.Get(), subkey, kReadWrite, &result) != ERROR_SUCCESS) {
        return 0;
    }
    return result;
}

DWORD ConfigGetDWORD(const char* subkey, const char* name, DWORD defaultValue) {
    return WithRoot([&](HKEY root) { return KeyGetDWORD(root, subkey, name, defaultValue); });
}

std::string ConfigGetString(const char* subkey, const char* name, const std::string& defaultText) {
    return WithRoot([&](HKEY root) { return KeyGetString(root, subkey, name, defaultText); });
}

double ConfigGetDouble(const char* subkey, const char* name, double defaultValue) {
    return WithRoot([&](HKEY root) { return KeyGetDouble(root, subkey, name, defaultValue); });
}

void ConfigGetBinary(const char* subkey, const char* name, void* buffer, DWORD size) {
    WithRoot([&](HKEY root) { KeyGetBinary(root, subkey, name, buffer, size); });
}

bool ConfigGetTypedBytes(const char* subkey, const char* name, DWORD& type, std::string& bytes) {
    return WithRoot([&](HKEY root) {
        const OwnedKey open = OpenForRead(root, subkey);
        DWORD size = 0;
        // This query fetches the size alone, the next one the data. `bytes` may already be resized
        // when the second query fails, so its content counts only when the result is true.
        if (!open || RegQueryValueEx(open.get(), name, nullptr, nullptr, &size) != ERROR_SUCCESS) {
            return false;
        }
        bytes.assign(size, '\0');
        if (RegQueryValueEx(open.get(), name, &type, reinterpret_cast<BYTE*>(bytes.data()), &size) !=
            ERROR_SUCCESS) {
            return false;
        }
        bytes.resize(size);
        return true;
    });
}

bool ConfigSetDWORD(const char* subkey, const char* name, DWORD value) {
    return WithRoot([&](HKEY root) { return KeySetDWORD(root, subkey, name, value); });
}

bool ConfigSetString(const char* subkey, const char* name, const char* text) {
    return WithRoot([&](HKEY root) { return KeySetString(root, subkey, name, text); });
}

bool ConfigSetDouble(const char* subkey, const char* name, double value) {
    return WithRoot([&](HKEY root) { return KeySetDouble(root, subkey, name, value); });
}

void ConfigSetBinary(const char* subkey, const char* name, const void* data, DWORD size) {
    WithRoot([&](HKEY root) { KeySetBinary(root, subkey, name, data, size); });
}

// Works depth first, because RegDeleteKey refuses a key that still has subkeys: for "A" holding
// "B", the inner call removes "A\B" before "A" goes. With a null subkey the children of the
// product key are deleted, but the key itself and its values stay.
void ConfigDeleteKey(const char* subkey) {
    {
        // These handles sit in a block of their own so that they are closed before the deletion at
        // the end: Windows keeps a deleted key until its last handle is closed.
        const ScopedKey root(ConfigOpenRootKey());
        const OwnedKey open = OpenForWrite(root.Get(), subkey);
        if (!open) {
            return;
        }
        std::string child;
        // Asks for index 0 each time, since a deleted child makes room for the next. A name of
        // more than 512 characters ends the walk.
        while (RegEnumKey(open.get(), 0, &child) == ERROR_SUCCESS && child.size() <= 512) {
            const std::string path = subkey == nullptr ? child : std::string(subkey) + "\\" + child;
            ConfigDeleteKey(path.c_str());
            std::string first;
            if (RegEnumKey(open.get(), 0, &first) == ERROR_SUCCESS && first == child) {
                break;  // the child survived its deletion; walking on would find it again for ever
            }
        }
    }
    const ScopedKey root(ConfigOpenRootKey());
    if (root && subkey != nullptr) {
        RegDeleteKey(root.Get(), subkey);
    }
}

std::vector<std::string> ConfigSubkeyNames(const char* subkey) {
    std::vector<std::string> names;
    const ScopedKey root(ConfigOpenRootKey());
    ScopedKey key;
    // Opens without creating, so a missing key gives an empty list and stays missing; a null
    // subkey gives an empty list too.
    if (!root || subkey == nullptr ||
        RegOpenKeyEx(root.Get(), subkey, KEY_READ, key.Out()) != ERROR_SUCCESS) {
        return names;
    }
    std::string name;
    for (DWORD index = 0; RegEnumKey(key.Get(), index, &name) == ERROR_SUCCESS; ++index) {
        names.push_back(name);
    }
    return names;
}

void ConfigDeleteSubkeysExcept(const char* subkey, const std::function<bool(const std::string&)>& keep) {
    const ScopedKey key(ConfigOpenSubKey(subkey));
    std::string child;
    // The index moves only past subkeys that stay. With A, B and C and only B kept, A goes at
    // index 0, B moves to 0 and is kept, and C is found at index 1 and goes.
    for (DWORD index = 0; key && RegEnumKey(key.Get(), index, &child) == ERROR_SUCCESS;) {
        if (keep(child)) {
            ++index;
            continue;
        }
        ConfigDeleteKey((subkey == nullptr ? child : std::string(subkey) + "\\" + child).c_str());
        // The next subkey moves into the deleted one's place.
        std::string now;
        // The same name in the same place means that the deletion failed; stepping over it lets
        // the loop end.
        if (RegEnumKey(key.Get(), index, &now) == ERROR_SUCCESS && now == child) {
            ++index;
        }
    }
}

bool ConfigValueExists(const char* subkey, const char* name) {
    return WithRoot([&](HKEY root) { return KeyValueExists(root, subkey, name); });
}

bool ConfigDeleteValue(const char* subkey, const char* name) {
    return WithRoot([&](HKEY root) { return KeyDeleteValue(root, subkey, name); });
}

HKEY KeyOpenSubKey(HKEY key, const char* subkey) {
    if (subkey == nullptr) {
        // This is the caller's own handle, not a second one, so the result may be closed only when
        // `subkey` was not null.
        return key;
    }
    HKEY result = 0;
    if (RegCreateKeyEx(key, subkey, kReadWrite, &result) != ERROR_SUCCESS) {
        return 0;
    }
    return result;
}

DWORD KeyGetDWORD(HKEY key, const char* subkey, const char* name, DWORD defaultValue) {
    DWORD value = 0;  // a shorter value reads zero-extended, never as stale bytes
    return ReadFixed(key, subkey, name, &value, sizeof value) ? value : defaultValue;
}

std::string KeyGetString(HKEY key, const char* subkey, const char* name, const std::string& defaultText) {
    const OwnedKey open = OpenForRead(key, subkey);
    if (!open) {
        return defaultText;
    }
    DWORD size = 0;
    // The type is not asked for, so a value of another type also comes back as text, up to its
    // first zero byte.
    if (RegQueryValueEx(open.get(), name, nullptr, nullptr, &size) != ERROR_SUCCESS) {
        return defaultText;
    }
    // A std::string keeps a NUL after its last character, so the strlen below stays in bounds even
    // when the stored value has no terminator.
    std::string text(size, '\0');
    if (RegQueryValueEx(open.get(), name, nullptr, reinterpret_cast<BYTE*>(text.data()), &size) !=
        ERROR_SUCCESS) {
        return defaultText;
    }
    text.resize(std::strlen(text.c_str()));  // the text ends at its first NUL
    return text;
}

double KeyGetDouble(HKEY key, const char* subkey, const char* name, double defaultValue) {
    // Fewer than eight bytes are no double (a DWORD left where a date belongs): the default.
    double value = 0.0;
    DWORD length = 0;
    // A longer value fails in ReadFixed and a shorter one fails on the length, so only exactly
    // eight bytes are taken.
    return ReadFixed(key, subkey, name, &value, sizeof value, &length) && length == sizeof value
               ? value
               : defaultValue;
}

void KeyGetBinary(HKEY key, const char* subkey, const char* name, void* buffer, DWORD size) {
    // The result is dropped, so the caller puts its defaults into the buffer beforehand; a missing
    // subkey leaves them there.
    ReadFixed(key, subkey, name, buffer, size);
}

bool KeySetDWORD(HKEY key, const char* subkey, const char* name, DWORD value) {
    return WriteValue(key, subkey, name, REG_DWORD, &value, sizeof value);
}

bool KeySetString(HKEY key, const char* subkey, const char* name, const char* text) {
    // Null arguments mean deletion: a null name removes the whole subkey, a null text removes just
    // the value.
    if (name == nullptr) {
        return key != 0 && RegDeleteKey(key, subkey) == ERROR_SUCCESS;
    }
    if (text == nullptr) {
        const OwnedKey open = OpenForWrite(key, subkey);
        return open && RegDeleteValue(open.get(), name) == ERROR_SUCCESS;
    }
    // The terminating NUL is stored too, so "abc" takes 4 bytes.
    return WriteValue(key, subkey, name, REG_SZ, text, static_cast<DWORD>(std::strlen(text) + 1));
}

bool KeySetDouble(HKEY key, const char* subkey, const char* name, double value) {
    return WriteValue(key, subkey, name, REG_BINARY, &value, sizeof value);
}

void KeySetBinary(HKEY key, const char* subkey, const char* name, const void* data, DWORD size) {
    WriteValue(key, subkey, name, REG_BINARY, data, size);
}

bool KeyExists(HKEY key, const char* subkey) {
    if (subkey == nullptr) {
        return false;
    }
    ScopedKey open;
    // RegOpenKeyEx does not create the key as RegCreateKeyEx would, which is what lets OpenForRead
    // use this as its probe.
    return RegOpenKeyEx(key, subkey, KEY_READ, open.Out()) == ERROR_SUCCESS;
}

bool KeyValueExists(HKEY key, const char* subkey, const char* name) {
    const OwnedKey open = OpenForRead(key, subkey);
    return open && RegQueryValueEx(open.get(), name, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

bool KeyDeleteValue(HKEY key, const char* subkey, const char* name) {
    const OwnedKey open = OpenForWrite(key, subkey);
    if (!open) {
        return true;
    }
    return RegDeleteValue(open.get(), name) == ERROR_SUCCESS;
}

// Appends to `list` without clearing it, and leaves it as it was when the value cannot be read.
void KeyGetMultiString(HKEY key, const char* subkey, const char* name, std::vector<std::string>& list) {
    const OwnedKey open = OpenForRead(key, subkey);
    if (!open) {
        return;
    }
    DWORD size = 0;
    if (RegQueryValueEx(open.get(), name, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0) {
        return;
    }
    std::string data(size, '\0');
    if (RegQueryValueEx(open.get(), name, nullptr, reinterpret_cast<BYTE*>(data.data()), &size) !=
        ERROR_SUCCESS) {
        return;
    }
    // The value is a run of NUL-ended strings closed by an empty one. The bytes a b 0 c 0 0 give
    // "ab" at offset 0 and "c" at offset 3; the empty text at offset 5 ends the loop. A last
    // string without a NUL takes the rest of the data.
    for (std::size_t offset = 0; offset < data.size();) {
        const std::size_t end = data.find('\0', offset);
        std::string text = data.substr(offset, end == std::string::npos ? std::string::npos : end - offset);
        if (text.empty()) {
            break;
        }
        // Has to come before the move, after which the size of `text` is unspecified.
        offset += text.size() + 1;
        list.push_back(std::move(text));
    }
}

}  // namespace kelvane

/*
 * Answers the registry calls by turning a handle and a path into a store key id and passing the
 * work to the single RegistryStore. A call resolves its handle through the table of open keys,
 * walks the path one component at a time where there is one, and then reads or changes the key by
 * its id. Reads hold the store's mutex for the length of the call. Writes hold the writers' lock,
 * which a RegistryTransaction keeps until it is destroyed, so one thread can group several writes
 * while those of others wait.
 */
#include "platform/registry.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/registry_store.h"

namespace kelvane {

namespace {

using KeyId = RegistryStore::KeyId;

// What a handle stands for: the store's key and the rights asked for at opening, which are
// recorded as given and compared only when a later call resolves the handle.
struct OpenKey {
    KeyId id;
    DWORD access;
};

// Handles of open keys. Guarded by the store's mutex; handle numbers only grow, so a closed handle
// never names another key later.
struct HandleTable {
    std::unordered_map<HKEY, OpenKey> open;
    HKEY next = 0x1000;
};

HandleTable& Handles() {
    static HandleTable table;
    return table;
}

RegistryStore& Store() {
    return RegistryStore::Instance();
}

// The two roots are not in the table and carry all rights. The result is a copy, so it stays
// usable when the table changes afterwards.
std::optional<OpenKey> Lookup(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE) {
        return OpenKey{RegistryStore::kLocalMachine, KEY_ALL_ACCESS};
    }
    if (key == HKEY_CURRENT_USER) {
        return OpenKey{RegistryStore::kCurrentUser, KEY_ALL_ACCESS};
    }
    const auto found = Handles().open.find(key);
    if (found == Handles().open.end()) {
        return std::nullopt;
    }
    return found->second;
}

// The components of a path; only "\" separates, and empty components are skipped.
std::vector<std::string> SplitPath(const char* subkey) {
    // "\SYSTEM\\RAS\" gives the two parts "SYSTEM" and "RAS"; a null or empty path gives none,
    // which the callers take as the starting key itself.
    std::vector<std::string> parts;
    if (subkey == nullptr) {
        return parts;
    }
    std::string part;
    for (const char* p = subkey; *p != '\0'; ++p) {
        if (*p == '\\') {
            if (!part.empty()) {
                parts.push_back(std::move(part));
            }
            // A moved-from string has no promised content, so it is emptied before the next
            // component is collected.
            part.clear();
        } else {
            part += *p;
        }
    }
    if (!part.empty()) {
        parts.push_back(std::move(part));
    }
    return parts;
}

}  // namespace

std::string RegistryStoreProblem() {
    return Store().EnsureOpen() ? std::string() : Store().OpenError();
}

namespace {

// Resolves `key` to a live key, or an error number.
LONG Resolve(HKEY key, DWORD needed, KeyId* id) {
    // The checks run from the general to the particular: store, handle, rights, and last whether
    // the key still exists, since a handle can outlive its key. `*id` is written only on success.
    if (!Store().EnsureOpen()) {
        return ERROR_BADDB;
    }
    const auto open = Lookup(key);
    if (!open) {
        return ERROR_INVALID_HANDLE;
    }
    // Only the low 16 bits, the rights specific to keys, are compared. A handle opened with
    // KEY_READ (0x20019) has 0x0019 there, so KEY_QUERY_VALUE (0x0001) passes and KEY_SET_VALUE
    // (0x0002) is denied. A `needed` of 0 passes for any handle.
    if ((open->access & needed & 0xFFFF) != (needed & 0xFFFF)) {
        return ERROR_ACCESS_DENIED;
    }
    if (!Store().KeyExists(open->id)) {
        return ERROR_KEY_DELETED;
    }
    *id = open->id;
    return ERROR_SUCCESS;
}

HKEY NewHandle(KeyId id, DWORD access) {
    auto& table = Handles();
    const HKEY handle = table.next++;
    table.open.emplace(handle, OpenKey{id, access});
    return handle;
}

// Walks `parts` down from `id`; ERROR_FILE_NOT_FOUND at the first missing component. Callers hold
// the store's call lock.
LONG FindPath(KeyId id, const std::vector<std::string>& parts, KeyId* found) {
    for (const auto& part : parts) {
        const auto child = Store().FindChild(id, part);
        if (!child) {
            return ERROR_FILE_NOT_FOUND;
        }
        id = *child;
    }
    *found = id;
    return ERROR_SUCCESS;
}

// Creates what is missing of the path below `parent`, all of it or nothing, under the writers' lock.
LONG CreatePath(HKEY parent, const std::vector<std::string>& parts, KeyId* created) {
    const RegistryStore::WriteLock lock(Store());
    KeyId id = 0;
    // The parent is resolved again because the caller's lookup ran under a lock it has since
    // released, and the key may have been deleted in between. No right is demanded of the parent
    // handle.
    if (const LONG error = Resolve(parent, 0, &id); error != ERROR_SUCCESS) {
        return error;
    }
    // Any return before Commit() destroys the transaction unfinished and rolls it back: if "A"
    // exists and "A\B\C" is asked for, a failure at "C" also takes back "B". It is declared after
    // the lock, so it ends while the lock is still held.
    RegistryTransaction transaction;
    for (const auto& part : parts) {
        const auto child = Store().CreateChild(id, part);
        if (!child) {
            return ERROR_ACCESS_DENIED;
        }
        id = *child;
    }
    if (!transaction.Commit()) {
        return ERROR_ACCESS_DENIED;
    }
    *created = id;
    return ERROR_SUCCESS;
}

// `*result` is set to 0 before anything can fail, so a ScopedKey filled through Out() owns nothing
// after an error.
LONG OpenOrCreate(HKEY parent, const char* subkey, DWORD access, HKEY* result, bool create) {
    if (result == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = 0;
    const auto parts = SplitPath(subkey);
    KeyId id = 0;
    {
        // Opening an existing key only reads, so it never waits for another thread's transaction.
        std::lock_guard lock(Store().Mutex());
        if (const LONG error = Resolve(parent, 0, &id); error != ERROR_SUCCESS) {
            return error;
        }
        const LONG error = FindPath(id, parts, &id);
        if (error == ERROR_SUCCESS) {
            *result = NewHandle(id, access);
            return ERROR_SUCCESS;
        }
        // Only a missing component leads on to creation; other errors go back to the caller even
        // when `create` is set.
        if (!create || error != ERROR_FILE_NOT_FOUND) {
            return error;
        }
    }
    // The block above has released the mutex by now. A transaction takes the writers' lock first
    // and the mutex second, so waiting for the writers' lock with the mutex held could deadlock
    // with another writer.
    if (const LONG error = CreatePath(parent, parts, &id); error != ERROR_SUCCESS) {
        return error;
    }
    std::lock_guard lock(Store().Mutex());
    *result = NewHandle(id, access);
    return ERROR_SUCCESS;
}

std::string NameOf(const char* name) {
    return name == nullptr ? std::string() : std::string(name);
}

}  // namespace

LONG RegOpenKeyEx(HKEY parent, const char* subkey, DWORD access, HKEY* result) {
    return OpenOrCreate(parent, subkey, access, result, false);
}

LONG RegCreateKeyEx(HKEY parent, const char* subkey, DWORD access, HKEY* result) {
    return OpenOrCreate(parent, subkey, access, result, true);
}

LONG RegCloseKey(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER) {
        return ERROR_SUCCESS;
    }
    // Closing skips Resolve, so the handle of a deleted key can still be closed. A second close of
    // the same handle finds no entry and answers ERROR_INVALID_HANDLE.
    std::lock_guard lock(Store().Mutex());
    return Handles().open.erase(key) > 0 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueEx(HKEY key, const char* name, DWORD* type, BYTE* data, DWORD* size) {
    std::lock_guard lock(Store().Mutex());
    KeyId id = 0;
    if (const LONG error = Resolve(key, KEY_QUERY_VALUE, &id); error != ERROR_SUCCESS) {
        return error;
    }
    const auto value = Store().GetValue(id, NameOf(name));
    if (!value) {
        return ERROR_FILE_NOT_FOUND;
    }
    // The type is stored before the size is checked, so the caller has it even when the answer is
    // ERROR_MORE_DATA.
    if (type != nullptr) {
        *type = value->type;
    }
    const auto needed = static_cast<DWORD>(value->data.size());
    // With null `data` the call only reports the size and succeeds. With a buffer of 2 bytes for a
    // 4-byte value, `*size` becomes 4 and nothing is copied.
    if (data != nullptr) {
        if (size == nullptr) {
            return ERROR_INVALID_PARAMETER;
        }
        if (*size < needed) {
            *size = needed;
            return ERROR_MORE_DATA;
        }
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (needed > 0) {
            std::memcpy(data, value->data.data(), needed);
        }
    }
    if (size != nullptr) {
        *size = needed;
    }
    return ERROR_SUCCESS;
}

LONG RegSetValueEx(HKEY key, const char* name, DWORD type, const BYTE* data, DWORD size) {
    // Null data is accepted with size 0, which writes an empty value.
    if (data == nullptr && size > 0) {
        return ERROR_INVALID_PARAMETER;
    }
    const RegistryStore::WriteLock lock(Store());
    KeyId id = 0;
    if (const LONG error = Resolve(key, KEY_SET_VALUE, &id); error != ERROR_SUCCESS) {
        return error;
    }
    return Store().SetValue(id, NameOf(name), type, data, size) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG RegDeleteValue(HKEY key, const char* name) {
    const RegistryStore::WriteLock lock(Store());
    KeyId id = 0;
    if (const LONG error = Resolve(key, KEY_SET_VALUE, &id); error != ERROR_SUCCESS) {
        return error;
    }
    // The store answers in three ways: 1 for a deleted value, 0 for one that was not there, and
    // anything else for a failure.
    switch (Store().DeleteValue(id, NameOf(name))) {
        case 1:
            return ERROR_SUCCESS;
        case 0:
            return ERROR_FILE_NOT_FOUND;
        default:
            return ERROR_ACCESS_DENIED;
    }
}

LONG RegDeleteKey(HKEY parent, const char* subkey) {
    const RegistryStore::WriteLock lock(Store());
    const auto parts = SplitPath(subkey);
    if (parts.empty()) {
        return ERROR_INVALID_PARAMETER;  // a key is deleted from its parent, never through itself
    }
    KeyId id = 0;
    if (const LONG error = Resolve(parent, 0, &id); error != ERROR_SUCCESS) {
        return error;
    }
    for (const auto& part : parts) {
        const auto child = Store().FindChild(id, part);
        if (!child) {
            return ERROR_FILE_NOT_FOUND;
        }
        id = *child;
    }
    // The writers' lock is held from the walk to the deletion, so no other thread's writing call
    // can add a subkey between this test and the delete.
    if (Store().HasChildren(id)) {
        return ERROR_ACCESS_DENIED;
    }
    return Store().DeleteLeafKey(id) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG RegEnumKey(HKEY key, DWORD index, std::string* name) {
    std::lock_guard lock(Store().Mutex());
    KeyId id = 0;
    if (const LONG error = Resolve(key, KEY_ENUMERATE_SUB_KEYS, &id); error != ERROR_SUCCESS) {
        return error;
    }
    auto child = Store().ChildAt(id, index);
    if (!child) {
        return ERROR_NO_MORE_ITEMS;
    }
    // A null `name` makes the call a plain test for whether a child exists at `index`.
    if (name != nullptr) {
        *name = std::move(*child);
    }
    return ERROR_SUCCESS;
}

LONG RegEnumValue(HKEY key, DWORD index, std::string* name, DWORD* type, std::vector<BYTE>* data) {
    std::lock_guard lock(Store().Mutex());
    KeyId id = 0;
    if (const LONG error = Resolve(key, KEY_QUERY_VALUE, &id); error != ERROR_SUCCESS) {
        return error;
    }
    // The value is the call's own copy, so its name and bytes are moved out instead of copied;
    // unlike RegQueryValueEx there is no buffer size to negotiate.
    auto value = Store().ValueAt(id, index);
    if (!value) {
        return ERROR_NO_MORE_ITEMS;
    }
    if (name != nullptr) {
        *name = std::move(value->name);
    }
    if (type != nullptr) {
        *type = value->type;
    }
    if (data != nullptr) {
        *data = std::move(value->data);
    }
    return ERROR_SUCCESS;
}

RegistryTransaction::RegistryTransaction() {
    // The writers' lock stays held until the destructor, while the mutex is held only to begin,
    // which lets reads continue. Writing calls made inside the transaction take the writers' lock
    // again on this thread.
    Store().WriteMutex().lock();
    std::lock_guard lock(Store().Mutex());
    Store().BeginTransaction();
}

RegistryTransaction::~RegistryTransaction() {
    // Without a Commit() the changes are rolled back, and only then is the writers' lock released,
    // so the next writer starts after the rollback. A lock belongs to its thread, so the object
    // must be destroyed on the thread that created it.
    if (!m_Done) {
        std::lock_guard lock(Store().Mutex());
        Store().EndTransaction(false);
    }
    Store().WriteMutex().unlock();
}

bool RegistryTransaction::Commit() {
    if (m_Done) {
        return false;
    }
    // Set before the store is asked, so a commit that fails is not ended a second time by the
    // destructor. A repeated Commit() answers false, and the writers' lock stays held until
    // destruction either way.
    m_Done = true;
    std::lock_guard lock(Store().Mutex());
    return Store().EndTransaction(true);
}

}  // namespace kelvane

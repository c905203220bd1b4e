/*
 * Reads dial-up entries from registry keys below HKEY_LOCAL_MACHINE and looks up an interface's
 * IPv4 address through getifaddrs. Nothing is cached or shared: each registry reader opens its key
 * in a ScopedKey that closes on every return path, so the next call sees a changed registry and no
 * call has to come before another. A missing or mistyped value does not fail the entry; two
 * helpers put a default in its place. Failures come back as false, an empty list, nullopt or an
 * empty string, not as error numbers.
 */
#include "platform/ras_phonebook.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include "platform/platform_texts.h"
#include "platform/registry.h"

namespace kelvane {

namespace texts = platform_texts;

namespace {

// Only a REG_DWORD of exactly four bytes counts. A longer value already fails the query with
// ERROR_MORE_DATA; a shorter one or another type is copied but then dropped for `fallback`.
DWORD ReadDword(HKEY key, const char* name, DWORD fallback) {
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegQueryValueEx(key, name, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value) {
        return fallback;
    }
    return value;
}

// Asks for the size first, then reads into a buffer of that size. A value that grew between the
// two calls no longer fits and gives `fallback`; one that shrank is cut to the size the second
// call reports.
std::string ReadText(HKEY key, const char* name, const std::string& fallback) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueEx(key, name, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) {
        return fallback;
    }
    std::string text(size, '\0');
    if (RegQueryValueEx(key, name, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS) {
        return fallback;
    }
    text.resize(size);
    // The stored bytes may include the terminator: "ppp0" written with its NUL has size 5 and
    // becomes a text of 4.
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    return text;
}

}  // namespace

bool RasPhonebookExists() {
    ScopedKey key;
    return RegOpenKeyEx(HKEY_LOCAL_MACHINE, texts::kRasPhonebookKey, KEY_READ, key.Out()) == ERROR_SUCCESS;
}

std::vector<std::string> RasPhonebookEntryNames() {
    std::vector<std::string> names;
    ScopedKey key;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, texts::kRasPhonebookKey, KEY_READ, key.Out()) != ERROR_SUCCESS) {
        return names;
    }
    std::string name;
    // Each step locks the registry on its own, so keys added or deleted meanwhile shift the
    // indexes and a name can be skipped or repeated.
    for (DWORD index = 0; RegEnumKey(key.Get(), index, &name) == ERROR_SUCCESS; ++index) {
        names.push_back(name);
    }
    return names;
}

std::optional<RasPhonebookEntry> ReadRasPhonebookEntry(const std::string& name) {
    // An entry name is one key component; "\" would reach another key.
    if (name.empty() || name.find('\\') != std::string::npos) {
        return std::nullopt;
    }
    ScopedKey key;
    const std::string path = std::string(texts::kRasPhonebookKey) + "\\" + name;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ, key.Out()) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    RasPhonebookEntry entry;
    entry.name = name;
    entry.simulated = ReadDword(key.Get(), texts::kRasSimulatedValue, 0) != 0;
    // The fallback is the member's own initial value, so the default stands in the struct alone.
    entry.connectMs = ReadDword(key.Get(), texts::kRasConnectMsValue, entry.connectMs);
    entry.failError = ReadDword(key.Get(), texts::kRasFailErrorValue, 0);
    entry.address = ReadText(key.Get(), texts::kRasAddressValue, entry.address);
    entry.startError = ReadDword(key.Get(), texts::kRasStartErrorValue, 0);
    entry.dropMs = ReadDword(key.Get(), texts::kRasDropMsValue, 0);
    entry.hangUpError = ReadDword(key.Get(), texts::kRasHangUpErrorValue, 0);
    entry.upAtStart = ReadDword(key.Get(), texts::kRasUpAtStartValue, 0) != 0;
    entry.dialCommand = ReadText(key.Get(), texts::kRasDialCommandValue, "");
    entry.hangUpCommand = ReadText(key.Get(), texts::kRasHangUpCommandValue, "");
    entry.interfaceName = ReadText(key.Get(), texts::kRasInterfaceValue, "");
    return entry;
}

std::string InterfaceIPv4Address(const std::string& name) {
    ifaddrs* list = nullptr;
    if (name.empty() || getifaddrs(&list) != 0) {
        return {};
    }
    std::string found;
    for (ifaddrs* entry = list; entry != nullptr && found.empty(); entry = entry->ifa_next) {
        // getifaddrs lists one item per address, so an interface can appear several times, and an
        // item without an address has a null ifa_addr that must be tested before its family.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || name != entry->ifa_name) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) {
            found = text;
        }
    }
    freeifaddrs(list);
    return found;
}

}  // namespace kelvane

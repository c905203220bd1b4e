/*
 * Keeps DHCP option values in memory and moves them to and from archives and the registry. In the
 * container the map key is the authority: copying and archive loading go through OptionFor, which
 * reuses the held object, and then set the object's code back to the key. SetOption instead
 * replaces the object, so a pointer obtained earlier for that code dies with it. Registry loading
 * builds new options and enters them through SetOption.
 */
#include "netservices/dhcp_option.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

#include "foundation/archive.h"
#include "foundation/config_store.h"
#include "netservices/netservices_texts.h"

namespace kelvane {

namespace texts = netservices_texts;

KELVANE_IMPLEMENT_DYNCREATE(CDHCPOption, CObject, 1)
KELVANE_IMPLEMENT_DYNCREATE(CDHCPOptionsContainer, CObject, 1)

namespace {

// The smallest archive form of one container entry: the entry's code, the option's code and length.
constexpr std::size_t kMinEntryBytes = 3;

// The code that an option key "%u" names; none for another name.
std::optional<BYTE> CodeOfKey(const std::string& name) {
    unsigned code = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), code);
    // The number must fill the whole name and fit a byte: "66" gives 66, while "66x", "256" and an
    // empty name give none. "066" also gives 66, so two subkeys can name one code; the one read
    // later then stays.
    if (error != std::errc() || end != name.data() + name.size() || code > 0xFF) {
        return std::nullopt;
    }
    return static_cast<BYTE>(code);
}

}  // namespace

CDHCPOption::CDHCPOption(BYTE code, BYTE length, const BYTE* data) : m_Code(code), m_Length(length) {
    // A BYTE length is at most 255, the size of m_Data, so the copy cannot overrun it.
    std::copy_n(data, length, m_Data.begin());
}

void CDHCPOption::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar.WriteByte(m_Code);
        ar.WriteByte(m_Length);
        for (std::size_t i = 0; i < m_Length; ++i) {
            ar.WriteWORD(m_Data[i]);
        }
        return;
    }
    m_Code = ar.ReadByte();
    const BYTE length = ar.ReadByte();
    // Each data byte occupies a two-byte word, so a length of 10 calls for 20 bytes. The check
    // comes before the held data is cleared.
    ar.CheckCount(length, sizeof(WORD));
    m_Data.fill(0);
    for (std::size_t i = 0; i < length; ++i) {
        // The high byte of the word carries nothing.
        m_Data[i] = static_cast<BYTE>(ar.ReadWORD());
    }
    // Set only once every word has been read; a throw midway leaves the former length beside the
    // new code and the partly filled data.
    m_Length = length;
}

void CDHCPOption::SaveToRegistry(const std::string& key) const {
    ConfigSetDWORD(key.c_str(), texts::kDHCPOptionValue, m_Code);
    ConfigSetDWORD(key.c_str(), texts::kDHCPOptionLengthValue, m_Length);
    ConfigSetBinary(key.c_str(), texts::kDHCPOptionDataValue, m_Data.data(), m_Length);
}

void CDHCPOption::LoadFromRegistry(const std::string& key) {
    m_Code = static_cast<BYTE>(ConfigGetDWORD(key.c_str(), texts::kDHCPOptionValue, 0));
    // A stored length of 300 becomes 44, which keeps the later copy within m_Data.
    m_Length = static_cast<BYTE>(ConfigGetDWORD(key.c_str(), texts::kDHCPOptionLengthValue, 0) % 256);
    m_Data.fill(0);
    DWORD type = 0;
    std::string bytes;
    if (ConfigGetTypedBytes(key.c_str(), texts::kDHCPOptionDataValue, type, bytes) && type == REG_BINARY) {
        // The smaller size wins: 10 stored bytes with length 4 copy 4, and 4 stored bytes with
        // length 10 copy 4 and leave six zeros from the fill above.
        std::memcpy(m_Data.data(), bytes.data(), std::min<std::size_t>(bytes.size(), m_Length));
    }
}

void CDHCPOptionsContainer::SetOption(std::unique_ptr<CDHCPOption> option) {
    if (option == nullptr) {
        return;
    }
    std::lock_guard lock(*this);
    const BYTE code = option->m_Code;
    m_Options.insert_or_assign(code, std::move(option));
}

CDHCPOption* CDHCPOptionsContainer::GetOption(BYTE code) const {
    std::lock_guard lock(*this);
    const auto it = m_Options.find(code);
    return it == m_Options.end() ? nullptr : it->second.get();
}

std::size_t CDHCPOptionsContainer::GetCount() const {
    std::lock_guard lock(*this);
    return m_Options.size();
}

CDHCPOption& CDHCPOptionsContainer::OptionFor(BYTE code) {
    // Indexing enters a null pointer for a code not held yet, which is filled at once so that the
    // other methods can dereference every entry.
    std::unique_ptr<CDHCPOption>& slot = m_Options[code];
    if (slot == nullptr) {
        slot = std::make_unique<CDHCPOption>();
        slot->m_Code = code;
    }
    return *slot;
}

void CDHCPOptionsContainer::CopyFrom(const CDHCPOptionsContainer& other) {
    if (&other == this) {
        return;
    }
    std::lock_guard mine(*this);
    std::lock_guard theirs(other);
    std::erase_if(m_Options, [&other](const auto& entry) { return !other.m_Options.contains(entry.first); });
    for (const auto& [code, option] : other.m_Options) {
        CDHCPOption& target = OptionFor(code);
        target = *option;
        // The assignment also copied the source's m_Code, which is a public field and may differ
        // from its key.
        target.m_Code = code;
    }
}

void CDHCPOptionsContainer::Serialize(CArchive& ar) {
    std::lock_guard lock(*this);
    if (ar.IsLoading()) {
        Load(ar);
        return;
    }
    // Written under the same lock as the entries, so the count matches what follows.
    ar.WriteDWORD(static_cast<DWORD>(m_Options.size()));
    for (const auto& [code, option] : m_Options) {
        ar.WriteByte(code);
        option->Serialize(ar);
    }
}

void CDHCPOptionsContainer::Load(CArchive& ar) {
    const DWORD count = ar.ReadDWORD();
    ar.CheckCount(count, kMinEntryBytes);
    std::set<BYTE> codesRead;
    for (DWORD i = 0; i < count; ++i) {
        const BYTE code = ar.ReadByte();
        CDHCPOption& option = OptionFor(code);
        codesRead.insert(code);
        option.Serialize(ar);
        // The option's own form carries a code too, and reading it has just overwritten m_Code. If
        // the archive repeats a code, the later entry refills the same object.
        option.m_Code = code;
    }
    // Deleting comes last, so a throw while reading leaves the options not yet reached in place.
    std::erase_if(m_Options, [&codesRead](const auto& entry) { return !codesRead.contains(entry.first); });
}

void CDHCPOptionsContainer::SaveToRegistry(const std::string& key) const {
    std::lock_guard lock(*this);
    for (const auto& [code, option] : m_Options) {
        option->SaveToRegistry(key + "\\" + std::to_string(code));
    }
}

void CDHCPOptionsContainer::LoadFromRegistry(const std::string& key) {
    std::lock_guard lock(*this);
    // Options already held under codes without a subkey stay, unlike when loading from an archive.
    for (const std::string& name : ConfigSubkeyNames(key.c_str())) {
        auto option = std::make_unique<CDHCPOption>();
        option->LoadFromRegistry(key + "\\" + name);
        // A name that is no code leaves the option with the code from its stored value.
        if (const auto code = CodeOfKey(name)) {
            option->m_Code = *code;
        }
        SetOption(std::move(option));
    }
}

}  // namespace kelvane

#pragma once
// CDHCPOption: one DHCP option value as its wire bytes (an address inside it is in network order).
// CDHCPOptionsContainer: the options of one level (global, a scope, a reservation), at most one per
// code.
//
// Registry form of an option, under its own key "<container key>\<code>": "Option" (REG_DWORD, the
// code), "OptionLength" (REG_DWORD) and "OptionData" (REG_BINARY, Length bytes). Loading takes the
// length modulo 256; data shorter than the length reads as zeros, bytes past the length are zero.
// A container writes each option under "%u" (the code) below its key and deletes nothing; loading
// reads every subkey whatever its name and enters each option with SetOption. An option stored under
// a key that names another code takes the code of its key.
//
// Archive form: an option is Code (8 bits), Length (8 bits), then each data byte as a 16-bit word
// whose low byte is the data byte. A container is the count (32 bits), then per option in code
// order its code (8 bits) and its own form. Loading a container enters an option of each code read
// (reusing the one held), takes the code of the entry for the option, and afterwards deletes the held
// options of codes the archive lacked. Loading throws CArchiveException; what was read stays.
//
// Ownership: the container owns its options. Pointers from GetOption stay valid while the caller
// holds the container's lock (it is a CLockable) and no other thread replaces that code.
//
// Threads: every operation of the container takes its recursive lock. CopyFrom takes this
// container's lock before the other's.

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "foundation/lockable.h"
#include "foundation/object.h"
#include "platform/win_types.h"

namespace kelvane {

class CDHCPOption : public CObject {
    KELVANE_DECLARE_DYNCREATE(CDHCPOption)

  public:
    static constexpr std::size_t kMaxData = 255;

    // Code 0, length 0, zeroed data.
    CDHCPOption() = default;
    // Copies `length` bytes of `data`; the rest stays zero.
    CDHCPOption(BYTE code, BYTE length, const BYTE* data);

    void Serialize(CArchive& ar) override;
    virtual void SaveToRegistry(const std::string& key) const;
    virtual void LoadFromRegistry(const std::string& key);

    BYTE m_Code = 0;
    BYTE m_Length = 0;
    std::array<BYTE, kMaxData> m_Data{};
};

class CDHCPOptionsContainer : public CObject, public CLockable {
    KELVANE_DECLARE_DYNCREATE(CDHCPOptionsContainer)

  public:
    using Options = std::map<BYTE, std::unique_ptr<CDHCPOption>>;

    CDHCPOptionsContainer() = default;
    CDHCPOptionsContainer(const CDHCPOptionsContainer&) = delete;
    CDHCPOptionsContainer& operator=(const CDHCPOptionsContainer&) = delete;

    // Enters `option` under its code, deleting an option of that code. Null is ignored.
    void SetOption(std::unique_ptr<CDHCPOption> option);
    // The option of `code`, or null.
    CDHCPOption* GetOption(BYTE code) const;
    // Deletes the options whose code `other` lacks, then copies each of the other's options into the
    // one of the same code here (made when missing). Nothing for the container itself.
    void CopyFrom(const CDHCPOptionsContainer& other);

    std::size_t GetCount() const;
    // The options in code order, for iteration under the lock.
    const Options& GetOptions() const { return m_Options; }

    void Serialize(CArchive& ar) override;
    virtual void SaveToRegistry(const std::string& key) const;
    virtual void LoadFromRegistry(const std::string& key);

  private:
    void Load(CArchive& ar);
    // The option of `code`, made and entered when missing.
    CDHCPOption& OptionFor(BYTE code);

    Options m_Options;
};

}  // namespace kelvane

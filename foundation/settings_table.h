#pragma once
// Settings tables: a persistent class keeps its plain settings in one struct and describes each of
// them once, in one table of rows: the registry value name, the member, the value Load takes when the
// registry has none, and the setting's place in the archive form. Save, Load and Serialize walk the
// table, so that a new setting is one member and one row, and the two forms cannot drift apart.
//
// The table lists the rows in registry order (the order Save writes the values in, which is the order
// the registry enumerates them). The archive order is the rows' ArchivePosition, counted from 0; a
// class whose archive form puts something that is not a setting between two rows (a running state,
// say) leaves that position to no row and walks the table in two ranges around it.
//
// DWORDs are REG_DWORD values and 32-bit archive words; texts are REG_SZ values and archive strings.

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "foundation/archive.h"
#include "foundation/config_store.h"

namespace kelvane {

// A row's ArchivePosition when the archive form does not hold the setting.
inline constexpr int kNotArchived = -1;
// The end of the last range of archive positions.
inline constexpr int kLastArchivePosition = 1 << 30;

template <class Settings>
struct SettingRow {
    using DwordMember = DWORD Settings::*;
    using TextMember = std::string Settings::*;

    // The registry value name; null for a setting that only the archive form holds.
    const char* m_RegistryName = nullptr;
    // Exactly one of the two is set.
    DwordMember m_Dword = nullptr;
    TextMember m_Text = nullptr;
    // What Load takes when the registry has no value: m_DwordDefault, or the current value of
    // m_DefaultFrom when that is set; m_TextDefault for a text.
    DWORD m_DwordDefault = 0;
    DwordMember m_DefaultFrom = nullptr;
    const char* m_TextDefault = "";
    int m_ArchivePosition = kNotArchived;
};

template <class Settings>
constexpr SettingRow<Settings> DwordSetting(const char* registryName, DWORD Settings::*member,
                                            DWORD loadDefault, int archivePosition) {
    SettingRow<Settings> row;
    row.m_RegistryName = registryName;
    row.m_Dword = member;
    row.m_DwordDefault = loadDefault;
    row.m_ArchivePosition = archivePosition;
    return row;
}

// A DWORD whose load default is another setting's value (which an earlier row has loaded).
template <class Settings>
constexpr SettingRow<Settings> DwordSettingDefaultingTo(const char* registryName, DWORD Settings::*member,
                                                        DWORD Settings::*defaultFrom, int archivePosition) {
    SettingRow<Settings> row = DwordSetting(registryName, member, 0, archivePosition);
    row.m_DefaultFrom = defaultFrom;
    return row;
}

template <class Settings>
constexpr SettingRow<Settings> TextSetting(const char* registryName, std::string Settings::*member,
                                           const char* loadDefault, int archivePosition) {
    SettingRow<Settings> row;
    row.m_RegistryName = registryName;
    row.m_Text = member;
    row.m_TextDefault = loadDefault;
    row.m_ArchivePosition = archivePosition;
    return row;
}

// Writes every row that the registry keeps below `key`, in table order.
template <class Settings>
void SaveSettings(const char* key, const Settings& settings, std::span<const SettingRow<Settings>> rows) {
    for (const SettingRow<Settings>& row : rows) {
        if (row.m_RegistryName == nullptr) {
            continue;
        }
        if (row.m_Dword != nullptr) {
            ConfigSetDWORD(key, row.m_RegistryName, settings.*row.m_Dword);
        } else {
            ConfigSetString(key, row.m_RegistryName, (settings.*row.m_Text).c_str());
        }
    }
}

// Reads every row that the registry keeps from below `key`, in table order, a missing value taking
// the row's default.
template <class Settings>
void LoadSettings(const char* key, Settings& settings, std::span<const SettingRow<Settings>> rows) {
    for (const SettingRow<Settings>& row : rows) {
        if (row.m_RegistryName == nullptr) {
            continue;
        }
        if (row.m_Dword != nullptr) {
            const DWORD fallback =
                row.m_DefaultFrom != nullptr ? settings.*row.m_DefaultFrom : row.m_DwordDefault;
            settings.*row.m_Dword = ConfigGetDWORD(key, row.m_RegistryName, fallback);
        } else {
            settings.*row.m_Text = ConfigGetString(key, row.m_RegistryName, row.m_TextDefault);
        }
    }
}

// Stores or loads the rows whose archive position lies in [fromPosition, toPosition), in position
// order. Loading throws what the archive throws.
template <class Settings>
void SerializeSettings(CArchive& ar, Settings& settings, std::span<const SettingRow<Settings>> rows,
                       int fromPosition = 0, int toPosition = kLastArchivePosition) {
    std::vector<const SettingRow<Settings>*> inOrder;
    for (const SettingRow<Settings>& row : rows) {
        if (row.m_ArchivePosition != kNotArchived && row.m_ArchivePosition >= fromPosition &&
            row.m_ArchivePosition < toPosition) {
            inOrder.push_back(&row);
        }
    }
    std::sort(inOrder.begin(), inOrder.end(), [](const auto* left, const auto* right) {
        return left->m_ArchivePosition < right->m_ArchivePosition;
    });
    for (const SettingRow<Settings>* row : inOrder) {
        if (ar.IsStoring()) {
            if (row->m_Dword != nullptr) {
                ar.WriteDWORD(settings.*row->m_Dword);
            } else {
                ar.WriteString(settings.*row->m_Text);
            }
        } else if (row->m_Dword != nullptr) {
            settings.*row->m_Dword = ar.ReadDWORD();
        } else {
            settings.*row->m_Text = ar.ReadString();
        }
    }
}

}  // namespace kelvane

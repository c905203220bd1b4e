#pragma once
// What the account tests share: a throw-away registry under the product root, byte builders for
// expected archive forms, and archive round trips.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/config_store.h"
#include "tests/support/archive_round_trip.h"
#include "tests/support/byte_builder.h"
#include "tests/support/temp_registry.h"

namespace kelvane::test {

class AccountTest : public ::testing::Test {
  protected:
    AccountTest() { ConfigSetRootNames("Varn Software", "Kelvane"); }

    // The names of the subkeys of a key below the product root, in the registry's order.
    static std::vector<std::string> Subkeys(const std::string& path) {
        std::vector<std::string> names;
        const ScopedKey root(ConfigOpenRootKey());
        ScopedKey key;
        if (RegOpenKeyEx(root.Get(), path.c_str(), KEY_READ, key.Out()) != ERROR_SUCCESS) {
            return names;
        }
        std::string name;
        for (DWORD i = 0; RegEnumKey(key.Get(), i, &name) == ERROR_SUCCESS; ++i) {
            names.push_back(name);
        }
        return names;
    }

    // The names and data of the REG_DWORD values of a key below the product root.
    static std::vector<std::pair<std::string, DWORD>> DwordValues(const std::string& path) {
        std::vector<std::pair<std::string, DWORD>> values;
        const ScopedKey root(ConfigOpenRootKey());
        ScopedKey key;
        if (RegOpenKeyEx(root.Get(), path.c_str(), KEY_READ, key.Out()) != ERROR_SUCCESS) {
            return values;
        }
        std::string name;
        DWORD type = 0;
        std::vector<BYTE> data;
        for (DWORD i = 0; RegEnumValue(key.Get(), i, &name, &type, &data) == ERROR_SUCCESS; ++i) {
            DWORD value = 0;
            std::memcpy(&value, data.data(), std::min(data.size(), sizeof value));
            values.emplace_back(name, value);
        }
        return values;
    }

    TempRegistry m_Registry;
};

}  // namespace kelvane::test

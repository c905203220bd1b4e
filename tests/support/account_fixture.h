#pragma once
// What the account tests share: a throw-away registry under the product root, byte builders for
// expected archive forms, archive round trips and registry listings.

#include <gtest/gtest.h>

#include "foundation/config_store.h"
#include "tests/support/archive_round_trip.h"
#include "tests/support/byte_builder.h"
#include "tests/support/registry_listing.h"
#include "tests/support/temp_registry.h"

namespace kelvane::test {

class AccountTest : public ::testing::Test {
  protected:
    AccountTest() { ConfigSetRootNames("Varn Software", "Kelvane"); }

    TempRegistry m_Registry;
};

}  // namespace kelvane::test

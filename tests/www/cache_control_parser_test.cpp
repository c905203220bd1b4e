#include "www/cache_control_parser.h"

#include <gtest/gtest.h>

#include <utility>

namespace kelvane {
namespace {

TEST(CacheControlParser, NoStoreOrPrivateAmongTheDirectivesForbidsStoring) {
    const std::pair<const char*, bool> cases[] = {
        {"", false},
        {"no-store", true},
        {"NO-STORE", true},
        {"max-age=60, private", true},
        {"private=\"set-cookie\"", true},
        {" public , max-age=3600 ", false},
        {"no-cache", false},
        {"no-storex, privately", false},
        {",,", false},
    };
    for (const auto& [value, forbids] : cases) {
        EXPECT_EQ(CacheControlForbidsStoring(value), forbids) << value;
    }
}

}  // namespace
}  // namespace kelvane

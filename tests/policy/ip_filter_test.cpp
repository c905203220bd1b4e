// CIPFilter: normalising patterns, matching addresses position by position, the two forms.

#include "policy/ip_filter.h"

#include <gtest/gtest.h>

#include "tests/support/account_fixture.h"

namespace kelvane::test {
namespace {

// A pattern as typed and the internal text expected from it.
struct NormalCase {
    const char* pattern;
    const char* internal;
};

TEST(IPFilterTest, BuildInternalFilterNormalisesEachOctet) {
    const NormalCase cases[] = {
        {"192.168.1.*", "192168001???"},
        {"10.*.2*.1", "010???2??001"},
        {"192.168.1.2*", "1921680012??"},
        {"1.*5.*", "001??5???"},
        {"1.**", "001*??"},
        {"1.*a", "001*??"},
        {"1*2.3", "1?2003"},
        {"***", "???"},
        {"1234.5", "005"},
        {"1..2", "001002"},
        {"", ""},
        {"*.*.*.*", "????????????"},
        {"1.2.", "001002"},
    };
    for (const auto& c : cases) {
        CIPFilter filter(c.pattern);
        filter.BuildInternalFilter();
        EXPECT_EQ(filter.GetInternalFilter(), c.internal) << c.pattern;
    }
}

struct MatchCase {
    const char* pattern;
    const char* address;
    bool matches;
};

TEST(IPFilterTest, MatchesComparesPaddedAddressPositionByPosition) {
    const MatchCase cases[] = {
        {"192.168.1.*", "192.168.1.20", true},
        {"192.168.1.*", "192.168.1.200", true},
        {"192.168.1.*", "192.168.10.1", false},
        {"192.168.1.2*", "192.168.1.200", true},
        {"192.168.1.2*", "192.168.1.255", true},
        {"192.168.1.2*", "192.168.1.20", false},
        {"192.168.1.2*", "192.168.1.2", false},
        {"*.*.*.*", "10.0.0.1", true},
        {"", "10.0.0.1", true},
        {"", "", true},
        {"1.**", "1.100.0.0", false},
        {"1.**", "1.0.0.0", false},
        {"10", "10.0.0.1", true},  // a shorter pattern: every address that begins with it
        {"10", "100.0.0.1", false},
        {"127.0.0.*", "127.0.0.1", true},
        {"127.0.0.*", "127.0.1.1", false},
        {"1.2.3.4", "1.2.3", false},  // the pattern is longer than the address
        {"1.2.3.*", "1.2.3", true},   // "?" past the end matches
        {"10.*.*.1*", "10.9.9.150", true},
        {"10.*.*.1*", "10.9.9.15", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AddressMatchesPattern(c.address, c.pattern), c.matches) << c.pattern << " / " << c.address;
    }
}

// The two texts are stored separately, internal one first, and loading does not derive one from
// the other.
TEST(IPFilterTest, LoadingKeepsTheStoredInternalFilter) {
    CIPFilter typed("10.*");
    typed.SetInternalFilter("192168");  // out of step with Filter on purpose
    CArchive ar;
    typed.Serialize(ar);
    EXPECT_EQ(ar.GetBuffer(), ByteBuilder().Text("192168").Text("10.*").Bytes());

    CIPFilter loaded;
    ASSERT_TRUE(LoadFrom(loaded, ar.GetBuffer()));
    EXPECT_EQ(loaded.GetFilter(), "10.*");
    // Matching reads the internal text alone: the prefix 192168 decides, although the visible
    // pattern says 10.*.
    EXPECT_TRUE(loaded.Matches("192.168.7.7"));
    EXPECT_FALSE(loaded.Matches("10.0.0.1"));
}

class IPFilterRegistryTest : public AccountTest {};

// A missing key empties both texts instead of keeping the old ones, and an empty internal text
// matches any address.
TEST_F(IPFilterRegistryTest, RegistryFormHoldsBothTextsAndDefaultsToEmpty) {
    CIPFilter filter("192.168.*");
    filter.BuildInternalFilter();
    filter.SaveToRegistry("Probe");
    EXPECT_EQ(ConfigGetString("Probe", "InternalFilter", "?"), "192168???");
    EXPECT_EQ(ConfigGetString("Probe", "Filter", "?"), "192.168.*");

    CIPFilter loaded("stale");
    loaded.SetInternalFilter("stale");
    loaded.LoadFromRegistry("Missing");
    EXPECT_EQ(loaded.GetFilter(), "");
    EXPECT_EQ(loaded.GetInternalFilter(), "");
}

}  // namespace
}  // namespace kelvane::test

/*
 * Checks the address and text helpers against fixed inputs, mostly chosen at the edges of a rule.
 * Addresses are plain DWORDs in host order, built by Ip and turned into dotted text where a
 * message or a comparison needs it. The text helpers write their result into a string passed by
 * the caller. Each test stands alone and shares no state with the others.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/address_helpers.h"
#include "foundation/text_helpers.h"

namespace kelvane {
namespace {

// The first octet goes into the high byte: Ip(192, 168, 0, 1) is 0xC0A80001. Arguments must be 0
// to 255, as a larger one would spill into its neighbour.
constexpr DWORD Ip(DWORD a, DWORD b, DWORD c, DWORD d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

TEST(AddressHelpersTest, PrivateAddressesAreExactlyTheThreeNetworksAndOneLoopback) {
    struct Case {
        DWORD address;
        bool isPrivate;
    } cases[] = {
        {Ip(10, 0, 0, 0), true},        {Ip(10, 255, 255, 255), true}, {Ip(11, 0, 0, 1), false},
        {Ip(172, 15, 255, 255), false}, {Ip(172, 16, 0, 0), true},     {Ip(172, 31, 255, 255), true},
        {Ip(172, 32, 0, 1), false},     {Ip(192, 168, 0, 1), true},    {Ip(192, 169, 0, 1), false},
        {Ip(127, 0, 0, 1), true},       {Ip(127, 0, 0, 2), false},     {Ip(8, 8, 8, 8), false},
    };
    for (const Case& c : cases) {
        std::string text;
        HostAddressToString(c.address, text);
        EXPECT_EQ(IsPrivateAddress(c.address), c.isPrivate) << text;
    }
}

TEST(AddressHelpersTest, ClassfulMasksAndNetworks) {
    EXPECT_EQ(ClassfulNetMask(Ip(10, 1, 2, 3)), Ip(255, 0, 0, 0));
    EXPECT_EQ(ClassfulNetMask(Ip(128, 0, 0, 1)), Ip(255, 255, 0, 0));
    EXPECT_EQ(ClassfulNetMask(Ip(192, 168, 1, 1)), Ip(255, 255, 255, 0));
    EXPECT_EQ(ClassfulNetMask(Ip(224, 0, 0, 1)), Ip(255, 255, 255, 224));
    EXPECT_TRUE(SameClassfulNetwork(Ip(10, 1, 2, 3), Ip(10, 200, 0, 1)));
    EXPECT_FALSE(SameClassfulNetwork(Ip(192, 168, 1, 1), Ip(192, 168, 2, 1)));
    // The mask is a's: a class A address against a class C one.
    EXPECT_TRUE(SameClassfulNetwork(Ip(192, 168, 1, 1), Ip(192, 168, 1, 200)));
}

TEST(AddressHelpersTest, DottedTextConvertsBothWays) {
    std::string text;
    HostAddressToString(Ip(192, 168, 0, 1), text);
    EXPECT_EQ(text, "192.168.0.1");
    EXPECT_EQ(StringToHostAddress("192.168.0.1"), Ip(192, 168, 0, 1));
    EXPECT_EQ(StringToHostAddress("0.0.0.0"), 0u);
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.x", "a.b.c.d", " 1.2.3.4", "1..2.3",
                            "1.2.3.4 ", "1234.1.1.1"}) {
        EXPECT_EQ(StringToHostAddress(bad), 0xFFFFFFFFu) << bad;
    }
}

TEST(TextHelpersTest, HexForms) {
    const BYTE bytes[] = {0x00, 0x0A, 0xFF, 0x10};
    std::string text;
    BytesToHex(text, bytes, 4);
    EXPECT_EQ(text, "000AFF10");
    BytesToHexLower(text, bytes, 4);
    EXPECT_EQ(text, "0aff10");
}

TEST(TextHelpersTest, UrlDecodeCopiesABadPercentAndNeverReadsPastTheEnd) {
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"a+b%41",
         "a b"
         "A"},
        {"%7e%7E", "~~"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz1", "%zz1"},
        {"%%41", "%A"},
        {"%00x", std::string("\0x", 2)},
    };
    // A percent sign without two hex digits is copied and decoding goes on with the next
    // character: in "%%41" the first sign stays and "%41" becomes "A". A decoded zero byte does
    // not end the result.
    for (const Case& c : cases) {
        std::string decoded;
        UrlDecode(c.in, decoded);
        EXPECT_EQ(decoded, c.out) << c.in;
    }
    // A '%' at the very end of a buffer that is not NUL-terminated.
    std::string source = "ab%4";
    std::string decoded;
    // The view ends at the percent sign, with a '4' behind it in memory that must not be looked
    // at.
    UrlDecode(std::string_view(source.data(), 3), decoded);
    EXPECT_EQ(decoded, "ab%");
}

TEST(TextHelpersTest, SpacesAndBackslashes) {
    std::string encoded;
    EncodeSpaces("my file.htm", encoded);
    EXPECT_EQ(encoded, "my%20file.htm");
    std::string path = "Logs\\WWW\\a.log";
    BackslashesToSlashes(path);
    EXPECT_EQ(path, "Logs/WWW/a.log");
}

}  // namespace
}  // namespace kelvane

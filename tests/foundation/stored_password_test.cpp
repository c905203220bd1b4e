/*
 * Checks the stored form of a password and the simpler ScrambleString. Encoding replaces a text in
 * place by 80 upper-case hex digits, that is 40 bytes: a masked length, the text, filler, and the
 * seed in clear at the end. Decoding reads the seed first, because the masks of all other bytes
 * follow from it. The tests compare with a form worked out by hand, go through all permitted
 * lengths, feed in unsuitable texts and run both directions on several threads.
 */
#include "foundation/stored_password.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/diagnostics.h"
#include "platform/clock.h"

namespace kelvane {
namespace {

bool IsUpperHex(const std::string& text) {
    // An empty text passes too, so the caller checks the size first.
    return text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

TEST(ScrambleStringTest, TwiceGivesTheTextBackAndAsciiNeverBecomesZero) {
    std::string text;
    for (int i = 0; i < 600; ++i) {
        // 600 characters run through the codes 0 to 127 more than four times, so each code is
        // tried at several positions, including zero itself.
        text += static_cast<char>(i % 128);
    }
    std::string scrambled = text;
    ScrambleString(scrambled);
    EXPECT_NE(scrambled, text);
    EXPECT_EQ(scrambled.size(), text.size());
    EXPECT_EQ(scrambled.find('\0'), std::string::npos);
    ScrambleString(scrambled);
    EXPECT_EQ(scrambled, text);
}

// Worked out by hand from the algorithm: "secret", seed 0x5A, filler bytes 0 before masking.
// The first generator value from seed 90 is (90 * 214013 + 2531011) >> 16 = 0x14C, so the length
// byte 6 is stored as 6 ^ 0x4C = 0x4A; the seed stands unmasked at the end.
constexpr const char* kSecretForm =
    "4A973024BCF692FFAD26DE41A92A289D244B51BC33173E44F5051AFC24B69331E97A4658F516775A";

TEST(StoredPasswordTest, DecodesAFormWorkedOutByHand) {
    std::string text = kSecretForm;
    DecodeStoredPassword(text);
    EXPECT_EQ(text, "secret");
    std::string lower = kSecretForm;
    for (char& c : lower) {
        // The cast to unsigned char is required because std::tolower is undefined for negative
        // values other than EOF.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    DecodeStoredPassword(lower);
    EXPECT_EQ(lower, "secret");
}

TEST(StoredPasswordTest, EncodesWithTheTickCountAsSeed) {
    // The seed is the low byte of the tick count, 0x5A here, the same as in kSecretForm. That is
    // why the first 14 digits, the length byte and six letters, can be compared with it.
    ManualClock clock(0x1234565A);
    ScopedClock scoped(clock);
    std::string text = "secret";
    ASSERT_TRUE(EncodeStoredPassword(text));
    ASSERT_EQ(text.size(), 80u);
    EXPECT_TRUE(IsUpperHex(text));
    // Length, text and seed are fixed by the algorithm; only the filler between them varies.
    EXPECT_EQ(text.substr(0, 14), std::string(kSecretForm).substr(0, 14));
    EXPECT_EQ(text.substr(78), "5A");
    DecodeStoredPassword(text);
    EXPECT_EQ(text, "secret");
}

TEST(StoredPasswordTest, RoundTripsEveryLengthThatFitsAndDiffersEachTime) {
    for (std::size_t length = 0; length <= kMaxStoredPasswordLength; ++length) {
        std::string plain(length, 'p');
        for (std::size_t i = 0; i < length; ++i) {
            // The characters stay printable: '!' is 33 and at most 89 is added, which ends at 'z',
            // 122.
            plain[i] = static_cast<char>('!' + (i * 7) % 90);
        }
        std::string first = plain;
        std::string second = plain;
        ASSERT_TRUE(EncodeStoredPassword(first));
        ASSERT_TRUE(EncodeStoredPassword(second));
        EXPECT_EQ(first.size(), 80u);
        // The two forms differ through their filler. The longest password leaves no room for it to
        // vary, so two encodings with the same seed may be equal.
        if (length < kMaxStoredPasswordLength) {
            EXPECT_NE(first, second) << "length " << length;
        }
        DecodeStoredPassword(first);
        EXPECT_EQ(first, plain);
    }
}

TEST(StoredPasswordTest, ATooLongPasswordIsRefusedAndNeverKeptInTheClear) {
    std::string text(38, 'x');
    EXPECT_FALSE(EncodeStoredPassword(text));
    // The argument is emptied on refusal, so a caller that ignores the result cannot go on to
    // store the plain password.
    EXPECT_TRUE(text.empty());
}

TEST(StoredPasswordTest, OtherTextsAreLeftAsTheyAre) {
    // Lengths 79 and 81 lie on either side of the valid 80, and the last text has 80 characters
    // but ends in one that is not a hex digit.
    for (std::string text :
         {std::string(79, 'A'), std::string(81, 'A'), std::string("plain"), std::string(79, 'A') + "G"}) {
        std::string decoded = text;
        DecodeStoredPassword(decoded);
        EXPECT_EQ(decoded, text);
    }
}

// From seed 7 the first generator value is (7 * 214013 + 2531011) >> 16 = 0x3D, and 0xC8 ^ 0x3D
// gives the leading F5. The decoded length of 200 cannot fit in a form of 40 bytes.
TEST(StoredPasswordTest, ACorruptedLengthGivesAnEmptyTextAndADiagnostic) {
    std::vector<std::string> lines;
    SetDiagnosticSink([&lines](const std::string& line) { lines.push_back(line); });
    // Length byte 200 under seed 7, worked out like the fixture above.
    std::string text = "F50E6F80A174C8124F78D2F9D2890A473F7DC49814E12700668E79423C7D9D4336DDD9BE7262DD07";
    DecodeStoredPassword(text);
    // The sink refers to the local vector, so it is removed before any check that could leave the
    // test early.
    SetDiagnosticSink(nullptr);
    EXPECT_TRUE(text.empty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("200"), std::string::npos);
}

TEST(StoredPasswordTest, EightThreadsEncodeAndDecodeAtOnce) {
    std::vector<std::thread> threads;
    // Each thread counts in its own element, and the counts are read only after all threads are
    // joined, so no lock is needed.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 2000; ++i) {
                std::string plain = "pw" + std::to_string(t) + "-" + std::to_string(i);
                std::string form = plain;
                if (!EncodeStoredPassword(form)) {
                    ++failures[t];
                    continue;
                }
                // Decoding a form with a fixed seed in between would go wrong if the threads
                // shared the state of the generator.
                std::string fixture = kSecretForm;
                DecodeStoredPassword(form);
                DecodeStoredPassword(fixture);
                failures[t] += (form != plain) + (fixture != "secret");
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace kelvane

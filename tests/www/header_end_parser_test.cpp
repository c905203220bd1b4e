// Where a request header ends, as tables of headers cut into pieces.

#include "www/header_end_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/cpu_time.h"

namespace kelvane {
namespace {

// Feeds the pieces in turn, as receives would append them; the answer after each piece.
std::vector<std::int32_t> Feed(const std::vector<std::string>& pieces) {
    CHeaderEndParser parser;
    std::string received;
    std::vector<std::int32_t> answers;
    for (const std::string& piece : pieces) {
        received += piece;
        answers.push_back(parser.Find(reinterpret_cast<const std::uint8_t*>(received.data()),
                                      static_cast<std::int32_t>(received.size())));
    }
    return answers;
}

struct PieceCase {
    std::vector<std::string> pieces;
    std::vector<std::int32_t> answers;
};

TEST(HeaderEndParser, EndsAreFoundWhereverThePiecesAreCut) {
    const PieceCase cases[] = {
        {{"GET http://a/ HTTP/1.0\r\n\r\n"}, {26}},
        {{"GET http://a/ HTTP/1.0\r\n\r\nbody"}, {26}},
        // The empty line cut at every place.
        {{"GET http://a/ HTTP/1.0\r", "\n\r\n"}, {-1, 26}},
        {{"GET http://a/ HTTP/1.0\r\n", "\r\n"}, {-1, 26}},
        {{"GET http://a/ HTTP/1.0\r\n\r", "\n"}, {-1, 26}},
        {{"GET http://a/ HTTP/1.0\r\nA: b\r\n", "", "\r\n"}, {-1, -1, 32}},
        // A bare request line ends at its line end ...
        {{"GET /\r\n"}, {7}},
        {{"GET /", "\r", "\n"}, {-1, -1, 7}},
        // ... but not once "HTTP/" has come, even cut in two.
        {{"GET http://a/ HT", "TP/1.0\r\n", "\r\n"}, {-1, -1, 26}},
        {{"GET http://a/ H", "T", "TP/", "1.0\r\n", "\r\n"}, {-1, -1, -1, -1, 26}},
        {{""}, {-1}},
    };
    for (const PieceCase& c : cases) {
        EXPECT_EQ(Feed(c.pieces), c.answers) << c.pieces.front();
    }
}

TEST(HeaderEndParser, ResetForgetsTheVersionSeen) {
    CHeaderEndParser parser;
    const std::string first = "GET http://a/ HTTP/1.0\r\n";
    EXPECT_EQ(parser.Find(reinterpret_cast<const std::uint8_t*>(first.data()), 24), -1);
    parser.Reset();
    const std::string bare = "GET /\r\n";
    EXPECT_EQ(parser.Find(reinterpret_cast<const std::uint8_t*>(bare.data()), 7), 7);
}

// A header that comes a byte at a time is looked through once, not once for every byte: 64 KB of it
// would otherwise cost about two billion comparisons.
TEST(HeaderEndParser, AHeaderAByteAtATimeIsLookedThroughOnce) {
    std::string header = "GET http://a/ HTTP/1.0\r\nX-Long: " + std::string(64 * 1024, 'x') + "\r\n\r\n";
    CHeaderEndParser parser;
    const double before = test::CpuSeconds(RUSAGE_THREAD);
    std::int32_t end = -1;
    for (std::int32_t length = 1; length <= static_cast<std::int32_t>(header.size()) && end < 0; ++length) {
        end = parser.Find(reinterpret_cast<const std::uint8_t*>(header.data()), length);
    }
    EXPECT_EQ(end, static_cast<std::int32_t>(header.size()));
    EXPECT_LT(test::CpuSeconds(RUSAGE_THREAD) - before, 0.25);
}

}  // namespace
}  // namespace kelvane

#pragma once
// The handshake frames of the enciphered link. Every frame is one length byte giving the number of
// bytes that follow (at most 255), then a header of version, revision and type, then the body.
// Builders return the whole frame with its length byte; parsers take the bytes after the length byte
// and answer nothing when the bytes are too few for the frame's fixed part.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::link {

inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::uint8_t kRevision = 14;
// Replies of this revision or later carry the client's computer and user names.
inline constexpr std::uint8_t kRevisionWithNames = 13;
inline constexpr std::uint8_t kCodeChallenge = 1;
inline constexpr std::uint8_t kCommandLogOn = 2;
inline constexpr std::uint8_t kResultSuccess = 4;
inline constexpr std::size_t kMaxBody = 255;

// Client types.
inline constexpr std::uint8_t kTypeMapping = 1;
inline constexpr std::uint8_t kTypeAdministration = 2;
inline constexpr std::uint8_t kTypeAdministrationAlternate = 3;

struct ChallengeFrame {
    std::uint8_t version = 0;
    std::uint8_t revision = 0;
    std::uint8_t code = 0;
    std::string challenge;
};

struct ReplyFrame {
    std::uint8_t version = kVersion;
    std::uint8_t revision = kRevision;
    std::uint8_t clientType = 0;
    std::uint32_t port = 0;  // the client's local port of the connection
    std::uint8_t command = kCommandLogOn;
    std::string user;
    std::string response;
    std::string computer;
    std::string osUser;
};

struct ResultFrame {
    std::uint8_t version = 0;
    std::uint8_t revision = 0;
    std::uint8_t code = 0;
};

std::vector<std::uint8_t> BuildChallenge(const std::string& challenge);
// Names that would make the reply pass 255 bytes are shortened, the operating-system user first,
// then the computer name; nothing when the user and the response alone do not fit.
std::optional<std::vector<std::uint8_t>> BuildReply(ReplyFrame reply);
std::vector<std::uint8_t> BuildResult(std::uint8_t code);

std::optional<ChallengeFrame> ParseChallenge(const std::vector<std::uint8_t>& body);
std::optional<ReplyFrame> ParseReply(const std::vector<std::uint8_t>& body);
std::optional<ResultFrame> ParseResult(const std::vector<std::uint8_t>& body);

}  // namespace kelvane::link

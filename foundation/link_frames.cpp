/*
 * Builds and parses the challenge, reply and result frames of the link. A built frame is one
 * length byte followed by the body, while the parsers expect the body without that byte. Bodies
 * open with version, revision and type; texts follow the fixed fields and end in a NUL, so a text
 * holding a NUL would be read back short.
 */
#include "foundation/link_frames.h"

#include <algorithm>

namespace kelvane::link {

namespace {

constexpr std::size_t kHeader = 3;                    // version, revision, type
constexpr std::size_t kReplyFixed = kHeader + 4 + 1;  // + port + command

// Takes the text at `pos` up to its NUL or the end of the frame, whichever comes first.
std::string TakeString(const std::vector<std::uint8_t>& body, std::size_t& pos) {
    std::string text;
    while (pos < body.size() && body[pos] != 0) {
        text += static_cast<char>(body[pos++]);
    }
    if (pos < body.size()) {
        ++pos;  // the NUL
    }
    return text;
}

void PutString(std::vector<std::uint8_t>& frame, const std::string& text) {
    frame.insert(frame.end(), text.begin(), text.end());
    frame.push_back(0);
}

std::vector<std::uint8_t> Framed(std::vector<std::uint8_t> body) {
    // The size is taken before the insertion, so the length byte does not count itself: a 4-byte
    // result body becomes 5 bytes starting with 4.
    body.insert(body.begin(), static_cast<std::uint8_t>(body.size()));
    return body;
}

std::size_t ReplyBodySize(const ReplyFrame& reply) {
    return kReplyFixed + reply.user.size() + 1 + reply.response.size() + 1 + reply.computer.size() + 1 +
           reply.osUser.size() + 1;
}

}  // namespace

std::vector<std::uint8_t> BuildChallenge(const std::string& challenge) {
    std::vector<std::uint8_t> body{kVersion, kRevision, 0, kCodeChallenge};
    // The body holds 4 bytes by now and the NUL needs one more, so the challenge is cut to
    // kMaxBody - 5 characters.
    PutString(body, challenge.substr(0, kMaxBody - body.size() - 1));
    return Framed(std::move(body));
}

std::optional<std::vector<std::uint8_t>> BuildReply(ReplyFrame reply) {
    // Shortens osUser first and computer only if that was not enough. With 10 bytes too many and
    // an osUser of 6, osUser becomes empty and computer loses 4.
    for (std::string* name : {&reply.osUser, &reply.computer}) {
        const std::size_t size = ReplyBodySize(reply);
        if (size > kMaxBody) {
            name->resize(name->size() - std::min(name->size(), size - kMaxBody));
        }
    }
    // Still too long means user and response alone overfill the body; they are not cut, and no
    // frame is built.
    if (ReplyBodySize(reply) > kMaxBody) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> body{reply.version, reply.revision, reply.clientType};
    // Low byte first: port 8080 (0x1F90) is sent as 90 1F 00 00.
    for (int shift = 0; shift < 32; shift += 8) {
        body.push_back(static_cast<std::uint8_t>(reply.port >> shift));
    }
    body.push_back(reply.command);
    PutString(body, reply.user);
    PutString(body, reply.response);
    PutString(body, reply.computer);
    PutString(body, reply.osUser);
    return Framed(std::move(body));
}

std::vector<std::uint8_t> BuildResult(std::uint8_t code) {
    return Framed({kVersion, kRevision, 0, code});
}

std::optional<ChallengeFrame> ParseChallenge(const std::vector<std::uint8_t>& body) {
    // The code at index 3 must be present; a body of exactly 4 bytes gives an empty challenge.
    if (body.size() < kHeader + 1) {
        return std::nullopt;
    }
    ChallengeFrame frame;
    frame.version = body[0];
    frame.revision = body[1];
    frame.code = body[3];
    std::size_t pos = kHeader + 1;
    frame.challenge = TakeString(body, pos);
    return frame;
}

std::optional<ReplyFrame> ParseReply(const std::vector<std::uint8_t>& body) {
    // Only the 8 fixed bytes are required: a text missing at the end of the body reads as empty.
    if (body.size() < kReplyFixed) {
        return std::nullopt;
    }
    ReplyFrame frame;
    frame.version = body[0];
    frame.revision = body[1];
    frame.clientType = body[2];
    // Each byte is widened before its shift; as a plain int, a top byte of 128 or more would run
    // into the sign bit.
    frame.port = static_cast<std::uint32_t>(body[3]) | static_cast<std::uint32_t>(body[4]) << 8 |
                 static_cast<std::uint32_t>(body[5]) << 16 | static_cast<std::uint32_t>(body[6]) << 24;
    frame.command = body[7];
    std::size_t pos = kReplyFixed;
    frame.user = TakeString(body, pos);
    frame.response = TakeString(body, pos);
    // For a lower revision both names stay empty, and bytes after the response are ignored.
    if (frame.revision >= kRevisionWithNames) {
        frame.computer = TakeString(body, pos);
        frame.osUser = TakeString(body, pos);
    }
    return frame;
}

std::optional<ResultFrame> ParseResult(const std::vector<std::uint8_t>& body) {
    if (body.size() < kHeader + 1) {
        return std::nullopt;
    }
    return ResultFrame{body[0], body[1], body[3]};
}

}  // namespace kelvane::link

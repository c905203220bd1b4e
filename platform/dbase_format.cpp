/*
 * Converts between dBASE structures and their bytes. To build a file, the caller stores the
 * results of DbaseHeaderLength and DbaseRecordLength in the header before BuildDbaseHeader writes
 * it, then makes records with the same field list. Parsing recomputes both lengths from the
 * descriptors, so a header that passes gives record offsets that fit its fields. Field order ties
 * descriptors, values and positions in a record together.
 */
#include "platform/dbase_format.h"

#include <algorithm>
#include <charconv>

namespace kelvane {

namespace {

// Widths dBASE III+ allows per type.
constexpr std::uint8_t kMaxNumericWidth = 19;
constexpr std::uint8_t kMaxCharacterWidth = 254;

// Overwrites bytes already in out, so the caller sizes it first. The low byte goes first: 97 in
// two bytes becomes 0x61, 0x00.
void PutLittleEndian(std::string& out, std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// Works from the highest byte down. The cast to unsigned keeps a byte of 0x80 or more from being
// sign-extended over the higher bits.
std::uint32_t GetLittleEndian(std::string_view in, std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<std::uint8_t>(in[at + i]);
    }
    return value;
}

std::string Descriptor(const DbaseField& field) {
    std::string out(kDbaseDescriptorSize, '\0');
    std::copy_n(field.name.begin(), std::min(field.name.size(), kDbaseMaxNameLength), out.begin());
    out[11] = field.type;
    out[16] = static_cast<char>(field.width);
    out[17] = static_cast<char>(field.decimals);
    return out;
}

// ParseDescriptor uses this to refuse what the record code cannot lay out. Decimals and the
// characters of the name are not checked.
bool IsValidField(const DbaseField& field) {
    if (field.name.empty() || field.width == 0) {
        return false;
    }
    if (field.type == 'N') {
        return field.width <= kMaxNumericWidth;
    }
    return field.type == 'C' && field.width <= kMaxCharacterWidth;
}

std::optional<DbaseField> ParseDescriptor(std::string_view bytes) {
    DbaseField field;
    const std::string_view name = bytes.substr(0, 11);
    // With no zero in the eleven bytes, find gives npos, and the minimum then limits the name to
    // ten characters.
    field.name = std::string(name.substr(0, std::min(name.find('\0'), kDbaseMaxNameLength)));
    field.type = bytes[11];
    field.width = static_cast<std::uint8_t>(bytes[16]);
    field.decimals = static_cast<std::uint8_t>(bytes[17]);
    if (!IsValidField(field)) {
        return std::nullopt;
    }
    return field;
}

std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::uint16_t DbaseHeaderLength(const std::vector<DbaseField>& fields) {
    // The extra 1 is the 0x0D after the descriptors: two fields give 32 + 64 + 1 = 97.
    return static_cast<std::uint16_t>(kDbaseHeaderSize + kDbaseDescriptorSize * fields.size() + 1);
}

std::uint16_t DbaseRecordLength(const std::vector<DbaseField>& fields) {
    std::size_t length = 1;  // the deletion byte
    for (const DbaseField& field : fields) {
        length += field.width;
    }
    return static_cast<std::uint16_t>(length);
}

std::string BuildDbaseHeaderBlock(const DbaseHeader& header) {
    std::string out(kDbaseHeaderSize, '\0');
    out[0] = static_cast<char>(kDbaseVersion);
    // One byte holds the years since 1900, so 2024 is stored as 124 and years outside 1900 to 2155
    // are clamped.
    out[1] = static_cast<char>(std::clamp(header.updated.year - 1900, 0, 255));
    out[2] = static_cast<char>(header.updated.month);
    out[3] = static_cast<char>(header.updated.day);
    PutLittleEndian(out, 4, header.recordCount, 4);
    PutLittleEndian(out, 8, header.headerLength, 2);
    PutLittleEndian(out, 10, header.recordLength, 2);
    return out;
}

std::string BuildDbaseHeader(const DbaseHeader& header) {
    std::string out = BuildDbaseHeaderBlock(header);
    for (const DbaseField& field : header.fields) {
        out += Descriptor(field);
    }
    out += kDbaseFieldEnd;
    return out;
}

std::optional<DbaseHeader> ParseDbaseHeader(std::string_view bytes, std::string& problem) {
    if (bytes.size() < kDbaseHeaderSize + 1 || static_cast<std::uint8_t>(bytes[0]) != kDbaseVersion) {
        problem = "not a dBASE III data file";
        return std::nullopt;
    }
    DbaseHeader header;
    header.updated = {1900 + static_cast<std::uint8_t>(bytes[1]), bytes[2], bytes[3]};
    header.recordCount = GetLittleEndian(bytes, 4, 4);
    header.headerLength = static_cast<std::uint16_t>(GetLittleEndian(bytes, 8, 2));
    header.recordLength = static_cast<std::uint16_t>(GetLittleEndian(bytes, 10, 2));
    // Looks for the end mark just at descriptor boundaries, so a 0x0D inside a descriptor does not
    // stop the scan.
    for (std::size_t at = kDbaseHeaderSize; at < bytes.size() && bytes[at] != kDbaseFieldEnd;
         at += kDbaseDescriptorSize) {
        if (at + kDbaseDescriptorSize > bytes.size()) {
            problem = "the field descriptors have no end";
            return std::nullopt;
        }
        std::optional<DbaseField> field = ParseDescriptor(bytes.substr(at, kDbaseDescriptorSize));
        if (!field) {
            problem = "a field descriptor is invalid";
            return std::nullopt;
        }
        header.fields.push_back(*field);
    }
    const std::size_t end = kDbaseHeaderSize + kDbaseDescriptorSize * header.fields.size();
    // Catches bytes that run out exactly at a descriptor boundary, which the check inside the loop
    // does not see, and a list with no fields.
    if (end >= bytes.size() || header.fields.empty()) {
        problem = "the field descriptors have no end";
        return std::nullopt;
    }
    if (header.headerLength != DbaseHeaderLength(header.fields) ||
        header.recordLength != DbaseRecordLength(header.fields)) {
        problem = "the header's lengths disagree with its fields";
        return std::nullopt;
    }
    return header;
}

std::string FormatDbaseNumber(std::uint64_t value, std::uint8_t width) {
    const std::string digits = std::to_string(value);
    // 1234 in width 3 becomes ***, which ParseDbaseNumber later reads as no number.
    if (digits.size() > width) {
        return std::string(width, '*');
    }
    return std::string(width - digits.size(), ' ') + digits;
}

std::string FormatDbaseText(std::string_view value, std::uint8_t width) {
    std::string out(value.substr(0, width));
    out.resize(width, ' ');
    return out;
}

std::optional<std::uint64_t> ParseDbaseNumber(std::string_view text) {
    const std::string_view digits = Trimmed(text);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The scan must reach the last character, so 12.5 or 12x yields nothing rather than 12; a
    // blank field is also no value, not zero.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

std::string BuildDbaseRecord(const std::vector<DbaseField>& fields, const std::vector<std::string>& values) {
    std::string out(1, kDbaseRecordKept);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // A missing value counts as empty text, and a numeric text that does not parse is written
        // as 0, so the record keeps its full length.
        const std::string& value = i < values.size() ? values[i] : std::string();
        if (fields[i].type == 'N') {
            out += FormatDbaseNumber(ParseDbaseNumber(value).value_or(0), fields[i].width);
        } else {
            out += FormatDbaseText(value, fields[i].width);
        }
    }
    return out;
}

std::optional<std::vector<std::string>> ParseDbaseRecord(const std::vector<DbaseField>& fields,
                                                         std::string_view record) {
    if (record.size() != DbaseRecordLength(fields)) {
        return std::nullopt;
    }
    std::vector<std::string> values;
    std::size_t at = 1;
    for (const DbaseField& field : fields) {
        const std::string_view text = record.substr(at, field.width);
        // Numbers lose the blanks on both sides, texts just the trailing ones. For an all-blank
        // text find_last_not_of gives npos, and npos + 1 wraps to 0, which makes the result empty.
        values.emplace_back(field.type == 'N' ? Trimmed(text)
                                              : text.substr(0, text.find_last_not_of(' ') + 1));
        at += field.width;
    }
    return values;
}

}  // namespace kelvane

#pragma once
// The byte layout of a dBASE III+ data file, as pure functions that touch no file:
//
//   header (32 bytes): version 3, the date of the last update (year - 1900, month, day), the record
//     count (32-bit little-endian), the header length and the record length (16-bit each), then
//     zeros (no production-index flag, so dBASE III+ readers open the data file alone);
//   one 32-byte descriptor per field: the name (up to 10 characters, zero-padded to 11), the type,
//     four zero bytes, the width and the decimals, fourteen zeros; then 0x0D;
//   the records: a deletion byte (' ' kept, '*' deleted) and the fields' texts side by side;
//   0x1A after the last record.
//
// Numeric fields are right-aligned and blank-padded; a number too wide for its field is written as
// asterisks, as dBASE does. Character fields are blank-padded and cut at their width.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

inline constexpr std::uint8_t kDbaseVersion = 0x03;
inline constexpr char kDbaseFieldEnd = 0x0D;
inline constexpr char kDbaseFileEnd = 0x1A;
inline constexpr char kDbaseRecordKept = ' ';
inline constexpr char kDbaseRecordDeleted = '*';
inline constexpr std::size_t kDbaseHeaderSize = 32;
inline constexpr std::size_t kDbaseDescriptorSize = 32;
inline constexpr std::size_t kDbaseMaxNameLength = 10;

struct DbaseField {
    std::string name;
    char type = 'C';  // 'N' numeric, 'C' character
    std::uint8_t width = 0;
    std::uint8_t decimals = 0;

    bool operator==(const DbaseField&) const = default;
};

struct DbaseDate {
    int year = 1970;
    int month = 1;
    int day = 1;
};

struct DbaseHeader {
    DbaseDate updated;
    std::uint32_t recordCount = 0;
    std::uint16_t headerLength = 0;
    std::uint16_t recordLength = 0;
    std::vector<DbaseField> fields;
};

// The header length and the record length that `fields` give.
std::uint16_t DbaseHeaderLength(const std::vector<DbaseField>& fields);
std::uint16_t DbaseRecordLength(const std::vector<DbaseField>& fields);

// The header and the descriptors with their 0x0D; exactly headerLength bytes.
std::string BuildDbaseHeader(const DbaseHeader& header);
// The 32 bytes of the header alone (date and count change at every flush).
std::string BuildDbaseHeaderBlock(const DbaseHeader& header);

// Reads the header and the descriptors from the first bytes of a file. Nothing, with `problem` set,
// when they are not those of a dBASE III+ data file: another version, a descriptor list without its
// end, lengths that disagree with the descriptors, an unknown type or a field wider than its type.
std::optional<DbaseHeader> ParseDbaseHeader(std::string_view bytes, std::string& problem);

// One kept record of `values`, one text per field (numbers as decimal text).
std::string BuildDbaseRecord(const std::vector<DbaseField>& fields, const std::vector<std::string>& values);
// The field texts of a record's bytes, without their padding; nothing when the length is wrong.
std::optional<std::vector<std::string>> ParseDbaseRecord(const std::vector<DbaseField>& fields,
                                                         std::string_view record);

// A numeric field's text right-aligned in `width` (asterisks when it does not fit).
std::string FormatDbaseNumber(std::uint64_t value, std::uint8_t width);
// A character field's text cut at and padded to `width`.
std::string FormatDbaseText(std::string_view value, std::uint8_t width);
// A numeric field's value; nothing when the text is no whole number.
std::optional<std::uint64_t> ParseDbaseNumber(std::string_view text);

}  // namespace kelvane

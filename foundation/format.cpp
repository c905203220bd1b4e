/*
 * Builds texts from printf formats and from two formats parsed here. FormatChecked splits a format
 * with named placeholders into segments, formats each pair's value for the placeholders of its
 * name and joins the pieces; the text stays empty when the format is malformed, a pair names no
 * placeholder or a value does not suit its conversion. There printf gets only directives rebuilt
 * by CleanConversion, each with one argument of the matching type. FillPercentFields scans its
 * format itself and does not use printf at all.
 */
#include "foundation/format.h"

#include "foundation/string_table.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace kelvane {

void FormatV(std::string& text, const char* format, va_list args) {
    // Most texts (log lines, messages) fit here, so that they are formatted once instead of measured
    // first; only a longer one is formatted a second time, into its full size.
    char buffer[512];
    va_list again;
    // The first vsnprintf uses up `args`, so a second pass needs its own copy, which must be ended
    // on every way out.
    va_copy(again, args);
    const int needed = std::vsnprintf(buffer, sizeof buffer, format, args);
    // A negative result is a formatting error, which leaves the text empty.
    if (needed < 0) {
        va_end(again);
        text.clear();
        return;
    }
    // `needed` leaves out the closing zero: 511 characters still fit the buffer, 512 take the
    // second pass.
    if (static_cast<std::size_t>(needed) < sizeof buffer) {
        text.assign(buffer, static_cast<std::size_t>(needed));
    } else {
        text.resize(static_cast<std::size_t>(needed));
        // The extra byte is for the closing zero, which lands on the terminator that the string
        // already holds.
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    }
    va_end(again);
}

void FormatString(std::string& text, const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(text, format, args);
    va_end(args);
}

namespace {

// Literal text followed by one placeholder (none for the last piece).
struct Segment {
    std::string literal;
    std::string name;
    std::string directive;  // '%', flags, width, precision and the conversion letter
    // Stays 0 in the last piece, which marks it as having no placeholder.
    char conversion = 0;
};

bool IsListedConversion(char c) {
    // The list leaves out `n`, with which printf writes through a pointer argument, and `p`, for
    // which no value type exists here.
    return std::strchr("eEfgGduxXcs", c) != nullptr;
}

// Checks "flags width .precision size letter" and keeps it without the size letters: the value is
// passed in the type the letter calls for, so a size modifier would only mislead printf.
std::optional<std::string> CleanConversion(std::string_view conversion) {
    std::size_t i = 0;
    std::string directive = "%";
    auto take = [&](const char* allowed) {
        // Copies characters for as long as they are in the allowed set; taking none is fine, since
        // each part is optional. "08.3lf" comes out as "%08.3f".
        while (i < conversion.size() && std::strchr(allowed, conversion[i]) != nullptr) {
            directive += conversion[i++];
        }
    };
    take("-+ 0");
    take("0123456789");
    if (i < conversion.size() && conversion[i] == '.') {
        directive += conversion[i++];
        take("0123456789");
    }
    while (i < conversion.size() && std::strchr("hlL", conversion[i]) != nullptr) {
        ++i;
    }
    // Exactly one listed letter must be left. This also refuses a `*` width, for which printf
    // would fetch an argument that is not passed.
    if (i + 1 != conversion.size() || !IsListedConversion(conversion[i])) {
        return std::nullopt;
    }
    directive += conversion[i];
    return directive;
}

// A placeholder is written "#name%conversion#", and "##" stands for one "#". "Size #n%5d# KB"
// gives a segment with literal "Size ", name "n" and directive "%5d", then a last one with literal
// " KB".
std::optional<std::vector<Segment>> ParseNamedFormat(std::string_view format) {
    if (format.size() > kMaxCheckedFormatLength) {
        return std::nullopt;
    }
    std::vector<Segment> segments(1);
    std::size_t i = 0;
    while (i < format.size()) {
        if (format[i] != '#') {
            segments.back().literal += format[i++];
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '#') {
            segments.back().literal += '#';
            i += 2;
            continue;
        }
        std::size_t percent = format.find('%', i + 1);
        std::size_t close = percent == std::string_view::npos ? percent : format.find('#', percent + 1);
        // Refuses a placeholder without a "%" or closing "#", one with an empty name, and one
        // whose name contains "#", which means that the first "#" stood alone.
        if (close == std::string_view::npos || percent == i + 1 ||
            format.substr(i + 1, percent - i - 1).find('#') != std::string_view::npos) {
            return std::nullopt;
        }
        std::optional<std::string> directive =
            CleanConversion(format.substr(percent + 1, close - percent - 1));
        // The segment being filled is counted too, so a size above the limit means that the
        // permitted number of placeholders is already complete.
        if (!directive || segments.size() > kMaxCheckedPlaceholders) {
            return std::nullopt;
        }
        Segment& current = segments.back();
        current.name = std::string(format.substr(i + 1, percent - i - 1));
        current.directive = *directive;
        current.conversion = directive->back();
        // Opens the next piece. It may move the vector's storage, so `current` must not be used
        // after it.
        segments.emplace_back();
        i = close + 1;
    }
    return segments;
}

std::optional<double> AsNumber(const FormatValue& value) {
    if (auto* i = std::get_if<std::int32_t>(&value)) {
        return *i;
    }
    if (auto* u = std::get_if<std::uint32_t>(&value)) {
        return *u;
    }
    if (auto* d = std::get_if<double>(&value)) {
        return *d;
    }
    return std::nullopt;
}

// Carries signed values as their 32 bits: -1 becomes 4294967295, which "d" turns back into -1 and
// "u" prints as it is. A double is refused, not truncated.
std::optional<std::uint32_t> AsInteger(const FormatValue& value) {
    if (auto* i = std::get_if<std::int32_t>(&value)) {
        return static_cast<std::uint32_t>(*i);
    }
    if (auto* u = std::get_if<std::uint32_t>(&value)) {
        return *u;
    }
    if (auto* c = std::get_if<char>(&value)) {
        // Going through unsigned char keeps characters above 127 in the range 128 to 255 where
        // char is signed.
        return static_cast<std::uint32_t>(static_cast<unsigned char>(*c));
    }
    return std::nullopt;
}

// Formats one value with its placeholder's conversion; nullopt when the value does not suit it.
std::optional<std::string> FormatValueAs(const Segment& segment, const FormatValue& value) {
    std::string out;
    const char* directive = segment.directive.c_str();
    switch (segment.conversion) {
        case 's': {
            auto* s = std::get_if<std::string>(&value);
            if (s == nullptr) {
                return std::nullopt;
            }
            // The text is passed as a C string, so it ends at its first zero byte.
            FormatString(out, directive, s->c_str());
            return out;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G': {
            auto number = AsNumber(value);
            if (!number) {
                return std::nullopt;
            }
            FormatString(out, directive, *number);
            return out;
        }
        case 'd': {
            auto integer = AsInteger(value);
            if (!integer) {
                return std::nullopt;
            }
            FormatString(out, directive, static_cast<int>(static_cast<std::int32_t>(*integer)));
            return out;
        }
        // The 0 of the last segment does not get here, because FormatChecked skips that segment.
        default: {  // c, u, x, X
            auto integer = AsInteger(value);
            if (!integer) {
                return std::nullopt;
            }
            if (segment.conversion == 'c') {
                FormatString(out, directive, static_cast<int>(*integer & 0xFF));
            } else {
                FormatString(out, directive, static_cast<unsigned>(*integer));
            }
            return out;
        }
    }
}

}  // namespace

void FormatChecked(std::string& text, std::string_view format, std::initializer_list<FormatPair> pairs) {
    // Emptied first, so that each early return leaves an empty text; `format` must therefore not
    // be a view into `text`.
    text.clear();
    std::optional<std::vector<Segment>> segments = ParseNamedFormat(format);
    if (!segments) {
        return;
    }
    // Runs parallel to the segments. The entry of the last segment stays empty, so the joining
    // loop adds nothing after the closing literal.
    std::vector<std::string> values(segments->size());
    for (const FormatPair& pair : pairs) {
        bool named = false;
        // Does not stop at the first match: one pair fills every placeholder of its name, each
        // with its own conversion. A later pair of the same name replaces the values.
        for (std::size_t i = 0; i < segments->size(); ++i) {
            const Segment& segment = (*segments)[i];
            if (segment.conversion == 0 || segment.name != pair.name) {
                continue;
            }
            named = true;
            std::optional<std::string> formatted = FormatValueAs(segment, pair.value);
            if (!formatted) {
                return;
            }
            values[i] = std::move(*formatted);
        }
        if (!named) {
            return;
        }
    }
    std::string result;
    for (std::size_t i = 0; i < segments->size(); ++i) {
        result += (*segments)[i].literal;
        result += values[i];
    }
    text = std::move(result);
}

}  // namespace kelvane

namespace kelvane {

void FormatFromResource(std::string& text, UINT id, std::initializer_list<FormatPair> pairs) {
    // Pairs are matched by name, so the resource text may put its placeholders in any order or
    // repeat them.
    FormatChecked(text, LoadResourceString(id), pairs);
}

namespace {

// The next value of a field list: in turn, then the last again.
template <class Value>
class FieldValues {
  public:
    explicit FieldValues(std::initializer_list<Value> values) : m_Values(values) {}
    // The index stops at the last value: a list of 3 and 9 answers 3, 9, 9 and so on. Null comes
    // only from an empty list.
    const Value* Next() {
        if (m_Values.size() == 0) {
            return nullptr;
        }
        const Value* value = m_Values.begin() + m_Used;
        if (m_Used + 1 < m_Values.size()) {
            ++m_Used;
        }
        return value;
    }

  private:
    // Does not own the values; they belong to the caller's argument and last for the call.
    std::initializer_list<Value> m_Values;
    std::size_t m_Used = 0;
};

}  // namespace

std::string FillPercentFields(std::string_view format, std::initializer_list<std::string_view> texts,
                              std::initializer_list<unsigned> numbers) {
    // Texts and numbers advance separately: "%s: %u of %u" with "Disk" and 3, 9 gives "Disk: 3 of
    // 9".
    FieldValues<std::string_view> nextText(texts);
    FieldValues<unsigned> nextNumber(numbers);
    std::string text;
    for (std::size_t at = 0; at < format.size(); ++at) {
        const char next = at + 1 < format.size() ? format[at + 1] : '\0';
        // Other sequences, such as "%d" or a "%" at the very end, are copied as ordinary
        // characters.
        if (format[at] != '%' || (next != 's' && next != 'u' && next != '%')) {
            text += format[at];
            continue;
        }
        // Steps onto the letter; the loop's own increment then passes it.
        ++at;
        if (next == '%') {
            text += '%';
        } else if (const std::string_view* value = next == 's' ? nextText.Next() : nullptr;
                   value != nullptr) {
            text += *value;
        } else if (const unsigned* number = next == 'u' ? nextNumber.Next() : nullptr; number != nullptr) {
            text += std::to_string(*number);
        } else {
            // The list for this letter is empty, so the field itself stays in the text; `at` is
            // already on the letter, hence the step back.
            text += format.substr(at - 1, 2);
        }
    }
    return text;
}

}  // namespace kelvane

/*
 * Turns registry keys into REGEDIT4 text and back. Export walks a key depth first, writing one
 * section per key in ExportTree and one line per value with FormatValueData. Import feeds lines to
 * an Importer, which holds the key opened by the latest section line and writes the values that
 * follow into it. ParseData reverses FormatValueData, so a change to one needs a matching change
 * in the other. Import and deletion run inside a RegistryTransaction that is committed last, so an
 * early return leaves it uncommitted.
 */
#include "tools/registry_text.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace kelvane {

namespace {

// Changes ASCII letters alone, so the result does not depend on the locale.
std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// Escapes the two characters that ParseQuoted treats specially, so a\b becomes "a\\b".
std::string Quote(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

std::string HexList(const std::vector<BYTE>& data) {
    std::string text;
    // Room for a comma, two digits and the terminating zero.
    char byte[4];
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : ",%02x", data[i]);
        text += byte;
    }
    return text;
}

// A REG_SZ prints as a quoted text only when that form gives the same bytes back on import.
bool PrintableText(const std::vector<BYTE>& data) {
    // ParseData appends exactly one zero to a quoted text, so data without a final zero has to go
    // out as hex.
    if (data.empty() || data.back() != 0) {
        return false;
    }
    // The bound leaves out the final zero. The bytes 61 00 62 00 fail at the second one. A line
    // break fails because the importer reads by lines and would find the quote unclosed.
    for (std::size_t i = 0; i + 1 < data.size(); ++i) {
        if (data[i] == 0 || data[i] == '\r' || data[i] == '\n') {
            return false;
        }
    }
    return true;
}

bool ExportTree(HKEY key, const std::string& fullPath, std::ostream& out, std::string* error) {
    out << "[" << fullPath << "]\n";
    std::string name;
    DWORD type = 0;
    std::vector<BYTE> data;
    for (DWORD index = 0; RegEnumValue(key, index, &name, &type, &data) == ERROR_SUCCESS; ++index) {
        // The unnamed value has an empty name and is written as a bare @, which Apply maps back to
        // an empty name.
        out << (name.empty() ? std::string("@") : Quote(name)) << "=" << FormatValueData(type, data) << "\n";
    }
    out << "\n";
    // The names are gathered first, so the enumeration by index is finished before the recursion
    // starts.
    std::vector<std::string> children;
    for (DWORD index = 0; RegEnumKey(key, index, &name) == ERROR_SUCCESS; ++index) {
        children.push_back(name);
    }
    for (const auto& child : children) {
        ScopedKey open;
        if (RegOpenKeyEx(key, child.c_str(), KEY_READ, open.Out()) != ERROR_SUCCESS) {
            *error = "cannot open " + fullPath + "\\" + child;
            return false;
        }
        // The deeper call has already set the error with its own path. Sections written before the
        // failure stay in the output.
        if (!ExportTree(open.Get(), fullPath + "\\" + child, out, error)) {
            return false;
        }
    }
    return true;
}

// Deletes children before their parent. A false result can leave part of the tree deleted already,
// so both users of this function hold a transaction around it.
bool DeleteTreeBelow(HKEY parent, const std::string& name) {
    {
        // The inner block closes this handle before the key itself is deleted.
        ScopedKey open;
        if (RegOpenKeyEx(parent, name.c_str(), KEY_ALL_ACCESS, open.Out()) != ERROR_SUCCESS) {
            return false;
        }
        std::string child;
        // Index 0 is asked for each time, because deleting a child moves the next one to the
        // front; a rising index would skip keys.
        while (RegEnumKey(open.Get(), 0, &child) == ERROR_SUCCESS) {
            // Returning here also keeps the loop finite, as a child that stays would be found at
            // index 0 again.
            if (!DeleteTreeBelow(open.Get(), child)) {
                return false;
            }
        }
    }
    return RegDeleteKey(parent, name.c_str()) == ERROR_SUCCESS;
}

// Reads a quoted text starting at text[pos] == '"'; pos ends after the closing quote.
std::optional<std::string> ParseQuoted(const std::string& text, std::size_t& pos) {
    std::string result;
    for (++pos; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '"') {
            // Leaves pos where Apply looks for '=' and where ParseData expects the end of the
            // text.
            ++pos;
            return result;
        }
        if (c == '\\') {
            // Steps onto the escaped character, which is appended below. Another escape, such as
            // \n, or a backslash at the end makes the text malformed.
            if (++pos >= text.size() || (text[pos] != '\\' && text[pos] != '"')) {
                return std::nullopt;
            }
        }
        result += text[pos];
    }
    return std::nullopt;
}

// One value line's data after "=": fills type and bytes, or says it deletes the value.
struct ParsedData {
    // When set, type and bytes keep their defaults and carry no meaning.
    bool remove = false;
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
};

// Chooses the form by its prefix and returns nothing for malformed data. The text must be trimmed
// beforehand, since "-" and the closing quote are matched against the whole of it.
std::optional<ParsedData> ParseData(const std::string& text) {
    ParsedData parsed;
    if (text == "-") {
        parsed.remove = true;
        return parsed;
    }
    if (!text.empty() && text[0] == '"') {
        std::size_t pos = 0;
        auto value = ParseQuoted(text, pos);
        if (!value || pos != text.size()) {
            return std::nullopt;
        }
        parsed.type = REG_SZ;
        parsed.bytes.assign(value->begin(), value->end());
        // Puts back the zero that FormatValueData cut off.
        parsed.bytes.push_back(0);
        return parsed;
    }
    if (text.rfind("dword:", 0) == 0) {
        const std::string digits = text.substr(6);
        // Eight digits keep the number within 32 bits. The digit check refuses signs, blanks and
        // 0x, which stoul would accept, and leaves stoul no reason to throw.
        if (digits.empty() || digits.size() > 8 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            return std::nullopt;
        }
        const auto value = static_cast<DWORD>(std::stoul(digits, nullptr, 16));
        parsed.type = REG_DWORD;
        parsed.bytes.resize(4);
        // Copies in the machine's byte order, as FormatValueData does: 0000001e is 30, stored as
        // 1e 00 00 00 on a little-endian machine.
        std::memcpy(parsed.bytes.data(), &value, 4);
        return parsed;
    }
    std::string list;
    if (text.rfind("hex:", 0) == 0) {
        parsed.type = REG_BINARY;
        list = text.substr(4);
    } else if (text.rfind("hex(", 0) == 0) {
        // For hex(7):61,00 close is 5, digits is "7" and the list starts at offset 7. Without "):"
        // digits is empty, so the check below returns before close is used again.
        const std::size_t close = text.find("):", 4);
        const std::string digits = close == std::string::npos ? "" : text.substr(4, close - 4);
        if (digits.empty() || digits.size() > 8 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            return std::nullopt;
        }
        parsed.type = static_cast<DWORD>(std::stoul(digits, nullptr, 16));
        list = text.substr(close + 2);
    } else {
        return std::nullopt;
    }
    if (!ParseHexBytes(list, &parsed.bytes)) {
        return std::nullopt;
    }
    return parsed;
}

// Stripping '\r' as well lets text with CRLF line ends through, since getline leaves that
// character in place.
std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Applies the lines one by one; the caller owns the transaction.
class Importer {
  public:
    // Stops at the first problem with the earlier lines already applied; ImportText undoes them by
    // not committing. Blank lines and ';' comments may stand before the header.
    bool Run(std::istream& in, std::string* error) {
        std::string line;
        bool header = false;
        while (NextLine(in, &line)) {
            if (line.empty() || line[0] == ';') {
                continue;
            }
            if (!header) {
                if (line != "REGEDIT4") {
                    return Fail(error, "expected the header line \"REGEDIT4\"");
                }
                header = true;
                continue;
            }
            std::string problem;
            if (!Apply(line, &problem)) {
                return Fail(error, problem);
            }
        }
        if (!header) {
            return Fail(error, "expected the header line \"REGEDIT4\"");
        }
        return true;
    }

  private:
    // Joins lines that end in "\" (long hex lists) and strips blanks; counts lines for messages.
    bool NextLine(std::istream& in, std::string* line) {
        std::string raw;
        if (!std::getline(in, raw)) {
            return false;
        }
        m_LineNumber = ++m_LinesRead;
        std::string joined = Trim(raw);
        // A UTF-8 byte order mark would otherwise make the header comparison fail.
        if (m_LineNumber == 1 && joined.rfind("\xEF\xBB\xBF", 0) == 0) {
            joined = joined.substr(3);
        }
        // The '=' test keeps a key line that ends in a backslash from swallowing the line after
        // it. The read stands last, so a further line is consumed when the other conditions hold.
        while (!joined.empty() && joined.back() == '\\' && joined.find('=') != std::string::npos &&
               std::getline(in, raw)) {
            ++m_LinesRead;
            joined.pop_back();
            joined += Trim(raw);
        }
        *line = joined;
        return true;
    }

    bool Fail(std::string* error, const std::string& problem) const {
        *error = "line " + std::to_string(m_LineNumber) + ": " + problem;
        return false;
    }

    bool Apply(const std::string& line, std::string* problem) {
        if (line[0] == '[') {
            return ApplySection(line, problem);
        }
        // No key is open after a deleting section either; m_Deleted tells that case from a value
        // that precedes the first section.
        if (m_Key.Get() == 0 && !m_Deleted) {
            *problem = "a value line before any [key] line";
            return false;
        }
        std::string name;
        std::size_t pos = 0;
        if (line[0] == '@') {
            pos = 1;
        } else if (line[0] == '"') {
            auto quoted = ParseQuoted(line, pos);
            if (!quoted) {
                *problem = "malformed value name";
                return false;
            }
            name = *quoted;
        } else {
            *problem = "expected \"name\"=data, @=data or [key]";
            return false;
        }
        if (pos >= line.size() || line[pos] != '=') {
            *problem = "expected '=' after the value name";
            return false;
        }
        const auto data = ParseData(Trim(line.substr(pos + 1)));
        if (!data) {
            *problem = "malformed value data";
            return false;
        }
        // Checked after parsing, so a malformed line under a deleted key still fails the import.
        if (m_Deleted) {
            return true;  // values of a deleted key are ignored
        }
        if (data->remove) {
            const LONG result = RegDeleteValue(m_Key.Get(), name.c_str());
            // A value that is already absent counts as deleted.
            if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
                *problem = "cannot delete value " + Quote(name);
                return false;
            }
            return true;
        }
        if (RegSetValueEx(m_Key.Get(), name.c_str(), data->type, data->bytes.data(),
                          static_cast<DWORD>(data->bytes.size())) != ERROR_SUCCESS) {
            *problem = "cannot write value " + Quote(name);
            return false;
        }
        return true;
    }

    bool ApplySection(const std::string& line, std::string* problem) {
        if (line.back() != ']' || line.size() < 3) {
            *problem = "malformed key line";
            return false;
        }
        const bool remove = line[1] == '-';
        RegistryPath path;
        // Cuts off the brackets and the minus: [-HKLM\A] has 9 characters, so 6 are taken from
        // offset 2, which gives HKLM\A.
        if (!ParseRegistryPath(line.substr(remove ? 2 : 1, line.size() - (remove ? 3 : 2)), &path)) {
            *problem = "unknown root key";
            return false;
        }
        // Closing the previous key first keeps later values from reaching it when this section
        // deletes.
        m_Key.Reset();
        m_Deleted = remove;
        if (remove) {
            if (path.subkey.empty()) {
                *problem = "a root key cannot be deleted";
                return false;
            }
            ScopedKey existing;
            if (RegOpenKeyEx(path.root, path.subkey.c_str(), KEY_READ, existing.Out()) != ERROR_SUCCESS) {
                return true;  // a key that is not there is deleted already
            }
            if (!DeleteTreeBelow(path.root, path.subkey)) {
                *problem = "cannot delete key " + path.Full();
                return false;
            }
            return true;
        }
        if (RegCreateKeyEx(path.root, path.subkey.c_str(), KEY_ALL_ACCESS, m_Key.Out()) != ERROR_SUCCESS) {
            *problem = "cannot create key " + path.Full();
            return false;
        }
        return true;
    }

    // The key that value lines are written to; replaced at each section line.
    ScopedKey m_Key;
    bool m_Deleted = false;
    int m_LineNumber = 0;
    int m_LinesRead = 0;
};

}  // namespace

// Leaves path untouched when the root is unknown. The root's case does not matter, and the short
// names are stored in their long form.
bool ParseRegistryPath(const std::string& text, RegistryPath* path) {
    const std::size_t slash = text.find('\\');
    const std::string root = Upper(text.substr(0, slash));
    if (root == "HKEY_LOCAL_MACHINE" || root == "HKLM") {
        path->root = HKEY_LOCAL_MACHINE;
        path->rootName = "HKEY_LOCAL_MACHINE";
    } else if (root == "HKEY_CURRENT_USER" || root == "HKCU") {
        path->root = HKEY_CURRENT_USER;
        path->rootName = "HKEY_CURRENT_USER";
    } else {
        return false;
    }
    path->subkey = slash == std::string::npos ? "" : text.substr(slash + 1);
    while (!path->subkey.empty() && path->subkey.back() == '\\') {
        path->subkey.pop_back();
    }
    return true;
}

bool ExportKey(const RegistryPath& path, std::ostream& out, std::string* error) {
    ScopedKey open;
    if (RegOpenKeyEx(path.root, path.subkey.c_str(), KEY_READ, open.Out()) != ERROR_SUCCESS) {
        *error = "no such key: " + path.Full();
        return false;
    }
    // Name the key with the case it was created with.
    return ExportTree(open.Get(), path.Full(), out, error);
}

bool ImportText(std::istream& in, std::string* error) {
    RegistryTransaction transaction;
    Importer importer;
    if (!importer.Run(in, error)) {
        return false;  // the transaction rolls back
    }
    if (!transaction.Commit()) {
        *error = "the registry could not save the import";
        return false;
    }
    return true;
}

bool DeleteKeyTree(const RegistryPath& path, std::string* error) {
    // Checked before anything is opened, because an empty subkey would aim the recursive deletion
    // at the root.
    if (path.subkey.empty()) {
        *error = "a root key cannot be deleted";
        return false;
    }
    RegistryTransaction transaction;
    if (!DeleteTreeBelow(path.root, path.subkey)) {
        *error = "no such key or cannot delete: " + path.Full();
        return false;
    }
    if (!transaction.Commit()) {
        *error = "the registry could not save the deletion";
        return false;
    }
    return true;
}

// Tries the readable forms first and falls back to hex with the type number, which can carry data
// of another type or an unexpected length. A REG_DWORD of 3 bytes takes that path.
std::string FormatValueData(DWORD type, const std::vector<BYTE>& data) {
    if (type == REG_SZ && PrintableText(data)) {
        return Quote(std::string(data.begin(), data.end() - 1));
    }
    if (type == REG_DWORD && data.size() == 4) {
        DWORD value = 0;
        std::memcpy(&value, data.data(), 4);
        char text[20];
        std::snprintf(text, sizeof text, "dword:%08x", value);
        return text;
    }
    if (type == REG_BINARY) {
        return "hex:" + HexList(data);
    }
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "hex(%x):", type);
    return prefix + HexList(data);
}

// Keeps the high digit of a half-read byte in pending, or -1 between bytes: for "1e" it holds 1,
// then 1 * 16 + 14 gives 30. Separators may repeat or be missing between bytes but cannot split
// one. Empty text gives no bytes and succeeds; after a failure the vector may hold the bytes read
// so far.
bool ParseHexBytes(const std::string& text, std::vector<BYTE>* bytes) {
    bytes->clear();
    int pending = -1;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else if (c == ',' || c == ' ' || c == '\t') {
            if (pending >= 0) {
                return false;  // a lone digit is not a byte
            }
            continue;
        } else {
            return false;
        }
        if (pending < 0) {
            pending = digit;
        } else {
            bytes->push_back(static_cast<BYTE>(pending * 16 + digit));
            pending = -1;
        }
    }
    return pending < 0;
}

}  // namespace kelvane

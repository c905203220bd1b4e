// kelvane-reg: reads and changes the engine's registry store from the command line.

#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/registry_store.h"
#include "tools/registry_text.h"

namespace kelvane {
namespace {

// Main prints this text to standard output, both when help is asked for and when no command is
// given. The argument counts and type words it describes are checked separately, in the Command
// functions and DataArgument, so a change of syntax has to be made in both places.
constexpr const char* kUsage =
    "Usage: kelvane-reg COMMAND [ARGUMENTS]\n"
    "\n"
    "Reads and changes the Kelvane engine's registry store: the file named by $KELVANE_REGISTRY,\n"
    "else registry.db in the program folder ($KELVANE_HOME, else the folder of the program).\n"
    "\n"
    "Commands:\n"
    "  list KEY                    the key's values (name, type, data), then its subkeys\n"
    "  get KEY VALUE               the value's data: a text, a decimal number, hex bytes, or one\n"
    "                              line per text of a multi-text value\n"
    "  set KEY VALUE TYPE DATA...  writes a value, creating the key; TYPE is one of\n"
    "                                dword     DATA is a decimal or 0x-prefixed number\n"
    "                                sz        DATA is one text\n"
    "                                binary    DATA is hex bytes (\"01,02,ff\" or \"0102ff\")\n"
    "                                multi_sz  each DATA word is one text\n"
    "  delete KEY [VALUE]          deletes the value, or without VALUE the key with its subkeys\n"
    "  export [KEY]                writes the key (default: both roots) as REGEDIT4 text\n"
    "  import FILE | import -      applies REGEDIT4 text from FILE or standard input, all or nothing;\n"
    "                              \"[-KEY]\" deletes a key, \"name\"=- deletes a value\n"
    "\n"
    "KEY is a full path such as \"HKEY_LOCAL_MACHINE\\SOFTWARE\\Varn Software\\Kelvane\\Settings\";\n"
    "HKLM and HKCU stand for the two roots. VALUE \"@\" is the key's unnamed value.\n"
    "Errors go to standard error with exit status 1, and change nothing.\n";

// Carries the text of a failure up to Main, which prints it and returns 1. It serves failed
// registry calls as well as wrong arguments. It does not derive from std::exception, so a handler
// for that type would let it pass.
class UsageError {
  public:
    explicit UsageError(std::string text) : m_Text(std::move(text)) {}
    const std::string& Text() const { return m_Text; }

  private:
    std::string m_Text;
};

// Opens (or creates) the key named on the command line.
ScopedKey OpenPath(const RegistryPath& path, bool create) {
    ScopedKey key;
    // Both calls deliver the handle through key.Out(), so the check and the return are shared.
    // With `create` false a missing key ends in an exception instead of being made; only `set`
    // passes true.
    const LONG result = create ? RegCreateKeyEx(path.root, path.subkey.c_str(), KEY_ALL_ACCESS, key.Out())
                               : RegOpenKeyEx(path.root, path.subkey.c_str(), KEY_ALL_ACCESS, key.Out());
    if (result != ERROR_SUCCESS) {
        throw UsageError((create ? "cannot create key: " : "no such key: ") + path.Full());
    }
    return key;
}

// Throws when the text is no valid path, so the Command functions can use the result without a
// check of their own.
RegistryPath PathArgument(const std::string& text) {
    RegistryPath path;
    if (!ParseRegistryPath(text, &path)) {
        throw UsageError("a key must begin with HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKLM or HKCU: " +
                         text);
    }
    return path;
}

// The result may point into `text`, so that string has to outlive its use. The callers pass an
// element of their argument list, which stays in place during the registry call.
const char* ValueName(const std::string& text) {
    return text == "@" ? "" : text.c_str();
}

// A type without a case here is shown as REG_NONE, so that word in a listing does not prove that
// the stored type is REG_NONE.
const char* TypeName(DWORD type) {
    switch (type) {
        case REG_SZ:
            return "REG_SZ";
        case REG_EXPAND_SZ:
            return "REG_EXPAND_SZ";
        case REG_BINARY:
            return "REG_BINARY";
        case REG_DWORD:
            return "REG_DWORD";
        case REG_MULTI_SZ:
            return "REG_MULTI_SZ";
        default:
            return "REG_NONE";
    }
}

// The data as `get` prints it.
std::string PlainData(DWORD type, const std::vector<BYTE>& data) {
    // Empty text data skips this branch and reaches the hex form at the end, as does a REG_DWORD
    // whose size is not four bytes.
    if ((type == REG_SZ || type == REG_EXPAND_SZ) && !data.empty()) {
        std::string text(data.begin(), data.end());
        // The text ends at its first zero byte, so the stored terminator is not printed: 'a', 'b',
        // 0 gives "ab". Data without a terminator is kept whole, because c_str() supplies one.
        return text.substr(0, std::strlen(text.c_str()));
    }
    if (type == REG_DWORD && data.size() == 4) {
        DWORD value = 0;
        std::memcpy(&value, data.data(), 4);
        return std::to_string(value);
    }
    if (type == REG_MULTI_SZ) {
        std::string lines;
        std::string text(data.begin(), data.end());
        for (std::size_t pos = 0; pos < text.size();) {
            // For the bytes "a", 0, "bc", 0, 0 the items start at 0 and 2, and the empty item at 5
            // ends the list. If the last zero is missing, find returns npos and substr takes the
            // rest of the data.
            const std::string item = text.substr(pos, text.find('\0', pos) - pos);
            if (item.empty()) {
                break;
            }
            lines += (lines.empty() ? "" : "\n") + item;
            pos += item.size() + 1;
        }
        return lines;
    }
    const std::string formatted = FormatValueData(REG_BINARY, data);
    // This depends on FormatValueData putting a four-character prefix before binary data; substr
    // throws if the text is shorter than that.
    return formatted.substr(4);  // without "hex:"
}

// Builds the bytes in the layout that PlainData reads back. `regType` is set once the words have
// passed their checks; a rejected word leaves by exception.
std::vector<BYTE> DataArgument(const std::string& type, const std::vector<std::string>& words,
                               DWORD* regType) {
    std::vector<BYTE> data;
    if (type == "dword") {
        if (words.size() != 1) {
            throw UsageError("a dword takes one number");
        }
        std::size_t used = 0;
        unsigned long long number = 0;
        try {
            // Base 0 lets the prefix choose the number base, so "0x10" gives 16. `used` receives
            // the count of characters read, which exposes trailing text: "12ab" stops at 2 of 4
            // and is refused below.
            number = std::stoull(words[0], &used, 0);
        } catch (const std::exception&) {
            // stoull throws for text that is no number and for one too large for its type. Zero
            // then differs from the length of a word such as "abc", and the check below reports
            // it.
            used = 0;
        }
        // The sign needs its own test because stoull accepts a minus and wraps round:
        // "-18446744073709551615" would arrive here as 1 and pass the range check.
        if (used != words[0].size() || number > 0xFFFFFFFFull || words[0][0] == '-') {
            throw UsageError("not a 32-bit number: " + words[0]);
        }
        const auto value = static_cast<DWORD>(number);
        data.resize(4);
        std::memcpy(data.data(), &value, 4);
        *regType = REG_DWORD;
    } else if (type == "sz") {
        if (words.size() != 1) {
            throw UsageError("an sz value takes one text (quote it when it holds blanks)");
        }
        data.assign(words[0].begin(), words[0].end());
        // The terminator is part of the stored size, so "ab" is written as three bytes.
        data.push_back(0);
        *regType = REG_SZ;
    } else if (type == "binary") {
        std::string joined;
        for (const auto& word : words) {
            // The blank keeps the words apart: "01" and "02" are parsed as "01 02 ".
            joined += word + " ";
        }
        if (!ParseHexBytes(joined, &data)) {
            throw UsageError("not hex bytes: " + joined);
        }
        *regType = REG_BINARY;
    } else if (type == "multi_sz") {
        for (const auto& word : words) {
            // An empty text would put a zero directly after another one, which PlainData takes as
            // the end of the list, hiding the texts behind it.
            if (word.empty()) {
                throw UsageError("a multi_sz text cannot be empty");
            }
            data.insert(data.end(), word.begin(), word.end());
            data.push_back(0);
        }
        // One more zero closes the list: the words "a" and "bc" become 61 00 62 63 00 00. With no
        // words at all, this zero is the whole value.
        data.push_back(0);
        *regType = REG_MULTI_SZ;
    } else {
        throw UsageError("unknown type '" + type + "' (dword, sz, binary or multi_sz)");
    }
    return data;
}

void CommandList(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        throw UsageError("list takes one KEY");
    }
    const RegistryPath path = PathArgument(args[0]);
    const ScopedKey key = OpenPath(path, false);
    std::cout << path.Full() << "\n";
    std::string name;
    DWORD type = 0;
    std::vector<BYTE> data;
    // Any result other than ERROR_SUCCESS ends the loop, so running past the last index is the
    // normal way out.
    for (DWORD index = 0; RegEnumValue(key.Get(), index, &name, &type, &data) == ERROR_SUCCESS; ++index) {
        std::cout << "    " << (name.empty() ? "@" : name) << "    " << TypeName(type) << "    "
                  << FormatValueData(type, data) << "\n";
    }
    for (DWORD index = 0; RegEnumKey(key.Get(), index, &name) == ERROR_SUCCESS; ++index) {
        std::cout << path.Full() << "\\" << name << "\n";
    }
}

void CommandGet(const std::vector<std::string>& args) {
    if (args.size() != 2) {
        throw UsageError("get takes KEY and VALUE");
    }
    const RegistryPath path = PathArgument(args[0]);
    const ScopedKey key = OpenPath(path, false);
    DWORD type = 0;
    DWORD size = 0;
    // The first query passes no buffer: it tells whether the value exists and how many bytes to
    // allocate for the second one.
    if (RegQueryValueEx(key.Get(), ValueName(args[1]), &type, nullptr, &size) != ERROR_SUCCESS) {
        throw UsageError("no such value: " + args[1]);
    }
    std::vector<BYTE> data(size);
    RegQueryValueEx(key.Get(), ValueName(args[1]), &type, data.data(), &size);
    data.resize(size);
    std::cout << PlainData(type, data) << "\n";
}

void CommandSet(const std::vector<std::string>& args) {
    if (args.size() < 3) {
        throw UsageError("set takes KEY VALUE TYPE DATA...");
    }
    const RegistryPath path = PathArgument(args[0]);
    DWORD type = REG_NONE;
    // The data is converted before the key is created, so a bad type or number is reported while
    // the store is still untouched.
    const auto data = DataArgument(args[2], {args.begin() + 3, args.end()}, &type);
    // Creating the key and writing the value belong to one transaction. It is declared before the
    // key, so on leaving the function the key is destroyed first.
    RegistryTransaction transaction;
    const ScopedKey key = OpenPath(path, true);
    // The `||` stops at a failed write, so Commit is reached only after RegSetValueEx has
    // succeeded.
    if (RegSetValueEx(key.Get(), ValueName(args[1]), type, data.data(), static_cast<DWORD>(data.size())) !=
            ERROR_SUCCESS ||
        !transaction.Commit()) {
        throw UsageError("cannot write value: " + args[1]);
    }
}

void CommandDelete(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) {
        throw UsageError("delete takes KEY [VALUE]");
    }
    const RegistryPath path = PathArgument(args[0]);
    if (args.size() == 2) {
        const ScopedKey key = OpenPath(path, false);
        if (RegDeleteValue(key.Get(), ValueName(args[1])) != ERROR_SUCCESS) {
            throw UsageError("no such value: " + args[1]);
        }
        // Without this return, deleting one value would go on to delete the whole key below.
        return;
    }
    std::string error;
    if (!DeleteKeyTree(path, &error)) {
        throw UsageError(error);
    }
}

void CommandExport(const std::vector<std::string>& args) {
    if (args.size() > 1) {
        throw UsageError("export takes at most one KEY");
    }
    std::vector<RegistryPath> paths;
    if (args.empty()) {
        // The full root names go through the same parser as a typed KEY, so ExportKey gets the
        // same kind of path in both cases.
        paths = {PathArgument("HKEY_LOCAL_MACHINE"), PathArgument("HKEY_CURRENT_USER")};
    } else {
        paths = {PathArgument(args[0])};
    }
    // Everything is built first so that a failure prints no half export.
    std::ostringstream text;
    text << "REGEDIT4\n\n";
    for (const auto& path : paths) {
        std::string error;
        if (!ExportKey(path, text, &error)) {
            throw UsageError(error);
        }
    }
    std::cout << text.str();
}

void CommandImport(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        throw UsageError("import takes FILE or -");
    }
    std::string error;
    bool ok = false;
    if (args[0] == "-") {
        ok = ImportText(std::cin, &error);
    } else {
        std::ifstream file(args[0], std::ios::binary);
        if (!file) {
            throw UsageError("cannot read " + args[0]);
        }
        ok = ImportText(file, &error);
    }
    if (!ok) {
        // ImportText's message is put behind the name of its source, so the user can tell which
        // input was refused.
        throw UsageError((args[0] == "-" ? std::string("standard input") : args[0]) + ", " + error);
    }
}

int Main(int argc, char** argv) {
    const std::vector<std::string> all(argv + 1, argv + argc);
    if (all.empty() || all[0] == "--help" || all[0] == "-h" || all[0] == "help") {
        std::cout << kUsage;
        return all.empty() ? 1 : 0;
    }
    const std::string command = all[0];
    const std::vector<std::string> args(all.begin() + 1, all.end());
    try {
        // The name is checked before the store is opened, so a mistyped command does not touch it.
        // The check also makes the final `else` below mean import.
        if (command != "list" && command != "get" && command != "set" && command != "delete" &&
            command != "export" && command != "import") {
            throw UsageError("unknown command '" + command + "' (see kelvane-reg --help)");
        }
        if (!RegistryStore::Instance().EnsureOpen()) {
            throw UsageError(RegistryStore::Instance().OpenError());
        }
        if (command == "list") {
            CommandList(args);
        } else if (command == "get") {
            CommandGet(args);
        } else if (command == "set") {
            CommandSet(args);
        } else if (command == "delete") {
            CommandDelete(args);
        } else if (command == "export") {
            CommandExport(args);
        } else {
            CommandImport(args);
        }
    } catch (const UsageError& error) {
        std::cerr << "kelvane-reg: " << error.Text() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace kelvane

int main(int argc, char** argv) {
    return kelvane::Main(argc, argv);
}

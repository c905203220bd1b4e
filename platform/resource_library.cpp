/*
 * Turns lines of text into a table from ids to texts and holds one shared table as the current one
 * behind a mutex. Load() reads the file and leaves the parsing to FromText(). A caller's
 * shared_ptr keeps its library, and the pointers from Find(), alive after another becomes current.
 */
#include "platform/resource_library.h"

#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>

namespace kelvane {

namespace {

std::mutex g_CurrentLock;
std::shared_ptr<const ResourceLibrary> g_Current;

// One pass from left to right, so an escaped backslash followed by 'n' gives a backslash and an
// 'n', not a line feed. A lone backslash at the end is kept.
std::string Unescape(std::string_view text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            result += text[i];
            continue;
        }
        const char next = text[++i];
        result += next == 'n' ? '\n' : next == 't' ? '\t' : next;
    }
    return result;
}

}  // namespace

std::shared_ptr<const ResourceLibrary> ResourceLibrary::Load(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return nullptr;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return FromText(text.str());
}

std::shared_ptr<const ResourceLibrary> ResourceLibrary::FromText(const std::string& text) {
    auto library = std::make_shared<ResourceLibrary>();
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            continue;
        }
        const auto equals = line.find('=');
        UINT id = 0;
        if (equals == std::string::npos) {
            continue;
        }
        // The number must fill everything before the first '=': "7=a=b" stores "a=b" under 7,
        // while "7 =a", an empty id or one too large for UINT is skipped. A repeated id keeps its
        // last text.
        const auto parsed = std::from_chars(line.data(), line.data() + equals, id);
        if (parsed.ec != std::errc() || parsed.ptr != line.data() + equals) {
            continue;
        }
        library->m_Texts[id] = Unescape(std::string_view(line).substr(equals + 1));
    }
    return library;
}

const std::string* ResourceLibrary::Find(UINT id) const {
    const auto found = m_Texts.find(id);
    return found == m_Texts.end() ? nullptr : &found->second;
}

std::shared_ptr<const ResourceLibrary> GetCurrentResourceLibrary() {
    std::lock_guard lock(g_CurrentLock);
    return g_Current;
}

std::shared_ptr<const ResourceLibrary> SetCurrentResourceLibrary(
    std::shared_ptr<const ResourceLibrary> library) {
    std::lock_guard lock(g_CurrentLock);
    std::swap(g_Current, library);
    return library;
}

}  // namespace kelvane

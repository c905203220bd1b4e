/*
 * Keeps one process-wide text behind a mutex; the setters replace it whole and the getter returns
 * a copy, so later changes do not touch a string already handed out.
 */
#include "platform/command_line.h"

#include <mutex>

namespace kelvane {

namespace {

std::mutex g_Lock;
std::string g_Text;

}  // namespace

void SetProcessCommandLine(int argc, const char* const* argv) {
    std::string text;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) {
            text += ' ';
        }
        text += argv[i];
    }
    SetProcessCommandLineText(std::move(text));
}

void SetProcessCommandLineText(std::string text) {
    std::lock_guard lock(g_Lock);
    g_Text = std::move(text);
}

std::string GetProcessCommandLineText() {
    std::lock_guard lock(g_Lock);
    return g_Text;
}

}  // namespace kelvane

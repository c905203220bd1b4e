/*
 * Finds the program's folder and name from the environment or the /proc link to the executable.
 * Nothing is cached, so a change to the variable shows in the next call.
 */
#include "platform/program_folder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/platform_texts.h"

namespace kelvane {

namespace texts = platform_texts;

std::string ProgramFolder() {
    if (const char* home = std::getenv(texts::kHomeVariable); home != nullptr && *home != '\0') {
        std::string folder = home;
        // "/opt/app//" becomes "/opt/app"; the size test keeps the root folder "/" whole.
        while (folder.size() > 1 && folder.back() == '/') {
            folder.pop_back();
        }
        return folder;
    }
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return ".";
    }
    return executable.parent_path().string();
}

std::string ApplicationName() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : executable.stem().string();
}

namespace {

void MakeAbsolute(const char* variable) {
    const char* value = std::getenv(variable);
    // Unset, empty and absolute values stay as they are.
    if (value == nullptr || *value == '\0' || *value == '/') {
        return;
    }
    std::error_code error;
    const auto absolute = std::filesystem::absolute(value, error);
    if (!error) {
        // In "/srv/run" the value "../data" becomes "/srv/data". Changing the environment is not
        // thread-safe against getenv, so this belongs before other threads start.
        setenv(variable, absolute.lexically_normal().string().c_str(), 1);
    }
}

}  // namespace

void PinProgramFolder() {
    MakeAbsolute(texts::kHomeVariable);
    MakeAbsolute(texts::kRegistryVariable);
}

}  // namespace kelvane

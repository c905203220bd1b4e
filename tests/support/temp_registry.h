#pragma once
// A throw-away registry file for one test: created in a fresh temporary folder, opened as the
// process's store, closed and removed when the test ends.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/registry_store.h"

namespace kelvane::test {

class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelvane-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        m_Path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_Path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return m_Path; }
    std::string File(const std::string& name) const { return m_Path + "/" + name; }

  private:
    std::string m_Path;
};

class TempRegistry {
  public:
    TempRegistry() : m_File(m_Folder.File("registry.db")) { RegistryStore::Instance().OpenFile(m_File); }
    ~TempRegistry() { RegistryStore::Instance().Close(); }
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;
    const std::string& File() const { return m_File; }
    const TempFolder& Folder() const { return m_Folder; }

    // Closes and opens the file again, as a new process would find it.
    bool Reopen() { return RegistryStore::Instance().OpenFile(m_File); }

  private:
    TempFolder m_Folder;
    std::string m_File;
};

}  // namespace kelvane::test

#pragma once
// CArchiveException: what CArchive throws (by value; catch by reference) when an archive cannot be
// written or read: input that ends early, a malformed field, or a class that may not be loaded.

#include <stdexcept>
#include <string>

namespace kelvane {

class CArchiveException : public std::runtime_error {
  public:
    enum class Cause {
        EndOfFile,      // a read needs more bytes than are left
        BadFormat,      // a field holds a value the form does not define
        BadClass,       // an unknown class name, a class not derived from the expected base, or abstract
        BadSchema,      // a known class stored with another schema
        BadIndex,       // a class tag names no class met before, or refers back to a stored object
        TooLarge,       // a value too large for the form (storing), or the archive's index space is full
        WrongMode,      // a read from a storing archive or a write to a loading one
        ElementFailed,  // an element's own Serialize failed with another exception
    };

    CArchiveException(Cause cause, const std::string& text) : std::runtime_error(text), m_Cause(cause) {}

    Cause GetCause() const { return m_Cause; }

  private:
    Cause m_Cause;
};

}  // namespace kelvane

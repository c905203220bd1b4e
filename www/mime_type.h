#pragma once
// GetMimeType: the MIME type of a file name or request path: "text/html" for "/", the "NoExtension"
// value for a name without a dot; otherwise the extension after the last dot looked up under
// "MimeTypes" (a non-empty value wins), then in the built-in table (without regard to case, except
// "Z"), then the "DefaultMimeType" value.
//
// Threads: any; reads the registry.

#include <string>

namespace kelvane {

std::string GetMimeType(const std::string& name);

}  // namespace kelvane

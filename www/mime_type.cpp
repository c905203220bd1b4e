/*
 * Chooses a MIME type in a fixed order: the configured value for the extension, the built-in
 * table, then the configured default. GetMimeType cuts out the extension and asks the
 * configuration, and BuiltInType is only reached when that gives nothing.
 */
#include "www/mime_type.h"

#include <strings.h>
#include <array>

#include "foundation/config_store.h"
#include "www/www_texts.h"

namespace kelvane {

namespace {

namespace texts = www_texts;

struct MimeRow {
    const char* extension;
    const char* type;
};

// The array takes its size from the rows, so a row can be added without changing a count. The
// search stops at the first match, so a second row for the same extension would have no effect.
constexpr std::array kBuiltInTypes{
    MimeRow{"htm", "text/html"},
    MimeRow{"html", "text/html"},
    MimeRow{"txt", "text/plain"},
    MimeRow{"text", "text/plain"},
    MimeRow{"ief", "image/ief"},
    MimeRow{"jpg", "image/jpeg"},
    MimeRow{"jpeg", "image/jpeg"},
    MimeRow{"gif", "image/gif"},
    MimeRow{"tif", "image/tiff"},
    MimeRow{"tiff", "image/tiff"},
    MimeRow{"png", "image/x-png"},
    MimeRow{"pcd", "image/x-photo-cd"},
    MimeRow{"bmp", "image/x-MS-bmp"},
    MimeRow{"rle", "image/x-MS-bmp"},
    MimeRow{"rgb", "image/x-rgb"},
    MimeRow{"xbm", "image/x-xbitmap"},
    MimeRow{"exe", "application/octet-stream"},
    MimeRow{"bin", "application/octet-stream"},
    MimeRow{"gz", "application/x-gzip"},
    MimeRow{"zip", "application/x-zip-compressed"},
    MimeRow{"ps", "application/postscript"},
    MimeRow{"eps", "application/postscript"},
    MimeRow{"ai", "application/postscript"},
    MimeRow{"hqx", "application/mac-binhex40"},
    MimeRow{"au", "audio/basic"},
    MimeRow{"snd", "audio/basic"},
    MimeRow{"aif", "audio/x-aiff"},
    MimeRow{"aiff", "audio/x-aiff"},
    MimeRow{"mp2", "audio/x-mpeg"},
    MimeRow{"mpa", "audio/x-mpeg"},
    MimeRow{"abs", "audio/x-mpeg"},
    MimeRow{"ra", "audio/x-pn-realaudio"},
    MimeRow{"ram", "audio/x-pn-realaudio"},
    MimeRow{"wav", "audio/x-wav"},
    MimeRow{"mpg", "video/mpeg"},
    MimeRow{"mpeg", "video/mpeg"},
    MimeRow{"mpe", "video/mpeg"},
    MimeRow{"qt", "video/quicktime"},
    MimeRow{"mov", "video/quicktime"},
    MimeRow{"mpv2", "video/x-mpeg2"},
    MimeRow{"mp2v", "video/x-mpeg2"},
    MimeRow{"avi", "video/x-msvideo"},
    MimeRow{"vdo", "video/vdo"},
};

// The one extension whose letter case counts.
constexpr const char* kCompressExtension = "Z";
constexpr const char* kCompressType = "application/x-compress";

// Null means that no built-in type exists, which sends GetMimeType on to the default. "Z" is
// compared exactly before the table is searched: "z" finds no row there and gets null, while
// "HTML" matches "html".
const char* BuiltInType(const std::string& extension) {
    if (extension == kCompressExtension) {
        return kCompressType;
    }
    for (const MimeRow& row : kBuiltInTypes) {
        if (strcasecmp(row.extension, extension.c_str()) == 0) {
            return row.type;
        }
    }
    return nullptr;
}

}  // namespace

std::string GetMimeType(const std::string& name) {
    const std::string::size_type dot = name.rfind('.');
    if (dot == std::string::npos) {
        // "/" holds no dot, so it has to be picked out here, before the value for names without an
        // extension is used.
        if (name == "/") {
            return texts::kHtmlType;
        }
        return ConfigGetString(texts::kMimeTypesKey, texts::kNoExtensionValue, texts::kNoExtensionDefault);
    }
    // Only the text after the last dot counts: "a.tar.gz" gives "gz". A name that ends in a dot
    // gives an empty extension, which skips the configured lookup, matches no row and ends at the
    // default.
    const std::string extension = name.substr(dot + 1);
    std::string configured =
        extension.empty() ? std::string() : ConfigGetString(texts::kMimeTypesKey, extension.c_str(), "");
    // The lookup falls back to an empty text, so a missing value and an empty one both go on to
    // the table.
    if (!configured.empty()) {
        return configured;
    }
    if (const char* builtIn = BuiltInType(extension); builtIn != nullptr) {
        return builtIn;
    }
    return ConfigGetString(texts::kMimeTypesKey, texts::kDefaultMimeTypeValue,
                           texts::kDefaultMimeTypeDefault);
}

}  // namespace kelvane

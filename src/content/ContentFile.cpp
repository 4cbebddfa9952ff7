/*
 * Sorts content files into kinds by file name and puts kinds and sizes into words for windows and
 * logs. The kind comes from two constant tables, first the names that are not content and then the
 * extensions; the functions look at the text of the path alone, never at the disk, and share no
 * changing state. Of the size functions, the 64-bit one does the work, and the others hand their
 * values to it.
 */
#include "content/ContentFile.h"

#include <cstdio>

#include <array>
#include <string_view>

#include "core/StringFunctions.h"

namespace qvl::content {

namespace {

struct KindOfExtension {
    std::string_view extension;
    ContentFileKind kind;
};

// Entries need the dot and lower case, because they are compared whole with the lower-cased end of
// the name.
constexpr std::array<KindOfExtension, 16> kindsOfExtensions{{
    {".wav", ContentFileKind::audio},
    {".ogg", ContentFileKind::audio},
    {".mp3", ContentFileKind::audio},
    {".dts", ContentFileKind::model},
    {".fbx", ContentFileKind::model},
    {".obj", ContentFileKind::model},
    {".dae", ContentFileKind::model},
    {".blend", ContentFileKind::model},
    {".png", ContentFileKind::texture},
    {".jpg", ContentFileKind::texture},
    {".jpeg", ContentFileKind::texture},
    {".bmp", ContentFileKind::texture},
    {".txt", ContentFileKind::descriptor},
    {".webm", ContentFileKind::video},
    {".blb", ContentFileKind::brick},
    {".hdr", ContentFileKind::sky},
}};

constexpr std::array<std::string_view, 4> metadataNames{"description.txt", "namecheck.txt", "rtbinfo.txt",
                                                        "version.txt"};

} // namespace

ContentFileKind contentFileKind(std::string const& path) {
    size_t slash = path.rfind('/');
    std::string name = lowercase(slash == std::string::npos ? path : path.substr(slash + 1), false);
    // Must run before the extension is looked up, or "description.txt" would come out as a
    // descriptor.
    for (std::string_view metadata : metadataNames)
        if (name == metadata)
            return ContentFileKind::unknown;
    size_t dot = name.rfind('.');
    // No dot, or only a leading one (".hdr", "." and ".."): no extension.
    if (dot == std::string::npos || dot == 0)
        return ContentFileKind::unknown;
    std::string_view extension = std::string_view(name).substr(dot);
    for (KindOfExtension const& entry : kindsOfExtensions)
        if (entry.extension == extension)
            return entry.kind;
    return ContentFileKind::unknown;
}

// Takes the plain number that ContentFile stores. The enum has a fixed underlying type, so casting
// a value outside the kinds is well defined and ends in the default case.
std::string contentFileKindName(uint8_t kind) {
    switch (static_cast<ContentFileKind>(kind)) {
    case ContentFileKind::audio:
        return "Audio";
    case ContentFileKind::model:
        return "Model";
    case ContentFileKind::texture:
        return "Texture";
    case ContentFileKind::descriptor:
        return "Descriptor";
    case ContentFileKind::video:
        return "Video";
    case ContentFileKind::brick:
        return "Brick";
    case ContentFileKind::sky:
        return "Sky";
    default:
        return "Unknown";
    }
}

std::string contentFileSizeName(uint32_t bytes) { return contentFileSizeName(static_cast<uint64_t>(bytes)); }

// Whole division drops the rest: 1572864 bytes give "1 Mb", where transferSizeName gives "1.5 Mb".
std::string contentFileSizeName(uint64_t bytes) {
    if (bytes >= 1048576u)
        return std::to_string(bytes / 1048576u) + " Mb";
    if (bytes < 1024u)
        return std::to_string(bytes) + " Bytes";
    return std::to_string(bytes / 1024u) + " Kb";
}

std::string transferSizeName(uint64_t bytes) {
    // Below 1 MiB the value fits in 32 bits, so the cast loses nothing.
    if (bytes < 1048576)
        return contentFileSizeName(static_cast<uint32_t>(bytes));
    char text[48];
    std::snprintf(text, sizeof(text), "%.1f Mb", static_cast<double>(bytes) / 1048576.0);
    return text;
}

} // namespace qvl::content

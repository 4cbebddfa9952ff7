#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvl::content {

// What a content file is to a client, told by its extension. 0 is no content at all: the
// server never offers such a file and a client refuses an offer of it.
enum class ContentFileKind : uint8_t {
    unknown = 0,
    audio = 1,      // .wav .ogg .mp3
    model = 2,      // .dts .fbx .obj .dae .blend
    texture = 3,    // .png .jpg .jpeg .bmp
    descriptor = 4, // .txt
    video = 5,      // .webm
    brick = 6,      // .blb
    sky = 7,        // .hdr
};

// Limits of a server's offer list and of one offered file, which the server keeps when it
// offers and a client checks when it is offered.
constexpr size_t mostOfferedFiles = 4096;
constexpr size_t longestOfferedPath = 255;
constexpr uint64_t largestOfferedFile = 67108864;

// One content file that the server offers to joining players. A record of zeros with an empty
// path is a placeholder for an offer that a client refused.
struct ContentFile {
    uint16_t id = 0;   // the server's number for it: its place in the offer list
    std::string path;  // relative to the game folder, 1 to 255 bytes
    uint8_t kind = 0;  // a ContentFileKind
    uint32_t size = 0; // bytes
    uint32_t crc = 0;  // CRC-32 of the whole file
};

// The kind of a path, from its file name's extension in any case; the folders play no part.
// "description.txt", "namecheck.txt", "rtbinfo.txt" and "version.txt" are add-on metadata, not
// content, and give `unknown`, as do a name without an extension and a dot file such as ".hdr".
ContentFileKind contentFileKind(std::string const& path);
// "Audio", "Model", ... and "Unknown" for 0 or a value outside the kinds.
std::string contentFileKindName(uint8_t kind);
// A size as the download window and the log show it, rounded down: "1 Bytes", "1023 Kb", "4 Mb".
std::string contentFileSizeName(uint32_t bytes);
// The size text of the transfer's log lines, for totals that may pass 4 GiB: "%.1f Mb" from
// 1 MiB on ("1.5 Mb"), else contentFileSizeName.
std::string transferSizeName(uint64_t bytes);
// The same rule for a sum of sizes, which can pass 4 GiB.
std::string contentFileSizeName(uint64_t bytes);

} // namespace qvl::content

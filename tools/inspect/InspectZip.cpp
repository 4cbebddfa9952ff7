// qvl-inspect zip ARCHIVE DIR: the members of an archive, then the outcome of unpacking it.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Inspect.h"
#include "core/ZipFile.h"

namespace {

// Member names are any bytes: control bytes are shown as \xNN so they cannot drive the terminal.
std::string printable(std::string const& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 32 || c == 127) {
            char escaped[5];
            std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

int inspectZip(std::vector<std::string> const& arguments) {
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: qvl-inspect zip ARCHIVE DIR\n");
        return 2;
    }
    std::string const& archivePath = arguments[0];
    std::string const& folder = arguments[1];

    // The list first, so that a refused archive still shows what it holds.
    std::error_code ec;
    uint64_t size = std::filesystem::file_size(archivePath, ec);
    std::ifstream archive(archivePath, std::ios::binary);
    std::vector<qvl::ZipMember> members;
    std::string message;
    if (!ec && archive && qvl::readZipMembers(archive, size, members, message)) {
        std::printf("members %zu\n", members.size());
        for (qvl::ZipMember const& member : members)
            std::printf("member method=%u packed=%u size=%u crc=%08x %s\n", member.method, member.compressedSize,
                        member.uncompressedSize, member.crc, printable(member.name).c_str());
    }

    if (!qvl::extractZipFile(archivePath, folder, message)) {
        std::printf("error: %s\n", printable(message).c_str());
        return 1;
    }
    std::printf("extracted into %s\n", folder.c_str());
    return 0;
}

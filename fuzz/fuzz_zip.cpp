// libFuzzer target: the ZIP reader on any bytes, from memory: the end record and file list,
// member names, local headers and every member's data through writeMember.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "core/ZipFile.h"

namespace {

// Counts what a member writes instead of keeping it.
class CountingBuffer : public std::streambuf {
public:
    uint64_t count = 0;

protected:
    std::streamsize xsputn(char const*, std::streamsize n) override {
        count += static_cast<uint64_t>(n);
        return n;
    }
    int_type overflow(int_type c) override {
        count++;
        return traits_type::not_eof(c);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::istringstream archive(std::string(reinterpret_cast<char const*>(data), size));
    std::vector<qvl::ZipMember> members;
    std::string error;
    if (!qvl::readZipMembers(archive, size, members, error)) {
        if (error.empty())
            std::abort();
        return 0;
    }
    size_t top = qvl::zipCommonTopFolderLength(members);
    for (qvl::ZipMember const& member : members) {
        std::string path;
        if (!qvl::zipMemberPath(member, top, path, error))
            continue;
        // A name that passed must stay inside the folder.
        if (!path.empty() && path[0] == '/')
            std::abort();
        for (size_t start = 0; start <= path.size();) {
            size_t end = path.find('/', start);
            if (end == std::string::npos)
                end = path.size();
            if (path.compare(start, end - start, "..") == 0)
                std::abort();
            start = end + 1;
        }
        if (!qvl::seekZipMemberData(archive, size, member, error))
            continue;
        CountingBuffer counter;
        std::ostream output(&counter);
        bool written = qvl::writeMember(archive, member, output, error);
        if (counter.count > member.uncompressedSize || (written && counter.count != member.uncompressedSize))
            std::abort();
    }
    return 0;
}

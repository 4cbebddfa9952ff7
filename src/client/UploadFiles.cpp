/*
 * Loads a whole regular file into memory under a size limit. The checks run on the opened
 * descriptor rather than on the path, so the file measured is the file read. Failures return early
 * with the result's initial status, unreadable.
 */
#include "client/UploadFiles.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvl::client {

namespace {

// Closes the descriptor on every way out.
struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

UploadFiles::Result UploadFiles::read(std::filesystem::path const& path, uint64_t limit) {
    Result result;
    // O_NONBLOCK keeps the open from hanging on a pipe without a writer; the S_ISREG check then
    // refuses it.
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0)
        return result;
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode))
        return result;
    if (static_cast<uint64_t>(info.st_size) > limit) {
        result.status = Status::tooBig;
        return result;
    }

    // The size can change between the look and the read: read at most one byte past the limit.
    std::string bytes(static_cast<size_t>(info.st_size) + 1, '\0');
    size_t have = 0;
    for (;;) {
        if (have == bytes.size()) {
            if (have > limit)
                break;
            // A 5000-byte file starts with 5001 bytes of room, so the spare byte lets the next
            // read report the end. If that byte fills, the buffer grows to 14098, capped at limit
            // + 1.
            bytes.resize(static_cast<size_t>(std::min<uint64_t>(limit + 1, have * 2 + 4096)));
        }
        ssize_t got = ::read(file.fd, bytes.data() + have, bytes.size() - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return result;
        if (got == 0)
            break;
        have += static_cast<size_t>(got);
    }
    if (have > limit) {
        result.status = Status::tooBig;
        return result;
    }
    if (have == 0) {
        result.status = Status::empty;
        return result;
    }
    bytes.resize(have);
    result.status = Status::ok;
    result.bytes = std::move(bytes);
    return result;
}

} // namespace qvl::client

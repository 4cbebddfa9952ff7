/*
 * Keeps exclusive flock locks whose life is that of a FileLock object: it owns the descriptor, a
 * move hands it over, and destruction closes it. tryLock answers at once, while lockFolder locks
 * the directory itself and retries until its patience ends. The holder can leave a note in the
 * locked file with describeHolder, which others read through readHolder without the lock. Such
 * locks are advisory and stop only code that also asks for them.
 */
#include "core/FileLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace qvl {

namespace {

constexpr size_t holderTextBytes = 200;

bool takeWithoutWaiting(int fd) {
    // A signal may interrupt the call, which is then repeated. Other errors stay in errno, where
    // both callers look for EWOULDBLOCK.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

} // namespace

std::optional<FileLock> FileLock::tryLock(std::string const& path, bool* busy, std::string* problem) {
    if (busy)
        *busy = false;
    std::error_code ec;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // The error is not looked at: if the folder is still absent, the open below fails and reports
    // it.
    if (!parent.empty())
        std::filesystem::create_directories(parent, ec);
    // Opened without O_TRUNC, so an attempt that finds the lock taken leaves the holder's note
    // intact.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        if (problem)
            *problem = std::strerror(errno);
        return std::nullopt;
    }
    if (!takeWithoutWaiting(fd)) {
        // Saved first, since close may change errno.
        int reason = errno;
        ::close(fd);
        if (reason == EWOULDBLOCK) {
            if (busy)
                *busy = true;
        } else if (problem) {
            *problem = std::strerror(reason);
        }
        return std::nullopt;
    }
    return FileLock(fd);
}

std::optional<FileLock> FileLock::lockFolder(std::string const& path, std::chrono::milliseconds patience) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // The first attempt comes before the time is checked, so a patience of 0 still tries once.
    auto giveUp = std::chrono::steady_clock::now() + patience;
    while (!takeWithoutWaiting(fd)) {
        // Another holds it only while it replaces a small file; a hung holder costs the patience.
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= giveUp) {
            ::close(fd);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return FileLock(fd);
}

std::string FileLock::readHolder(std::string const& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return {};
    char text[holderTextBytes];
    ssize_t n = ::pread(fd, text, sizeof(text), 0);
    ::close(fd);
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

void FileLock::describeHolder(std::string const& text) const {
    std::string kept = text.substr(0, holderTextBytes);
    // Emptied first, so a shorter note leaves no tail of a longer one.
    if (::ftruncate(fd, 0) != 0)
        return;
    // Only a note for the message of another: a failed write changes nothing about the lock.
    [[maybe_unused]] ssize_t written = ::pwrite(fd, kept.data(), kept.size(), 0);
}

FileLock::FileLock(FileLock&& other) noexcept : fd(other.fd) { other.fd = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd >= 0)
            ::close(fd);
        fd = other.fd;
        // -1 marks the source as owning nothing; otherwise its destructor would close the
        // descriptor handed over here.
        other.fd = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd >= 0)
        ::close(fd); // closing the last descriptor of the open file lets go of the lock
}

} // namespace qvl

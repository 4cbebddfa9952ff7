#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace qvl {

// An exclusive lock that the system holds on an open file (flock) for this object's life. The
// system lets go of it when the process ends in any way, a crash or SIGKILL included, so a lock
// file left behind never blocks anyone: only a live holder does. The descriptor is closed on exec,
// so a program this one starts never inherits the lock. Two locks on one file conflict also
// within one process.
class FileLock {
public:
    // Takes the lock of the file at `path`, creating the file (and its folders) when missing; the
    // file is never removed. Nothing when another holds it or the file cannot be opened; `busy`
    // then tells the two apart and `problem` gives the system's reason for the latter.
    static std::optional<FileLock> tryLock(std::string const& path, bool* busy = nullptr,
                                           std::string* problem = nullptr);
    // The lock of an existing folder, for a short read-and-replace of files in it. Tries until
    // `patience` has passed; nothing when it is still held then or the folder cannot be opened.
    static std::optional<FileLock> lockFolder(std::string const& path, std::chrono::milliseconds patience);

    // What the holder wrote with describeHolder, at most 200 bytes; empty when nothing is there.
    static std::string readHolder(std::string const& path);
    // Replaces the lock file's text, so that one who finds the lock held can say who holds it.
    void describeHolder(std::string const& text) const;

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(FileLock const&) = delete;
    FileLock& operator=(FileLock const&) = delete;
    ~FileLock();

private:
    explicit FileLock(int descriptor) : fd(descriptor) {}
    int fd = -1;
};

} // namespace qvl

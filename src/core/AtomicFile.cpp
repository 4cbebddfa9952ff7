#include "core/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace qvl {

namespace {

std::atomic<HardLinkFunction> hardLink{::link};

constexpr char const* temporarySuffix = ".tmp";

// link(2)'s answers on file systems that make no hard links (FAT, exFAT, some network and FUSE
// file systems), where a no-replace rename may still work. EOPNOTSUPP and ENOTSUP are one number
// on Linux and two on other systems.
// NOLINTNEXTLINE(misc-redundant-expression)
bool noHardLinks(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS; }

bool fail(std::string* problem, std::string const& what) {
    if (problem)
        *problem = what + ": " + std::strerror(errno);
    return false;
}

// Writes the whole data to a new temporary file beside `path`, flushed and closed; empty (with
// `problem` filled) when anything failed, and then no temporary file is left.
std::string writeTemporary(std::string const& path, std::string_view data, mode_t mode, std::string* problem) {
    std::filesystem::path target(path);
    std::error_code ec;
    if (target.has_parent_path())
        std::filesystem::create_directories(target.parent_path(), ec);

    std::string temporary = temporaryPathFor(path);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        fail(problem, "could not create " + temporary);
        return {};
    }
    // open() applies the umask; set the mode we were asked for exactly.
    fchmod(fd, mode);

    auto abandon = [&](std::string const& what, bool open) {
        int saved = errno;
        if (open)
            ::close(fd);
        ::unlink(temporary.c_str());
        errno = saved;
        fail(problem, what + temporary);
        return std::string();
    };
    size_t written = 0;
    while (written < data.size()) {
        ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return abandon("could not write ", true);
        }
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0)
        return abandon("could not flush ", true);
    if (::close(fd) != 0)
        return abandon("could not close ", false);
    return temporary;
}

} // namespace

bool writeFileAtomic(std::string const& path, std::string_view data, mode_t mode, std::string* problem) {
    std::string temporary = writeTemporary(path, data, mode, problem);
    if (temporary.empty())
        return false;
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        return fail(problem, "could not replace " + path);
    }
    return true;
}

bool writeNewFileAtomic(std::string const& path, std::string_view data, bool& existed, mode_t mode,
                        std::string* problem) {
    existed = false;
    std::string temporary = writeTemporary(path, data, mode, problem);
    if (temporary.empty())
        return false;
    // link() never replaces: it fails with EEXIST when the name was taken meanwhile.
    int linked = hardLink.load()(temporary.c_str(), path.c_str());
    int saved = errno;
    if (linked != 0 && noHardLinks(saved)) {
        // Neither does a rename with RENAME_NOREPLACE; it moves the temporary file itself.
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        saved = errno;
    }
    ::unlink(temporary.c_str());
    if (linked != 0) {
        existed = saved == EEXIST;
        errno = saved;
        return fail(problem, "could not create " + path);
    }
    return true;
}

std::string temporaryPathFor(std::string const& path) { return path + temporarySuffix + std::to_string(getpid()); }

std::vector<std::string> removeAbandonedTemporaries(std::string const& folder) {
    std::vector<std::string> removed;
    std::error_code ec;
    std::filesystem::directory_iterator entries(folder, ec);
    for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
        std::string name = entries->path().filename().string();
        size_t at = name.rfind(temporarySuffix);
        if (at == std::string::npos || at == 0)
            continue;
        std::string digits = name.substr(at + std::strlen(temporarySuffix));
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code kindError;
        if (!entries->is_regular_file(kindError) || entries->is_symlink(kindError))
            continue;
        pid_t writer = static_cast<pid_t>(std::stol(digits));
        // kill(pid, 0) asks whether a process is there without signalling it.
        bool writerGone = writer == getpid() || writer <= 0 || (::kill(writer, 0) != 0 && errno == ESRCH);
        if (writerGone && ::unlink(entries->path().c_str()) == 0)
            removed.push_back(name);
    }
    return removed;
}

void setHardLinkForTests(HardLinkFunction function) { hardLink = function ? function : ::link; }

} // namespace qvl

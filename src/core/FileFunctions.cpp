/*
 * Judges paths by their text and by where their links lead, and reads, measures and checksums
 * files. isPathInsideGameFolder looks at the text alone, resolvePath walks the file system one
 * name at a time, and resolveInsideGameFolder runs both and compares the result with the resolved
 * current folder. Failures come back as an empty string, 0 or false. Nothing is kept between
 * calls, but relative paths depend on the process's current folder at that moment.
 */
#include "core/FileFunctions.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace qvl {

bool isPathInsideGameFolder(std::string const& path) {
    // "..\0x" is one name to the path library but opens as "..".
    if (path.find('\0') != std::string::npos)
        return false;
    std::filesystem::path parsed(path);
    if (parsed.has_root_directory() || parsed.has_root_name() || parsed.is_absolute())
        return false;
    // Compares whole components, so "a..b" passes, while "a/../b" is refused although it would
    // stay inside.
    for (auto const& component : parsed)
        if (component == "..")
            return false;
    return true;
}

namespace {

// As the kernel's own limit on the links of one lookup.
constexpr int mostLinksFollowed = 40;

// Puts the names of `path` on `pending`, whose back is the next one; "" and "." name nothing.
void pushPathNames(std::string const& path, std::vector<std::string>& pending) {
    // Only the names added here are reversed; those already waiting stay beneath them. With "c"
    // pending, a link text "a/b" leaves c, b, a, and "a" is taken next.
    size_t const before = pending.size();
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string name = path.substr(start, end - start);
        if (!name.empty() && name != ".")
            pending.push_back(std::move(name));
        start = end + 1;
    }
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(before), pending.end());
}

} // namespace

std::string resolvePath(std::string const& path, bool followLastLink) {
    if (path.empty() || path.find('\0') != std::string::npos)
        return {};
    // Built without its trailing name: "" is the root.
    std::string resolved;
    // A relative path starts from the current folder with its links already followed, so a later
    // ".." can simply cut the last name off the text.
    if (path[0] != '/') {
        char* here = ::realpath(".", nullptr);
        if (!here)
            return {};
        resolved = here;
        std::free(here);
        if (resolved == "/")
            resolved.clear();
    }
    std::vector<std::string> pending;
    pushPathNames(path, pending);
    int links = 0;
    bool missing = false;
    while (!pending.empty()) {
        std::string const name = std::move(pending.back());
        pending.pop_back();
        if (name == "..") {
            // Below a part that is not there the kernel fails; taking it by name would guess.
            if (missing)
                return {};
            // At the root rfind finds nothing, and min turns that into erasing from the end, which
            // removes nothing: ".." of the root stays the root.
            resolved.erase(std::min(resolved.rfind('/'), resolved.size()));
            continue;
        }
        std::string candidate = resolved + "/" + name;
        if (missing) {
            resolved = std::move(candidate);
            continue;
        }
        struct stat info;
        if (::lstat(candidate.c_str(), &info) != 0) {
            // Only a name that does not exist may be taken as written. After another error, such
            // as a denied folder, it could still be a link leading elsewhere.
            if (errno != ENOENT)
                return {};
            missing = true;
            resolved = std::move(candidate);
            continue;
        }
        bool const last = pending.empty();
        if (S_ISLNK(info.st_mode) && (!last || followLastLink)) {
            if (++links > mostLinksFollowed)
                return {};
            // Some file systems report a link size of 0, hence the PATH_MAX minimum. The extra
            // byte reveals a cut text: a completely filled buffer counts as a failure.
            std::vector<char> target(std::max<size_t>(static_cast<size_t>(info.st_size), PATH_MAX) + 1);
            ssize_t const length = ::readlink(candidate.c_str(), target.data(), target.size());
            if (length <= 0 || static_cast<size_t>(length) >= target.size())
                return {};
            std::string const text(target.data(), static_cast<size_t>(length));
            // An absolute target restarts at the root. A relative one goes on from the folder that
            // holds the link, because `resolved` does not contain the link's own name yet: in
            // "/g", a link to "../x" leads to "/x".
            if (text[0] == '/')
                resolved.clear();
            pushPathNames(text, pending);
            continue;
        }
        // A link that is not followed is always the last name, so what fails here is a file or
        // device with more names after it, even if the next is "..".
        if (!last && !S_ISDIR(info.st_mode))
            return {};
        resolved = std::move(candidate);
    }
    return resolved.empty() ? std::string("/") : resolved;
}

bool isPathWithin(std::string const& path, std::string const& folder) {
    if (folder.empty() || path.compare(0, folder.size(), folder) != 0)
        return false;
    // The match must end at a component border, or "/game2" would count as inside "/game". A
    // folder ending in "/", such as the root, already brings that border.
    return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

std::string resolveInsideGameFolder(std::string const& path, bool followLastLink) {
    if (!isPathInsideGameFolder(path))
        return {};
    std::string resolved = resolvePath(path, followLastLink);
    // The game folder is resolved too, since a link above it would otherwise make the two texts
    // differ for the same place.
    std::string const game = resolvePath(".");
    if (resolved.empty() || game.empty() || !isPathWithin(resolved, game))
        return {};
    return resolved;
}

bool okayFilePath(std::string const& path) {
    if (path.size() < 2 || path.size() > 64)
        return false;
    if (path[0] == '.' || path[0] == '/' || path[0] == '\\')
        return false;
    if (path.find(".exe") != std::string::npos || path.find(".dll") != std::string::npos)
        return false;
    // A NUL would cut the name short when it is opened, so the bytes after it were never checked.
    bool seenDot = false;
    for (char c : path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '/';
        if (plain)
            continue;
        // The one dot is counted over the whole path, not for each component: "maps/a.png" passes,
        // "v1.2/a.png" fails, and ".." cannot occur.
        if (c != '.' || seenDot)
            return false;
        seenDot = true;
    }
    return true;
}

uint32_t getBufferChecksum(void const* bytes, size_t count) {
    if (!bytes || count == 0)
        return 0;
    return static_cast<uint32_t>(crc32_z(0, static_cast<Bytef const*>(bytes), count));
}

uint32_t getFileChecksum(char const* path) {
    if (!path)
        return 0;
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return 0;
    // Gives the starting value, and each piece carries on from the last result, so the sum equals
    // getBufferChecksum over the whole content. An empty file gives 0, just like one that cannot
    // be opened.
    uLong crc = crc32_z(0, nullptr, 0);
    unsigned char piece[2048];
    size_t got;
    while ((got = std::fread(piece, 1, sizeof(piece), file)) > 0)
        crc = crc32_z(crc, piece, got);
    std::fclose(file);
    return static_cast<uint32_t>(crc);
}

uint32_t getFileChecksum(std::string const& path) { return getFileChecksum(path.c_str()); }

std::string getFileFromPath(std::string const& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string getFolderFromPath(std::string const& path) {
    size_t slash = path.rfind('/');
    // The slash is kept, so this followed by getFileFromPath gives the whole path again.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool doesFileExist(std::string const& path) {
    // Non-blocking, so that a named pipe answers at once instead of waiting for a writer.
    int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    ::close(descriptor);
    return true;
}

bool readRegularFile(std::string const& path, size_t maxBytes, std::vector<unsigned char>& out) {
    out.clear();
    if (path.empty() || path.find('\0') != std::string::npos)
        return false;
    int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    struct stat info;
    // Asks the open descriptor rather than the name, so the file checked is the file read even if
    // the name is replaced meanwhile. The sign is tested before the cast, which would turn a
    // negative size into a huge one.
    bool ok = ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
              static_cast<uint64_t>(info.st_size) <= maxBytes;
    if (ok) {
        out.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        // One read may return less than asked, so it repeats until the buffer is full. The buffer
        // keeps the size checked above, so a file that grows meanwhile cannot exceed `maxBytes`.
        while (done < out.size()) {
            ssize_t got = ::read(descriptor, out.data() + done, out.size() - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += static_cast<size_t>(got);
        }
        // A file that shrank meanwhile is taken as far as it goes.
        out.resize(done);
    }
    ::close(descriptor);
    if (!ok)
        out.clear();
    return ok;
}

uint64_t GetFileSize(std::string const& path) {
    if (!doesFileExist(path))
        return 0;
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    if (S_ISREG(info.st_mode))
        return static_cast<uint64_t>(info.st_size);
    if (!S_ISDIR(info.st_mode))
        return 0;
    // Seeking to the end of a folder gives a meaningless number; count its files instead.
    uint64_t total = 0;
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(path, std::filesystem::directory_options::skip_permission_denied,
                                                     ec);
    std::filesystem::recursive_directory_iterator end;
    while (!ec && it != end) {
        // Kept apart from `ec`, so a file that vanishes during the walk is left out without ending
        // it; an error in `ec` ends the walk with the total so far.
        std::error_code entryError;
        if (it->is_regular_file(entryError)) {
            uintmax_t size = it->file_size(entryError);
            if (!entryError)
                total += size;
        }
        it.increment(ec);
    }
    return total;
}

std::string addSuffixToFile(std::string file, std::string suffix) {
    size_t dot = file.rfind('.');
    // Without this case substr(dot) would throw, as npos lies beyond the end.
    if (dot == std::string::npos)
        return file + suffix;
    return file.substr(0, dot) + suffix + file.substr(dot);
}

} // namespace qvl

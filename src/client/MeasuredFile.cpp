/*
 * Checks the file's kind and size on disk before allocating anything, then reads it in one go and
 * tests whether the size still held.
 */
#include "client/MeasuredFile.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace qvl::client {

MeasuredFile::Outcome MeasuredFile::read(std::string const& path, uint64_t limit, std::string& bytes) {
    bytes.clear();
    std::error_code problem;
    std::filesystem::path file(path);
    if (!std::filesystem::is_regular_file(file, problem) || problem)
        return Outcome::unreadable;
    uintmax_t size = std::filesystem::file_size(file, problem);
    if (problem || size == 0)
        return Outcome::unreadable;
    if (size > limit)
        return Outcome::tooBig;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return Outcome::unreadable;
    // The file may change after it was measured: never read past the limit.
    bytes.resize(static_cast<size_t>(size));
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    // A file that shrank since measuring delivers fewer bytes, so the buffer is cut to what
    // arrived.
    bytes.resize(static_cast<size_t>(in.gcount()));
    if (bytes.empty())
        return Outcome::unreadable;
    // One more byte here means the file grew: measured at 10 bytes and now 11, it is refused even
    // under a larger limit.
    if (in.peek() != std::char_traits<char>::eof()) {
        bytes.clear();
        return Outcome::tooBig;
    }
    return Outcome::read;
}

} // namespace qvl::client

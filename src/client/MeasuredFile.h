#pragma once

#include <cstdint>
#include <string>

namespace qvl::client {

// Reads a file that the player asked to upload, measuring it first so that a huge file is turned
// away without being read into memory.
class MeasuredFile {
public:
    enum class Outcome { read, unreadable, tooBig };

    // The whole file into `bytes` when it holds 1 to `limit` bytes. An empty, missing or
    // unreadable file is unreadable; a larger one is too big and is not opened at all.
    static Outcome read(std::string const& path, uint64_t limit, std::string& bytes);
};

} // namespace qvl::client

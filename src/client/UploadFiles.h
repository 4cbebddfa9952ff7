#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace qvl::client {

// Reads a file that the player asked to send to the server (a saved vehicle, a brick save),
// measuring it first: a file above the limit is refused without being read, and one that grows
// past the limit while it is read is refused too, so no more than limit + 1 bytes are ever held.
class UploadFiles {
public:
    static constexpr uint64_t vehicleLimit = 8388608;      // 8 MiB
    static constexpr uint64_t brickUploadLimit = 16777216; // 16 MiB

    enum class Status {
        ok,
        unreadable, // missing, not a regular file, or a read error
        empty,
        tooBig,
    };
    struct Result {
        Status status = Status::unreadable;
        std::string bytes; // only with ok
    };

    static Result read(std::filesystem::path const& path, uint64_t limit);
};

} // namespace qvl::client

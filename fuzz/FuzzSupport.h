#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/Logger.h"

namespace qvl::fuzz {

// Readers log every refusal; a fuzzer feeding millions of bad inputs would spend its time
// writing them, so the log functions are replaced by ones that drop the text.
inline void silenceLog() {
    qvl::error = [](std::string const&) {};
    qvl::info = [](std::string const&) {};
    qvl::debug = [](std::string const&) {};
    qvl::addScope = [](std::string const&) {};
    qvl::leave = []() {};
}

// A folder of the run's own under the system's temporary folder: make() makes it, enter() makes
// it and moves the process into it (only from LLVMFuzzerInitialize: libFuzzer reads the corpus
// folders it was given afterwards, by the paths as given). It goes again, with everything written
// into it, when the process ends normally (libFuzzer's end of a run, the replay's end), so runs
// leave nothing behind. Declare it before the objects that write into it, so that they are
// destroyed first.
class ScratchFolder {
public:
    ScratchFolder() = default;
    ScratchFolder(ScratchFolder const&) = delete;
    ScratchFolder& operator=(ScratchFolder const&) = delete;
    ~ScratchFolder() {
        if (path.empty())
            return;
        std::error_code ec;
        std::filesystem::current_path(path.parent_path(), ec);
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path const& make(std::string const& prefix) {
        std::error_code ec;
        std::string pattern = (std::filesystem::temp_directory_path(ec) / (prefix + "-XXXXXX")).string();
        if (ec || !mkdtemp(pattern.data()))
            std::abort();
        path = pattern;
        return path;
    }
    void enter(std::string const& prefix) { std::filesystem::current_path(make(prefix)); }

private:
    std::filesystem::path path;
};

// Splits an input into framed pieces: a selector byte, a little-endian 16-bit length (cut to
// what is left), then that many bytes. `piece(selector, bytes)` is called for each in order and
// stops the walk by returning false; the result is the number of pieces it accepted.
template <typename Piece>
size_t forEachFramed(uint8_t const* data, size_t size, Piece&& piece) {
    size_t accepted = 0;
    size_t at = 0;
    while (at + 3 <= size) {
        uint8_t selector = data[at];
        size_t length = data[at + 1] | (size_t(data[at + 2]) << 8);
        at += 3;
        length = std::min(length, size - at);
        std::string bytes(reinterpret_cast<char const*>(data + at), length);
        at += length;
        if (!piece(selector, bytes))
            break;
        accepted++;
    }
    return accepted;
}

} // namespace qvl::fuzz

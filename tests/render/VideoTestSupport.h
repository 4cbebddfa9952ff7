#pragma once
// The test videos: the real files of shared/testdata/media, and the clips and crafted files that
// tests/data/video/make_videos.py makes at build time with vpxenc (QVL_VIDEO_DIR).

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace qvl::test {

inline std::filesystem::path videoDir() { return QVL_VIDEO_DIR; }

// Zeroed bytes that end exactly where a page without access begins: a read past them crashes the
// test in every build, not only under the sanitizers. `data` is null when no pages were had.
class GuardedBytes {
public:
    explicit GuardedBytes(size_t count) {
        size_t const page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_t const used = (count + page - 1) / page * page;
        length = used + page;
        void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return;
        base = static_cast<uint8_t*>(mapped);
        if (mprotect(base + used, page, PROT_NONE) != 0)
            return;
        data = base + used - count;
        size = count;
    }
    explicit GuardedBytes(std::string const& bytes) : GuardedBytes(bytes.size()) {
        if (data)
            std::memcpy(data, bytes.data(), bytes.size());
    }
    ~GuardedBytes() {
        if (base)
            munmap(base, length);
    }
    GuardedBytes(GuardedBytes const&) = delete;
    GuardedBytes& operator=(GuardedBytes const&) = delete;

    uint8_t* data = nullptr;
    size_t size = 0;

private:
    uint8_t* base = nullptr;
    size_t length = 0;
};

inline std::string madeVideo(std::string const& name) { return (videoDir() / name).string(); }

inline std::string realVideo(std::string const& name) { return (qvl::test::testdataDir() / "media" / name).string(); }

#define QVL_REQUIRE_VIDEOS() \
    do { \
        if (std::filesystem::exists(::qvl::test::videoDir() / "MISSING_VPXENC") || \
            !std::filesystem::exists(::qvl::test::videoDir() / "red_vp8.webm")) \
            GTEST_SKIP() << "vpxenc (vpx-tools) was not there to make the test videos"; \
    } while (0)

} // namespace qvl::test

#pragma once
// The test videos: the real files of shared/testdata/media, and the clips and crafted files that
// tests/data/video/make_videos.py makes at build time with vpxenc (QVL_VIDEO_DIR).

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace qvl::test {

inline std::filesystem::path videoDir() { return QVL_VIDEO_DIR; }

inline std::string madeVideo(std::string const& name) { return (videoDir() / name).string(); }

inline std::string realVideo(std::string const& name) { return (qvl::test::testdataDir() / "media" / name).string(); }

#define QVL_REQUIRE_VIDEOS()                                                                                 \
    do {                                                                                                     \
        if (std::filesystem::exists(::qvl::test::videoDir() / "MISSING_VPXENC") ||                  \
            !std::filesystem::exists(::qvl::test::videoDir() / "red_vp8.webm"))                       \
            GTEST_SKIP() << "vpxenc (vpx-tools) was not there to make the test videos";                      \
    } while (0)

} // namespace qvl::test

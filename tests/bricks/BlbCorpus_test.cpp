// The ".blb" fuzzer's seed corpus (and whatever it found) as a plain regression test: every file
// goes through the reader as the fuzz target sends it, which must neither crash nor leave an
// inconsistent type behind.
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

#include "bricks/BlbShape.h"
#include "bricks/CatalogueLog.h"
#include "support/TestSupport.h"

namespace qvl::bricks {
namespace {

namespace fs = std::filesystem;

TEST(FuzzCorpus, BlbReader) {
    std::vector<fs::path> files;
    for (auto const& entry : fs::directory_iterator(test::sourceDir() / "fuzz" / "corpus" / "blb"))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    ASSERT_FALSE(files.empty());
    size_t loaded = 0;
    for (fs::path const& file : files) {
        std::string text = test::readFile(file);
        std::string first, second;
        splitBlbHeader(text, first, second);
        int sizes[3] = {3, 2, 4};
        readBlbSizeLine(first, sizes);
        SpecialBrickType type;
        type.width = static_cast<uint8_t>(sizes[0]);
        type.height = static_cast<uint8_t>(sizes[2]);
        type.length = static_cast<uint8_t>(sizes[1]);
        test::CatalogueLog log;
        bool ok = loadSpecialBlbText(type, text, file.filename().string());
        if (!ok) {
            EXPECT_FALSE(log.errors.empty()) << file << ": a refused shape says why";
            continue;
        }
        loaded++;
        size_t counted = 0;
        for (unsigned g = 0; g < faceGroupCount; g++) {
            EXPECT_EQ(type.faceFirstVertex[g], counted) << file;
            counted += type.faceVertexCount[g];
        }
        EXPECT_EQ(counted * floatsPerBrickVertex, type.meshVertices.size()) << file;
        EXPECT_NE(type.collisionShape, nullptr) << file;
        if (!type.occupancy.empty()) {
            EXPECT_EQ(type.occupancy.size(), size_t(type.width) * type.height * type.length) << file;
        }
        for (float value : type.meshVertices)
            ASSERT_TRUE(std::isfinite(value)) << file;
    }
    EXPECT_GT(loaded, 0u);
}

} // namespace
} // namespace qvl::bricks

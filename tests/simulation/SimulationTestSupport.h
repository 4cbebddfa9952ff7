#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <stb_image_write.h>

#include "core/Logger.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/Terrain.h"
#include "support/TestSupport.h"

namespace qvl::simulation::test {

// Collects the error lines logged while it lives.
class CapturedErrors {
public:
    CapturedErrors() : previous(qvl::error) {
        qvl::error = [this](std::string const& line) { lines.push_back(line); };
    }
    ~CapturedErrors() { qvl::error = previous; }
    CapturedErrors(CapturedErrors const&) = delete;
    CapturedErrors& operator=(CapturedErrors const&) = delete;

    std::vector<std::string> lines;

private:
    std::function<void(std::string const&)> previous;
};

// Writes an 8-bit PNG of `channels` channels, row after row, with stb_image_write.
inline void writePng(std::filesystem::path const& file, int width, int height, int channels,
                     std::vector<unsigned char> const& pixels) {
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(stbi_write_png(file.string().c_str(), width, height, channels, pixels.data(), width * channels));
}

// A game folder in a temporary directory, made the working directory while it lives, so the
// terrain's relative paths work as in the game.
class GameFolder {
public:
    GameFolder() : current(dir.path()) {}

    void write(std::string const& relative, std::string const& bytes) {
        std::filesystem::create_directories((dir / relative).parent_path());
        qvl::test::writeFile(dir / relative, bytes);
    }
    std::filesystem::path operator/(std::string const& relative) const { return dir / relative; }

    qvl::test::TempDir dir;

private:
    qvl::test::ScopedCurrentPath current;
};

// A terrain with the given heights (row after row) and spacing, loaded without files: for the
// queries, whose results depend only on the heights.
inline std::shared_ptr<Terrain> makeTerrain(int width, int depth, std::vector<float> heights, float spacing) {
    auto terrain = std::make_shared<Terrain>();
    terrain->width = width;
    terrain->depth = depth;
    terrain->spacing = spacing;
    terrain->heights = std::move(heights);
    terrain->lowest = *std::min_element(terrain->heights.begin(), terrain->heights.end());
    terrain->highest = *std::max_element(terrain->heights.begin(), terrain->heights.end());
    terrain->loaded = true;
    return terrain;
}

inline std::shared_ptr<Terrain> flatTerrain(float height, float spacing = 2.0f) {
    return makeTerrain(4, 4, std::vector<float>(16, height), spacing);
}

} // namespace qvl::simulation::test

#pragma once
// Test terrains made at test time in the current game folder: "Add-ons/<name>/terrain.txt"
// naming a copy of a real heightmap from the shared test data, and, when asked, grass sprites
// drawn here.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "simulation/Terrain.h"
#include "support/TestSupport.h"

namespace qvl::test {

inline std::filesystem::path realHeightmap(std::string const& name = "heightmap_129x129_gray8.png") {
    return testdataDir() / "media" / name;
}

// Writes the terrain folder and loads it; null (with a failure) when it does not load.
inline std::shared_ptr<simulation::Terrain>
makeTestTerrain(std::string const& name, std::string const& extraLines,
                std::string const& heightmap = "heightmap_129x129_gray8.png") {
    namespace fs = std::filesystem;
    fs::path folder = fs::path("Add-ons") / name;
    fs::create_directories(folder);
    fs::copy_file(realHeightmap(heightmap), folder / "h.png", fs::copy_options::overwrite_existing);
    writeFile(folder / "terrain.txt", "heightmap h.png\n" + extraLines);
    auto terrain = std::make_shared<simulation::Terrain>();
    std::string message;
    EXPECT_TRUE(terrain->load((folder / "terrain.txt").string(), message)) << message;
    return terrain->loaded ? terrain : nullptr;
}

// An RGBA sprite of `size` x `size`: thin vertical green blades, opaque at every `gap`-th column
// over the lower three quarters, transparent elsewhere; normal maps are flat and opaque.
inline void writeGrassSprites(std::string const& name, int size, int gap = 4) {
    namespace fs = std::filesystem;
    fs::path folder = fs::path("Add-ons") / name / "grass";
    fs::create_directories(folder);
    std::vector<unsigned char> blades(size_t(size) * size * 4, 0), flat(size_t(size) * size * 4, 0);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            unsigned char* p = &blades[(size_t(y) * size + x) * 4];
            if (x % gap == 0 && y >= size / 4) {
                p[0] = 40;
                p[1] = 200;
                p[2] = 30;
                p[3] = 255;
            }
            unsigned char* n = &flat[(size_t(y) * size + x) * 4];
            n[0] = n[1] = 128;
            n[2] = n[3] = 255;
        }
    for (char const* sprite : simulation::Terrain::grassSpriteNames) {
        stbi_write_png((folder / (std::string(sprite) + ".png")).c_str(), size, size, 4, blades.data(), size * 4);
        stbi_write_png((folder / (std::string(sprite) + "_normal.png")).c_str(), size, size, 4, flat.data(), size * 4);
    }
}

} // namespace qvl::test

#pragma once

// Sky images written at test time with stb_image_write, independent of the game's readers.
#include <filesystem>
#include <functional>
#include <vector>

#include <glm/gtc/type_precision.hpp>
#include <glm/vec3.hpp>
#include <stb_image_write.h>

namespace qvl::test {

// An equirectangular Radiance HDR panorama whose colour at (column, row) `colour` gives.
inline void writePanorama(std::filesystem::path const& file, int width, int height,
                          std::function<glm::vec3(int, int)> const& colour) {
    std::filesystem::create_directories(file.parent_path());
    std::vector<float> pixels;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            glm::vec3 c = colour(x, y);
            pixels.insert(pixels.end(), {c.r, c.g, c.b});
        }
    stbi_write_hdr(file.c_str(), width, height, 3, pixels.data());
}

// A solid-coloured RGB PNG.
inline void writeSolidPng(std::filesystem::path const& file, int width, int height, glm::u8vec3 colour) {
    std::filesystem::create_directories(file.parent_path());
    std::vector<unsigned char> pixels;
    for (int i = 0; i < width * height; i++)
        pixels.insert(pixels.end(), {colour.r, colour.g, colour.b});
    stbi_write_png(file.c_str(), width, height, 3, pixels.data(), width * 3);
}

} // namespace qvl::test

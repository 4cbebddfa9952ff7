#pragma once
// Shared pieces of the graphics tests: a temporary game folder to work in, images written by
// stb_image_write (independent of the readers under test), and texture read-back.

#include <filesystem>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "graphics/Texture.h"
#include "support/TestSupport.h"

namespace qvl::test {

// A temporary game folder (with Logs/ and Shaders/) that is the working directory meanwhile.
class GameFolder {
public:
    GameFolder() : cwd(dir.path()) {
        std::filesystem::create_directories(dir / "Logs");
        std::filesystem::create_directories(dir / "Shaders");
    }
    // Copies test shaders from tests/data/shaders into Shaders/.
    void addShaders(std::vector<std::string> const& names) const {
        for (std::string const& name : names)
            std::filesystem::copy_file(ourDataDir() / "shaders" / name, dir / "Shaders" / name,
                                       std::filesystem::copy_options::overwrite_existing);
    }
    std::filesystem::path operator/(std::string const& name) const { return dir / name; }

    TempDir dir;
    ScopedCurrentPath cwd;
};

// Writes a PNG of `channels` bytes per pixel; the folders are made as needed.
inline void writePng(std::filesystem::path const& path, int width, int height, int channels,
                     std::vector<unsigned char> const& pixels) {
    std::filesystem::create_directories(path.parent_path().empty() ? "." : path.parent_path());
    ASSERT_EQ(pixels.size(), static_cast<size_t>(width) * height * channels);
    ASSERT_NE(stbi_write_png(path.c_str(), width, height, channels, pixels.data(), width * channels), 0);
}

// An image of one colour.
inline void writeSolidPng(std::filesystem::path const& path, int width, int height,
                          std::vector<unsigned char> const& pixel) {
    std::vector<unsigned char> pixels;
    for (int i = 0; i < width * height; i++)
        pixels.insert(pixels.end(), pixel.begin(), pixel.end());
    writePng(path, width, height, static_cast<int>(pixel.size()), pixels);
}

// One level of a texture as bytes of `format` (GL_RED .. GL_RGBA), all layers after another.
inline std::vector<unsigned char> readTexture(graphics::Texture const* texture, int level, GLenum format,
                                              int channels) {
    GLint width = 0, height = 0, depth = 1;
    glBindTexture(texture->target, texture->handle);
    glGetTexLevelParameteriv(texture->target, level, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(texture->target, level, GL_TEXTURE_HEIGHT, &height);
    if (texture->target == GL_TEXTURE_2D_ARRAY)
        glGetTexLevelParameteriv(texture->target, level, GL_TEXTURE_DEPTH, &depth);
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * depth * channels);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(texture->target, level, format, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(texture->target, 0);
    return pixels;
}

// One layer of an RGBA array texture at one level.
inline std::vector<unsigned char> readLayer(graphics::Texture const* texture, int level, int layer) {
    std::vector<unsigned char> all = readTexture(texture, level, GL_RGBA, 4);
    GLint width = 0, height = 0;
    glBindTexture(texture->target, texture->handle);
    glGetTexLevelParameteriv(texture->target, level, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(texture->target, level, GL_TEXTURE_HEIGHT, &height);
    glBindTexture(texture->target, 0);
    size_t bytes = static_cast<size_t>(width) * height * 4;
    return std::vector<unsigned char>(all.begin() + static_cast<long>(bytes * layer),
                                      all.begin() + static_cast<long>(bytes * (layer + 1)));
}

inline GLint textureParameter(graphics::Texture const* texture, GLenum parameter) {
    GLint value = 0;
    glBindTexture(texture->target, texture->handle);
    glGetTexParameteriv(texture->target, parameter, &value);
    glBindTexture(texture->target, 0);
    return value;
}

} // namespace qvl::test

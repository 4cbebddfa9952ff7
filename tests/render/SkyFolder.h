/*
 * Gives each sky test a temporary game folder, made the current directory so that relative paths
 * such as "Sky/day.hdr" resolve inside it. SetUp links the real shaders there before it reads
 * their list, then builds the sky box on the loaded programs.
 */
#pragma once

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "graphics/ShaderManager.h"
#include "render/Skybox.h"
#include "support/GlTestContext.h"
#include "support/TestSupport.h"

namespace qvl::render {

namespace fs = std::filesystem;

// A game folder with the real shaders, the programs and a sky box: no bricks.
class SkyFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl.valid());
        fs::create_directories(folder / "Logs");
        fs::create_directory_symlink(::qvl::test::sourceDir() / "game/Shaders", folder / "Shaders");
        cwd = std::make_unique<::qvl::test::ScopedCurrentPath>(folder.path());
        shaders = std::make_shared<graphics::ShaderManager>();
        shaderListFailed = shaders->readShaderList("Shaders/shadersList.txt");
        skybox = std::make_unique<Skybox>(shaders);
    }
    void TearDown() override {
        // The sky box and shaders go first, while the context member `gl` still exists; the old
        // directory returns before the folder is removed.
        skybox.reset();
        shaders.reset();
        cwd.reset();
    }
    Skybox& sky() { return *skybox; }
    fs::path file(std::string const& name) const { return folder / name; }

    ::qvl::test::GlTestContext gl;
    ::qvl::test::TempDir folder;
    std::unique_ptr<::qvl::test::ScopedCurrentPath> cwd;
    std::shared_ptr<graphics::ShaderManager> shaders;
    bool shaderListFailed = false;
    std::unique_ptr<Skybox> skybox;
};

} // namespace qvl::render

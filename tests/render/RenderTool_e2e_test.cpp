// qvl-render draws a real save into a PNG with the game's readers, catalogue and renderer.
#include <chrono>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>
#include <stb_image.h>

#include "bricks/BrickHolder.h"
#include "bricks/BrickTypes.h"
#include "bricks/PrintTypes.h"
#include "saves/BlocklandSaves.h"
#include "support/TestSupport.h"

namespace qvl::render {
namespace {

namespace fs = std::filesystem;

// What brick saves import from the file into a store, with the shipped catalogue.
int importedByTheSaveReader(fs::path const& save) {
    // The catalogue and print paths below are relative to the game folder, so it has to be the
    // working directory before either load runs. A relative save path would be looked up there
    // too, so callers pass the path inside their temporary folder.
    test::ScopedCurrentPath cwd(test::sourceDir() / "game");
    bricks::BrickTypes types;
    types.load("Assets/brick/types", "", false);
    bricks::PrintTypes prints;
    prints.load("Assets/brick/prints", "");
    bricks::BrickHolder holder(nullptr, &types, nullptr);
    return saves::loadBlocklandBuild(holder, types, &prints, save.string(), {}, 0, 0, 0);
}

// A hang guard for a whole drawing run: software OpenGL on a busy two-core machine takes many
// times the dozen seconds a quiet one does.
constexpr std::chrono::seconds drawingDeadline{240};

// The tool runs as a child process and its printed brick count is held against an in-process
// import of the same copy, so no count is written down here. The PNG is then decoded and checked
// for its size and for not being blank.
TEST(RenderTool, DrawsARealSave) {
    QVL_REQUIRE_TESTDATA();
    test::TempDir folder;
    // The copy lets the tool run inside the temporary folder, where both the relative save name
    // and the relative output name resolve.
    fs::copy_file(test::testdataDir() / "bls/BlocklandImporter/House.bls", folder / "House.bls");
    std::string game = (test::sourceDir() / "game").string();
    auto result = test::runProcess(
        QVL_RENDER, {"House.bls", "--out", "shot.png", "--size", "200x100", "--time", "400", "--game", game},
        folder.path(), {}, drawingDeadline);
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    std::smatch count;
    ASSERT_TRUE(std::regex_search(result.output, count, std::regex("bricks imported (\\d+)"))) << result.output;
    EXPECT_EQ(std::stoi(count[1]), importedByTheSaveReader(folder / "House.bls"));
    for (char const* fact :
         {"chunks ", "box instances opaque ", "special instances opaque ", "draw calls ", "rebuild ms ", "frame ms "})
        EXPECT_NE(result.output.find(fact), std::string::npos) << fact << "\n" << result.output;
    EXPECT_EQ(result.output.find("gl error"), std::string::npos) << result.output;

    int width = 0, height = 0, channels = 0;
    // The last argument asks for four bytes a pixel whatever the PNG holds; channels only reports
    // the file's own count, so the index arithmetic below uses 4 and not channels.
    unsigned char* pixels = stbi_load((folder / "shot.png").c_str(), &width, &height, &channels, 4);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(width, 200);
    EXPECT_EQ(height, 100);
    bool varied = false;
    // Each byte is compared with the same channel of the first pixel: byte 4 with byte 0, byte 7
    // with byte 3. Starting at 4 skips the first pixel, which would only meet itself.
    for (int i = 4; i < width * height * 4 && !varied; i++)
        varied = pixels[i] != pixels[i % 4];
    stbi_image_free(pixels);
    EXPECT_TRUE(varied) << "the picture is one colour";
}

TEST(RenderTool, RefusedSaveAndBadArguments) {
    QVL_REQUIRE_TESTDATA();
    test::TempDir folder;
    std::string house = test::readFile(test::testdataDir() / "bls/BlocklandImporter/House.bls");
    // Sixty bytes end the save inside its colour palette, which is what the expected message
    // reports.
    test::writeFile(folder / "Cut.bls", house.substr(0, 60));
    std::string game = (test::sourceDir() / "game").string();
    auto cut = test::runProcess(QVL_RENDER, {"Cut.bls", "--out", "cut.png", "--game", game}, folder.path());
    EXPECT_EQ(cut.exitStatus, 1) << cut.output;
    EXPECT_NE(cut.output.find("ended before its color palette did"), std::string::npos) << cut.output;
    EXPECT_FALSE(fs::exists(folder / "cut.png"));

    // The save is the cut one, which gives status 1 above, so status 2 shows that the arguments
    // are refused before the save matters.
    auto usage = test::runProcess(QVL_RENDER, {"Cut.bls", "--size", "0x5", "--out", "x.png"}, folder.path());
    EXPECT_EQ(usage.exitStatus, 2) << usage.output;

    // No display: one line saying so, status 1.
    auto headless = test::runProcess(QVL_RENDER, {"Cut.bls", "--out", "x.png", "--game", game}, folder.path(),
                                     {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"SDL_VIDEODRIVER", "x11"}});
    EXPECT_EQ(headless.exitStatus, 1) << headless.output;
    EXPECT_NE(headless.output.find("error: no display"), std::string::npos) << headless.output;
}

// --sky names the skies as a server would: the simulated sky shows blue above the build at noon,
// and a path outside the game folder is refused with the sky box's message.
TEST(RenderTool, DrawsTheNamedSky) {
    QVL_REQUIRE_TESTDATA();
    test::TempDir folder;
    fs::copy_file(test::testdataDir() / "bls/BlocklandImporter/House.bls", folder / "House.bls");
    std::string game = (test::sourceDir() / "game").string();
    auto sky = test::runProcess(QVL_RENDER,
                                {"House.bls", "--out", "sky.png", "--size", "160x90", "--time", "500", "--camera",
                                 "0,20,0,0,10", "--sky", "simulated", "--game", game},
                                folder.path(), {}, drawingDeadline);
    ASSERT_EQ(sky.exitStatus, 0) << sky.output;
    EXPECT_EQ(sky.output.find("gl error"), std::string::npos) << sky.output;
    int width = 0, height = 0, channels = 0;
    unsigned char* pixels = stbi_load((folder / "sky.png").c_str(), &width, &height, &channels, 4);
    ASSERT_NE(pixels, nullptr);
    int red = 0, blue = 0;
    // The decoder returns rows from the top down, so the first width pixels are the top row.
    // Summing the whole row lets a few odd pixels pass, and 160 pixels of at most 255 reach 40800,
    // well within an int.
    for (int x = 0; x < width; x++) {
        red += pixels[x * 4];
        blue += pixels[x * 4 + 2];
    }
    stbi_image_free(pixels);
    EXPECT_GT(blue, red) << "the top row is not sky blue";

    // Two names are given in one list and each is expected to fail with its own message. Status 0
    // shows that a sky that cannot be used does not end the run.
    auto outside = test::runProcess(
        QVL_RENDER,
        {"House.bls", "--out", "out.png", "--size", "64x32", "--sky", "Sky/day.hdr,../outside", "--game", game},
        folder.path());
    EXPECT_EQ(outside.exitStatus, 0) << outside.output;
    EXPECT_NE(outside.output.find("Could not load skybox Sky/day.hdr"), std::string::npos) << outside.output;
    EXPECT_NE(outside.output.find("Server sent a skybox path outside the game folder: ../outside"), std::string::npos)
        << outside.output;
}

} // namespace
} // namespace qvl::render

/*
 * Exercises how a terrain.txt is loaded: which keys it takes, what becomes of bad lines, how the
 * heightmap turns into heights and which files the terrain lists. Tests on the TerrainLoad fixture
 * write files into a game folder, pass the text to its load() and then look at the new terrain. A
 * problem that refuses the whole terrain shows in `message`, while a line that is merely skipped
 * shows in `errors` and the load still succeeds. The TerrainNames tests cover the helpers for
 * paths and folder names, and those that need a disk make a GameFolder of their own.
 */
#include "simulation/Terrain.h"

#include <gtest/gtest.h>

#include "SimulationTestSupport.h"

namespace qvl::simulation {
namespace {

using test::CapturedErrors;
using test::GameFolder;
using test::writePng;

// Relative to the game folder. The fixture writes the file here and hands Terrain the same string,
// which comes back as the first entry of `files` and as the start of logged lines.
constexpr char const* terrainTxt = "Add-ons/Terrain_Hills/terrain.txt";

// A game folder with one terrain folder holding a 2 × 2 grey heightmap "h.png".
class TerrainLoad : public ::testing::Test {
protected:
    // With the default range of 0 to 40 these samples give the heights 0, 8, 16 and 40: 51 is a
    // fifth of 255 and 102 two fifths. The samples 0 and 255 reach both ends of the range exactly.
    void SetUp() override { writePng(folder / "Add-ons/Terrain_Hills/h.png", 2, 2, 1, {0, 51, 102, 255}); }

    // Loads a "terrain.txt" of the given text into a new terrain; the error lines logged
    // meanwhile go to `errors`.
    bool load(std::string const& text) {
        // The file has to be on disk before the load. Each call overwrites it and makes a new
        // terrain, so in a table of cases no setting carries over from the case before.
        folder.write(terrainTxt, text);
        terrain = std::make_unique<Terrain>();
        // Capturing starts after the file is written and lasts only for this call, so `errors`
        // holds the lines of one load.
        CapturedErrors captured;
        bool ok = terrain->load(terrainTxt, message);
        errors = captured.lines;
        return ok;
    }

    // Declared first and so destroyed last: the terrain goes before the folder it was loaded from.
    GameFolder folder;
    // Null until load() is called; each later load() replaces it, so copy whatever has to outlive
    // the next call.
    std::unique_ptr<Terrain> terrain;
    // Not reset by load() above, so it is compared only after a load that returned false.
    std::string message;
    std::vector<std::string> errors;
};

// The capital key shows that keys match in either case. The material file is written so that its
// two pictures can be listed; its name and its roughness of 0.8 must not turn up among the files.
TEST_F(TerrainLoad, CapitalKeyAloneGivesTheDefaults) {
    folder.write("Assets/ground/grass.txt", "name\tgrass\ndiffuse\tgrass.png\nnormal\tgrass_n.png\nroughness\t0.8\n");
    ASSERT_TRUE(load("HEIGHTMAP h.png\n")) << message;
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(terrain->loaded);
    EXPECT_EQ(terrain->spacing, 2.0f);
    EXPECT_EQ(terrain->low, 0.0f);
    EXPECT_EQ(terrain->high, 40.0f);
    EXPECT_EQ(terrain->textureSize, 20.0f);
    EXPECT_EQ(terrain->grass, 0.0f);
    EXPECT_EQ(terrain->material, "Assets/ground/grass.txt");
    EXPECT_EQ(terrain->folderName, "Terrain_Hills");
    // The order counts: terrain.txt, heightmap, material, then the material's textures in the
    // order of their lines. Other tests rely on it when they index `files`.
    EXPECT_EQ(terrain->files,
              std::vector<std::string>({terrainTxt, "Add-ons/Terrain_Hills/h.png", "Assets/ground/grass.txt",
                                        "Assets/ground/grass.png", "Assets/ground/grass_n.png"}));
    EXPECT_TRUE(terrain->grassSprites.empty());
    EXPECT_EQ(terrain->width, 2);
    EXPECT_EQ(terrain->depth, 2);
    // Row after row from the top of the image.
    ASSERT_EQ(terrain->heights.size(), 4u);
    // Index 1 is the second pixel of the top row, 40 * 51 / 255 = 8; index 2 starts the second
    // row, because the picture is two pixels wide.
    EXPECT_FLOAT_EQ(terrain->heights[1], 40.0f * 51 / 255);
    EXPECT_FLOAT_EQ(terrain->heights[2], 40.0f * 102 / 255);
    EXPECT_EQ(terrain->lowest, 0.0f);
    EXPECT_EQ(terrain->highest, 40.0f);
}

TEST_F(TerrainLoad, NumbersAreReadAndFixed) {
    struct Case {
        char const* text;
        // A pointer to a member lets one table check a different setting in each row.
        float Terrain::*field;
        float expected;
    };
    // Spacing is held within 0.05 to 64, so 0 and 100 end at the limits, while a texturesize of -3
    // falls back to the default of 20. Text behind a number is ignored, as in 3x. 0x1.8p1 is
    // hexadecimal for 1.5 * 2 = 3. A high of -8 is kept although it lies below the default low of
    // 0.
    Case const cases[] = {
        {"spacing 0", &Terrain::spacing, 0.05f},
        {"spacing 100", &Terrain::spacing, 64.0f},
        {"spacing 3x", &Terrain::spacing, 3.0f},
        {"spacing 0x1.8p1", &Terrain::spacing, 3.0f},
        {"texturesize -3", &Terrain::textureSize, 20.0f},
        {"texturesize 7.5", &Terrain::textureSize, 7.5f},
        {"low 12", &Terrain::low, 12.0f},
        {"HIGH -8", &Terrain::high, -8.0f},
        {"grass 0.5", &Terrain::grass, 0.5f},
        {"spacing 1\nspacing 4", &Terrain::spacing, 4.0f}, // later lines win
    };
    for (Case const& c : cases) {
        ASSERT_TRUE(load(std::string("heightmap h.png\n") + c.text + "\n")) << c.text << ": " << message;
        EXPECT_EQ((*terrain).*c.field, c.expected) << c.text;
        // Bringing a value into range or dropping the tail of a number is not a logged problem.
        EXPECT_TRUE(errors.empty()) << c.text;
    }
}

// Each bad line must cost exactly one log line and nothing else: the load succeeds and the setting
// keeps its default.
TEST_F(TerrainLoad, BadLinesAreLoggedAndSkipped) {
    std::string const p = terrainTxt;
    struct Case {
        char const* line;
        std::string error;
        float Terrain::*field;
        float kept;
    };
    // The messages quote the refused word as written, capitals included. An unknown key has no
    // field of its own, so that case watches spacing instead. The largest float is about 3.4e38,
    // which 1e39 exceeds, and the smallest above zero is about 1.4e-45, so 1e-50 would become 0.
    Case const cases[] = {
        {"spacing abc", p + ": spacing needs a number, not abc", &Terrain::spacing, 2.0f},
        {"spacing", p + ": spacing has nothing after it", &Terrain::spacing, 2.0f},
        {"spacing   \t ", p + ": spacing has nothing after it", &Terrain::spacing, 2.0f},
        {"colour red", p + ": nothing called colour goes in a terrain.txt", &Terrain::spacing, 2.0f},
        // Numbers that are not finite would poison every height: refused like text.
        {"spacing nan", p + ": spacing needs a number, not nan", &Terrain::spacing, 2.0f},
        {"low inf", p + ": low needs a number, not inf", &Terrain::low, 0.0f},
        {"high -Infinity", p + ": high needs a number, not -Infinity", &Terrain::high, 40.0f},
        {"grass NAN(0x1)", p + ": grass needs a number, not NAN(0x1)", &Terrain::grass, 0.0f},
        {"texturesize 1e39", p + ": texturesize needs a number, not 1e39", &Terrain::textureSize, 20.0f},
        // A number too small for a float reads as 0: as unusable as one too large.
        {"spacing 1e-50", p + ": spacing needs a number, not 1e-50", &Terrain::spacing, 2.0f},
    };
    for (Case const& c : cases) {
        ASSERT_TRUE(load(std::string("heightmap h.png\n") + c.line + "\n")) << c.line;
        EXPECT_EQ(errors, std::vector<std::string>({c.error})) << c.line;
        EXPECT_EQ((*terrain).*c.field, c.kept) << c.line;
    }
}

// A server's download may be a "terrain.txt" of 300,000 bad lines carrying escape bytes: a few
// escaped lines and a count are logged, and only the first 64 KiB are read at all.
TEST_F(TerrainLoad, AHugeFileOfBadLinesLogsAFewEscapedLines) {
    // The heightmap comes first so that it lies inside the part that is read; without it the load
    // would fail.
    std::string text = "heightmap h.png\n";
    // Each line starts with a terminal escape sequence and has two carriage returns in its middle.
    // In the part that is read a line takes 25 to 28 bytes, depending on the digits of its number.
    for (int line = 0; line < 300000; line++)
        text += "\x1b[2Jcolour" + std::to_string(line) + "\r\rforged line\n";
    ASSERT_TRUE(load(text)) << message;
    ASSERT_EQ(errors.size(), 11u); // ten problems, then their count
    // This notice is itself one of the ten problems, which leaves nine places for bad lines.
    EXPECT_EQ(errors[0], std::string(terrainTxt) + ": only its first 65536 bytes are read, the rest is left out");
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // line begins with this text.
    EXPECT_EQ(errors[1].rfind(std::string(terrainTxt) + ": nothing called ", 0), 0u) << errors[1];
    // The cast matters where char is signed: a byte of 0x80 or more would be negative there and
    // would wrongly count as a control character.
    for (std::string const& line : errors)
        for (char c : line)
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << line;
    // The 64 KiB hold about 2,300 of the lines; all but the 9 logged ones are counted.
    EXPECT_TRUE(errors.back().starts_with(std::string(terrainTxt) + ": ")) << errors.back();
    EXPECT_TRUE(errors.back().ends_with(" more problems like these were not logged")) << errors.back();
    // Skips the file name and the two characters of ": "; stol then reads the digits and stops at
    // the space.
    long counted = std::stol(errors.back().substr(std::string(terrainTxt).size() + 2));
    EXPECT_GT(counted, 2000);
    // If a lone carriage return ended a line, each line written would give two problems, well over
    // 4,000 in all, and this limit would fail.
    EXPECT_LT(counted, 3000);
}

TEST_F(TerrainLoad, CommentsBlanksCarriageReturnsAndSpacesInNames) {
    // Three pixels wide, so that the width tells this picture from the fixture's h.png.
    writePng(folder / "Add-ons/Terrain_Hills/my map.png", 3, 2, 1, {0, 0, 0, 0, 0, 0});
    // Spaces and tabs around the key and the value are trimmed, as is the carriage return of a
    // Windows line end, but the space inside "my map.png" has to survive.
    ASSERT_TRUE(load("# a comment\r\n\r\n   \t\n  # indented comment\n\theightmap\t my map.png  \t\r\nlow 1\r\n"))
        << message;
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(terrain->files[1], "Add-ons/Terrain_Hills/my map.png");
    EXPECT_EQ(terrain->width, 3);
    EXPECT_EQ(terrain->low, 1.0f);
}

TEST_F(TerrainLoad, FailuresAndTheirMessages) {
    // These two miss the limits by one pixel across: 1 is below 2, and 8193 is above 8192.
    writePng(folder / "Add-ons/Terrain_Hills/thin.png", 1, 100, 1, std::vector<unsigned char>(100, 0));
    writePng(folder / "Add-ons/Terrain_Hills/wide.png", 8193, 10, 1, std::vector<unsigned char>(81930, 0));
    // One sample more than a spacing small enough to grow the tiles allows.
    writePng(folder / "Add-ons/Terrain_Hills/many.png", 2049, 2048, 1, std::vector<unsigned char>(2049 * 2048, 0));
    folder.write("Add-ons/Terrain_Hills/notapicture.png", "this is text");
    folder.write("outside.png", "");
    std::string const p = terrainTxt;
    struct Case {
        char const* text;
        std::string message;
    };
    // The terrain folder lies two levels deep, so of three ".." one is left over and the message
    // shows "../etc/passwd". The lows and highs of -3e38 and 3e38 each fit a float, but their
    // difference of 6e38 does not. With a high of 2e6 the brightest pixel would stand at
    // 2,000,000, beyond the limit of 1,000,000.
    Case const cases[] = {
        {"low 3\n", p + " doesn't say which heightmap to use"},
        {"heightmap missing.png\n", "couldn't read the heightmap Add-ons/Terrain_Hills/missing.png"},
        {"heightmap notapicture.png\n", "couldn't read the heightmap Add-ons/Terrain_Hills/notapicture.png"},
        {"heightmap ../../../etc/passwd\n", "couldn't read the heightmap ../etc/passwd"},
        {"heightmap thin.png\n",
         "the heightmap Add-ons/Terrain_Hills/thin.png has to be 2 to 8192 pixels across and down"},
        {"heightmap wide.png\n",
         "the heightmap Add-ons/Terrain_Hills/wide.png has to be 2 to 8192 pixels across and down"},
        {"heightmap many.png\nspacing 0.05\n",
         "the heightmap Add-ons/Terrain_Hills/many.png has too many pixels for a spacing of 0.050000: at most 4194304, "
         "use a smaller heightmap or a larger spacing"},
        // Heights that overflow the float range fail instead of reaching the physics.
        {"heightmap h.png\nlow -3e38\nhigh 3e38\n",
         "the heightmap Add-ons/Terrain_Hills/h.png gives heights that aren't numbers within +-1000000, check low and high"},
        {"heightmap h.png\nhigh 2e6\n",
         "the heightmap Add-ons/Terrain_Hills/h.png gives heights that aren't numbers within +-1000000, check low and high"},
    };
    for (Case const& c : cases) {
        EXPECT_FALSE(load(c.text)) << c.text;
        EXPECT_EQ(message, c.message) << c.text;
        EXPECT_FALSE(terrain->loaded) << c.text;
        // A refused terrain lists nothing, not even the terrain.txt that was read.
        EXPECT_TRUE(terrain->files.empty()) << c.text;
    }

    // The largest sizes allowed load.
    writePng(folder / "Add-ons/Terrain_Hills/long.png", 8192, 2, 1, std::vector<unsigned char>(8192 * 2, 9));
    writePng(folder / "Add-ons/Terrain_Hills/tall.png", 2, 8192, 1, std::vector<unsigned char>(8192 * 2, 9));
    EXPECT_TRUE(load("heightmap long.png\n")) << message;
    EXPECT_TRUE(load("heightmap tall.png\n")) << message;
    EXPECT_EQ(terrain->depth, 8192);
    EXPECT_TRUE(load("heightmap many.png\n")) << message; // at spacing 2 the tiles need not grow

    // A bare Terrain, since the fixture's load() can only use the one fixed path.
    Terrain other;
    EXPECT_FALSE(other.load("Add-ons/Terrain_None/terrain.txt", message));
    EXPECT_EQ(message, "couldn't open Add-ons/Terrain_None/terrain.txt");
    // A terrain.txt outside the game folder is never opened, even when it exists.
    folder.write("elsewhere/terrain.txt", "heightmap ../Add-ons/Terrain_Hills/h.png\n");
    // This path leaves the game folder and comes back in by the folder's own name, so the file it
    // names does exist. Only the start of the message is compared, because the rest holds that
    // name.
    EXPECT_FALSE(other.load("../" + folder.dir.path().filename().string() + "/elsewhere/terrain.txt", message));
    EXPECT_EQ(message.rfind("couldn't open ../", 0), 0u) << message;
    // An absolute path is refused as well, although it points into the game folder.
    EXPECT_FALSE(other.load((folder / "elsewhere/terrain.txt").string(), message));
    EXPECT_EQ(message.rfind("couldn't open /", 0), 0u) << message;
}

TEST_F(TerrainLoad, PathsResolveFromTheTerrainFolder) {
    writePng(folder / "Add-ons/Terrain_Other/heights.png", 2, 2, 1, {0, 0, 0, 0});
    folder.write("Add-ons/Terrain_Other/ground.txt", "diffuse\tground.png\n");
    // Both values count from the folder of terrain.txt, and "./" and "//" vanish from the listed
    // paths. The texture inside ground.txt counts from that file's own folder, hence Terrain_Other
    // and not Terrain_Hills.
    ASSERT_TRUE(load("heightmap ../Terrain_Other/heights.png\nmaterial ./../Terrain_Other//ground.txt\n")) << message;
    EXPECT_EQ(terrain->files,
              std::vector<std::string>({terrainTxt, "Add-ons/Terrain_Other/heights.png",
                                        "Add-ons/Terrain_Other/ground.txt", "Add-ons/Terrain_Other/ground.png"}));
}

TEST_F(TerrainLoad, MaterialFileListsTexturesInsideTheGameFolderOnly) {
    // A texture line is a key, a tab and a value that isn't made of numbers alone: "0.5 0.5 0.5"
    // and "2" are left out, but "1 two 3" is taken as a file name. Lines without a tab, comments
    // and empty values give nothing, and ground.png is listed once although two lines hold it.
    // This file lies three folders deep, so four ".." lead out of the game folder.
    folder.write("Add-ons/Terrain_Hills/ground/mat.txt", "name\tground.png\n"
                                                         "colour\t0.5 0.5 0.5\n"
                                                         "scale\t2\n"
                                                         "diffuse\tground.png\r\n"
                                                         "no tab here.png\n"
                                                         "# comment\tcomment.png\n"
                                                         "empty\t\n"
                                                         "normal\t../normal.png\n"
                                                         "stolen\t../../../../etc/shadow\n"
                                                         "weird\t1 two 3\n");
    ASSERT_TRUE(load("heightmap h.png\nmaterial ground/mat.txt\n")) << message;
    EXPECT_EQ(terrain->files, std::vector<std::string>(
                                  {terrainTxt, "Add-ons/Terrain_Hills/h.png", "Add-ons/Terrain_Hills/ground/mat.txt",
                                   "Add-ons/Terrain_Hills/ground/ground.png", "Add-ons/Terrain_Hills/normal.png",
                                   "Add-ons/Terrain_Hills/ground/1 two 3"}));
    EXPECT_EQ(errors, std::vector<std::string>(
                          {"Add-ons/Terrain_Hills/ground/mat.txt: texture ../../../../etc/shadow isn't inside the "
                           "game folder, left out"}));
}

TEST_F(TerrainLoad, MaterialOutsideTheGameFolderIsNeverOffered) {
    // Unlike a heightmap outside the game folder, such a material doesn't fail the load: it is
    // logged and the default takes its place.
    ASSERT_TRUE(load("heightmap h.png\nmaterial ../../../secret.txt\n")) << message;
    EXPECT_EQ(errors,
              std::vector<std::string>(
                  {std::string(terrainTxt) + ": material ../../../secret.txt isn't inside the game folder, left out"}));
    EXPECT_EQ(terrain->material, "Assets/ground/grass.txt");
    // No listed path may climb out of the game folder, so a leftover ".." in one of them would be
    // an error.
    for (auto const& file : terrain->files)
        EXPECT_EQ(file.find(".."), std::string::npos) << file;
}

TEST_F(TerrainLoad, GrassAddsEightSprites) {
    ASSERT_TRUE(load("heightmap h.png\ngrass 0.5\n")) << message;
    std::string const g = "Add-ons/Terrain_Hills/grass/";
    // The four pictures come first, then their normal maps in the same order. The test writes none
    // of them, so they are listed without having to exist.
    std::vector<std::string> sprites = {g + "grassTall.png",           g + "grassDry.png",
                                        g + "accentLeaves.png",        g + "accentSeedHeads.png",
                                        g + "grassTall_normal.png",    g + "grassDry_normal.png",
                                        g + "accentLeaves_normal.png", g + "accentSeedHeads_normal.png"};
    EXPECT_EQ(terrain->grassSprites, sprites);
    // terrain.txt, heightmap and material make three; the eight sprites follow them.
    ASSERT_EQ(terrain->files.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(terrain->files.begin() + 3, terrain->files.end()), sprites);
}

TEST_F(TerrainLoad, PixelFormatsGiveNormalizedHeights) {
    // Low 0 and high 65535 make each height the 16-bit value itself.
    writePng(folder / "Add-ons/Terrain_Hills/rgb.png", 2, 1 + 1, 3, {1, 2, 200, 255, 255, 255, 0, 0, 0, 7, 7, 9});
    ASSERT_TRUE(load("heightmap rgb.png\nhigh 65535\n")) << message;
    EXPECT_FLOAT_EQ(terrain->heights[0], 258.0f);
    EXPECT_FLOAT_EQ(terrain->heights[1], 65535.0f);
    EXPECT_FLOAT_EQ(terrain->heights[3], 7 * 256 + 7);

    // Grey and alpha: the grey is the high byte.
    writePng(folder / "Add-ons/Terrain_Hills/ga.png", 2, 2, 2, {3, 4, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(load("heightmap ga.png\nhigh 65535\n")) << message;
    EXPECT_FLOAT_EQ(terrain->heights[0], 3 * 256 + 4);

    // A grey picture saved as RGB gives the same heights as the grey one.
    writePng(folder / "Add-ons/Terrain_Hills/grey.png", 2, 2, 1, {0, 90, 200, 255});
    writePng(folder / "Add-ons/Terrain_Hills/greyrgb.png", 2, 2, 3,
             {0, 0, 0, 90, 90, 90, 200, 200, 200, 255, 255, 255});
    ASSERT_TRUE(load("heightmap grey.png\n"));
    // A copy, because the next load() throws this terrain away.
    std::vector<float> grey = terrain->heights;
    ASSERT_TRUE(load("heightmap greyrgb.png\n"));
    // Equal red and green of v give 257 * v out of 65535, which is 257 * 255, so the fraction is v
    // / 255 just as for plain grey.
    for (size_t i = 0; i < grey.size(); i++)
        EXPECT_NEAR(terrain->heights[i], grey[i], 1e-4f) << i;
    EXPECT_EQ(grey[3], 40.0f);
}

TEST_F(TerrainLoad, RealHeightmapsAtEightAndSixteenBits) {
    QVL_REQUIRE_TESTDATA();
    auto media = qvl::test::testdataDir() / "media";
    // The pictures are copied in because a heightmap is read only from inside the game folder.
    std::filesystem::copy_file(media / "heightmap_129x129_gray8.png", folder / "Add-ons/Terrain_Hills/h8.png");
    std::filesystem::copy_file(media / "heightmap_129x129_gray16.png", folder / "Add-ons/Terrain_Hills/h16.png");
    std::filesystem::copy_file(media / "truncated_rgba_48x48.png", folder / "Add-ons/Terrain_Hills/cut.png");

    ASSERT_TRUE(load("heightmap h8.png\nlow -10\nhigh 30\n")) << message;
    std::vector<float> eightBit = terrain->heights;
    ASSERT_TRUE(load("heightmap h16.png\nlow -10\nhigh 30\n")) << message;
    EXPECT_EQ(terrain->width, 129);
    EXPECT_EQ(terrain->depth, 129);
    ASSERT_EQ(terrain->heights.size(), eightBit.size());
    // The same picture: the 8-bit one is the 16-bit one rounded to 1/255 of the range.
    for (size_t i = 0; i < eightBit.size(); i++)
        ASSERT_NEAR(terrain->heights[i], eightBit[i], 40.0f / 255) << i;
    // The heights must stay within the low and high of the file; the strict comparison below also
    // rules out a flat result.
    EXPECT_GE(terrain->lowest, -10.0f);
    EXPECT_LE(terrain->highest, 30.0f);
    EXPECT_LT(terrain->lowest, terrain->highest);

    // A picture that breaks off is refused as a whole instead of giving a partly filled terrain.
    EXPECT_FALSE(load("heightmap cut.png\n"));
    EXPECT_EQ(message, "couldn't read the heightmap Add-ons/Terrain_Hills/cut.png");
}

TEST(TerrainNames, Flatten) {
    struct Case {
        char const* path;
        char const* flat;
    };
    // Works on the text alone, without a disk. A ".." removes the part before it; where none is
    // left it stays in front, which shows that the path leaves its start, but behind a leading "/"
    // it vanishes. A closing slash is kept, and a path that cancels out becomes ".".
    Case const cases[] = {
        {"", ""},
        {"a/b/c.png", "a/b/c.png"},
        {"a/./b//c.png", "a/b/c.png"},
        {"Add-ons/Terrain_Hills/../Terrain_Other/heights.png", "Add-ons/Terrain_Other/heights.png"},
        {"a/../../b", "../b"},
        {"../../x", "../../x"},
        {"a/b/", "a/b/"},
        {"/", "/"},
        {"/../a", "/a"},
        {"a/..", "."},
    };
    for (Case const& c : cases)
        EXPECT_EQ(Terrain::flatten(c.path), c.flat) << c.path;
}

TEST(TerrainNames, DisplayName) {
    struct Case {
        char const* name;
        char const* shown;
    };
    // The prefix matches in either case but needs its underscore, so "Terrain" and "terrain-x"
    // stay whole. A bare "Terrain_" leaves an empty name.
    for (Case c : {Case{"Terrain_Hills", "Hills"}, Case{"TERRAIN_X", "X"}, Case{"Hills", "Hills"}, Case{"Terrain_", ""},
                   Case{"Terrain", "Terrain"}, Case{"terrain-x", "terrain-x"}})
        EXPECT_EQ(Terrain::displayName(c.name), c.shown) << c.name;
}

TEST(TerrainNames, FindTerrains) {
    GameFolder folder;
    EXPECT_TRUE(Terrain::findTerrains().empty()); // no Add-ons at all
    folder.write("Add-ons/terrain_hills/terrain.txt", "heightmap h.png\n");
    // An empty terrain.txt is enough: the search asks whether the file exists, not whether it
    // would load.
    folder.write("Add-ons/Terrain_B/terrain.txt", "");
    folder.write("Add-ons/Terrain_a/terrain.txt", "");
    folder.write("Add-ons/Terrain_Empty/readme.txt", "");
    folder.write("Add-ons/Terrain_x", "a plain file");
    folder.write("Add-ons/Other/terrain.txt", "");
    folder.write("Add-ons/Terrain_Deep/inner/terrain.txt", "");
    // A folder called terrain.txt doesn't count as the file, whereas the linked terrain folder
    // below does count.
    std::filesystem::create_directories(folder / "Add-ons/Terrain_Folder/terrain.txt");
    std::filesystem::create_directory_symlink(folder / "Add-ons/Terrain_B", folder / "Add-ons/Terrain_Link");
    // Sorted by character code, so capitals come before small letters: Terrain_B, then Terrain_a,
    // then terrain_hills.
    EXPECT_EQ(Terrain::findTerrains(),
              std::vector<std::string>({"Terrain_B", "Terrain_Link", "Terrain_a", "terrain_hills"}));
}

TEST(TerrainNames, FolderName) {
    GameFolder folder;
    struct Case {
        char const* path;
        char const* folderName;
    };
    for (Case c : {Case{"Add-ons/Terrain_Hills/terrain.txt", "Terrain_Hills"}, Case{"terrain.txt", ""},
                   Case{"Add-ons//terrain.txt", ""}}) {
        Terrain terrain;
        std::string message;
        // None of these files exist, so each load fails, yet the folder name and the path are set.
        // The path stays as given, with its double slash.
        EXPECT_FALSE(terrain.load(c.path, message));
        EXPECT_EQ(terrain.folderName, c.folderName) << c.path;
        EXPECT_EQ(terrain.path, c.path);
    }
}

} // namespace
} // namespace qvl::simulation

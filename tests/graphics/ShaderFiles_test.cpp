// The GLSL files on disk: every copy of a shared uniform block is the canonical one, and the
// shipped shader list names only existing files with valid fields.
#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace qvl::graphics {
namespace {

namespace fs = std::filesystem;

char const* const blockNames[] = {"BasicUniforms", "CameraUniforms", "EnvironmentUniforms", "PointLightUniforms",
                                  "SkyUniforms"};

// The section of `text` from "// begin NAME" to "// end NAME", lines included; empty if absent.
std::string section(std::string const& text, std::string const& name) {
    std::string begin = "// begin " + name + "\n", end = "// end " + name + "\n";
    size_t from = text.find(begin);
    if (from == std::string::npos)
        return {};
    size_t to = text.find(end, from);
    return to == std::string::npos ? std::string() : text.substr(from, to + end.size() - from);
}

std::vector<fs::path> stageFiles() {
    std::vector<fs::path> files;
    for (fs::path folder : {test::sourceDir() / "game/Shaders", test::ourDataDir() / "shaders"})
        for (auto const& entry : fs::recursive_directory_iterator(folder)) {
            std::string extension = entry.path().extension().string();
            if (extension == ".vert" || extension == ".frag" || extension == ".geom" || extension == ".tesc" ||
                extension == ".tese")
                files.push_back(entry.path());
        }
    return files;
}

TEST(ShaderFiles, EveryBlockDeclarationIsTheCanonicalOne) {
    std::string canonical = test::readFile(test::sourceDir() / "game/Shaders/UniformBlocks.glsl");
    std::map<std::string, std::string> blocks;
    for (char const* name : blockNames) {
        blocks[name] = section(canonical, name);
        ASSERT_FALSE(blocks[name].empty()) << name;
        EXPECT_NE(blocks[name].find("uniform " + std::string(name) + " {"), std::string::npos);
    }
    std::vector<fs::path> files = stageFiles();
    ASSERT_FALSE(files.empty());
    for (fs::path const& file : files) {
        std::string text = test::readFile(file);
        for (char const* name : blockNames) {
            bool declares = std::regex_search(text, std::regex("uniform\\s+" + std::string(name) + "\\b"));
            if (!declares)
                continue;
            EXPECT_EQ(section(text, name), blocks[name]) << file << " declares " << name << " differently";
        }
    }
}

// The shared GLSL code of lit programs, brick programs and sky programs: a stage that calls
// into a section carries it, and every copy equals the canonical file's.
TEST(ShaderFiles, EverySharedCodeSectionIsTheCanonicalOne) {
    struct Shared {
        char const* file;
        char const* section;
        char const* user; // a call that needs the section
    } const shared[] = {{"LitScene.glsl", "LitScene", "litSceneColor("},
                        {"LitScene.glsl", "BrickPlacement", "brickModelPosition("},
                        {"LitScene.glsl", "BrickFaces", "brickFace("},
                        {"LitScene.glsl", "RainMap", "weatherOpenToSky("},
                        {"LitScene.glsl", "LitWeather", "litSceneWeather("},
                        {"Weather.glsl", "WeatherHash", "weatherHash("},
                        {"LitScene.glsl", "PointLighting", "pointLighting("},
                        {"LitScene.glsl", "ProbeReflection", "probeReflection("},
                        {"Sky.glsl", "SkyDirection", "cubeFaceDirection("},
                        {"Sky.glsl", "ViewRay", "viewRay("},
                        {"Sky.glsl", "Atmosphere", "atmosphereExtinction("},
                        {"Terrain.glsl", "TerrainPlacement", "terrainPlace("},
                        {"Terrain.glsl", "GrassCover", "grassCovered("}};
    std::vector<fs::path> files = stageFiles();
    for (Shared const& entry : shared) {
        std::string wanted = section(test::readFile(test::sourceDir() / "game/Shaders" / entry.file), entry.section);
        ASSERT_FALSE(wanted.empty()) << entry.section;
        int users = 0;
        for (fs::path const& file : files) {
            std::string text = test::readFile(file);
            bool carries = text.find("// begin " + std::string(entry.section) + "\n") != std::string::npos;
            bool uses = text.find(entry.user) != std::string::npos;
            if (!carries && !uses)
                continue;
            users++;
            EXPECT_EQ(section(text, entry.section), wanted) << file << " carries " << entry.section << " differently";
        }
        EXPECT_GT(users, 0) << entry.section;
    }
}

// The programs a shader list names, checking every line's form, that each stage file exists,
// that a program's lines are consecutive and that it names a stage once.
std::vector<std::string> checkList(fs::path const& shaders) {
    auto lines = test::readLines(shaders / "shadersList.txt");
    EXPECT_FALSE(lines.empty());
    std::regex form("([A-Za-z]+)\t(vert|frag|geom|tesc|tese)\t([^\t\r ]+)");
    std::vector<std::string> programs;
    std::set<std::string> stages;
    for (std::string const& line : lines) {
        if (line.empty() || line[0] == '#')
            continue;
        std::smatch parts;
        if (!std::regex_match(line, parts, form)) {
            ADD_FAILURE() << shaders << ": " << line;
            continue;
        }
        EXPECT_TRUE(fs::exists(shaders / parts[3].str())) << line;
        if (programs.empty() || programs.back() != parts[1].str()) {
            EXPECT_EQ(std::count(programs.begin(), programs.end(), parts[1].str()), 0)
                << parts[1] << "'s lines are not consecutive in " << shaders;
            programs.push_back(parts[1].str());
            stages.clear();
        }
        EXPECT_TRUE(stages.insert(parts[2].str()).second) << "a second " << parts[2] << " stage: " << line;
    }
    return programs;
}

TEST(ShaderFiles, ListsNameValidProgramsAndExistingFiles) {
    // The test list has real programs, so the check runs on something while the shipped list has
    // none; the shipped list is held to the same rules as its programs arrive.
    EXPECT_EQ(checkList(test::ourDataDir() / "shaders"), (std::vector<std::string>{"model", "brick", "waterTess"}));
    checkList(test::sourceDir() / "game/Shaders");
}

} // namespace
} // namespace qvl::graphics

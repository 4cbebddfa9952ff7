// The terrain folder scan, its shown name and the loader of "terrain.txt" and its heightmap.
#include "simulation/Terrain.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <stb_image.h>

#include "content/ContentFiles.h"
#include "core/FileFunctions.h"
#include "core/LogLineLimiter.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"

namespace qvl::simulation {

std::array<char const*, 4> const Terrain::grassSpriteNames = {"grassTall", "grassDry", "accentLeaves",
                                                              "accentSeedHeads"};

namespace {

constexpr int smallestHeightmap = 2;
constexpr int largestHeightmap = 8192;
constexpr char const* defaultMaterial = "Assets/ground/grass.txt";

// A "terrain.txt" or ground material file holds a handful of lines; a server's download may
// hold millions. Only this much of each is read, and only the first few problems of a file are
// logged, then their count.
constexpr size_t mostFileBytes = 64 * 1024;
constexpr uint32_t mostLoggedProblems = 10;

// Logs the problems of one file: escaped, since the file and its name come from outside.
class TerrainFileProblems {
public:
    explicit TerrainFileProblems(std::string const& file) : file(escapeForLog(file)) {}
    ~TerrainFileProblems() {
        if (uint64_t held = limiter.suppressed())
            error(file + ": " + std::to_string(held) +
                  (held == 1 ? " more problem like these was" : " more problems like these were") + " not logged");
    }
    TerrainFileProblems(TerrainFileProblems const&) = delete;
    TerrainFileProblems& operator=(TerrainFileProblems const&) = delete;
    // `text` is the problem after the file's name, its outside parts already escaped.
    void log(std::string const& text) {
        if (limiter.allow(0.0))
            error(file + text);
    }

private:
    std::string file;
    LogLineLimiter limiter{mostLoggedProblems, std::numeric_limits<double>::infinity()};
};

// The first mostFileBytes bytes of an opened file, ending with its last whole line in them; a
// longer file has the rest left out, which is logged.
std::istringstream boundedTerrainLines(std::ifstream& file, TerrainFileProblems& problems) {
    std::string text(mostFileBytes + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(file.gcount()));
    if (text.size() > mostFileBytes) {
        size_t lastLine = text.rfind('\n', mostFileBytes - 1);
        text.resize(lastLine == std::string::npos ? 0 : lastLine + 1);
        problems.log(": only its first " + std::to_string(mostFileBytes) + " bytes are read, the rest is left out");
    }
    return std::istringstream(std::move(text));
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Reads a float the way strtof does (leading blanks, the longest number at the front, any text
// after it ignored). Refuses text without a number, numbers that are not finite ("nan", "inf"
// and values beyond the float range would poison the heights) and numbers too small for a float.
bool readNumber(std::string const& text, float& out) {
    char const* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    float value = std::strtof(start, &end);
    // Out of range either way: too large overflows, too small underflows towards 0.
    if (end == start || !std::isfinite(value) || errno == ERANGE)
        return false;
    out = value;
    return true;
}

// True when the whole word reads as a number (for the flat values of a material file).
bool isWholeNumber(std::string const& word) {
    char const* start = word.c_str();
    char* end = nullptr;
    std::strtof(start, &end);
    return end != start && static_cast<size_t>(end - start) == word.size();
}

std::vector<std::string> splitAtBlanks(std::string const& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (isBlank(c)) {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

void dropCarriageReturn(std::string& line) {
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
}

// The normalized samples (0 to 1) of a decoded heightmap, written straight into heights.
struct DecodedHeightmap {
    int width = 0;
    int depth = 0;
    bool sixteenBit = false;
    int channels = 0;
    stbi_uc* pixels8 = nullptr;
    stbi_us* pixels16 = nullptr;

    DecodedHeightmap() = default;
    DecodedHeightmap(DecodedHeightmap const&) = delete;
    DecodedHeightmap& operator=(DecodedHeightmap const&) = delete;
    ~DecodedHeightmap() {
        stbi_image_free(pixels8);
        stbi_image_free(pixels16);
    }

    bool empty() const { return !pixels8 && !pixels16; }

    float value(size_t index) const {
        if (sixteenBit)
            return pixels16[index] / 65535.0f;
        stbi_uc const* pixel = pixels8 + index * static_cast<size_t>(channels);
        if (channels == 1)
            return pixel[0] / 255.0f;
        // First channel high byte, second low byte of a 16-bit height.
        return (pixel[0] * 256 + pixel[1]) / 65535.0f;
    }
};

} // namespace

Terrain::~Terrain() {
    if (inWorld)
        error("Terrain::~Terrain: the terrain " + folderName + " dies while its tiles are in a physics world");
}

std::string Terrain::flatten(std::string const& path) {
    if (path.empty())
        return path;
    bool rooted = path.front() == '/';
    bool trailingSlash = path.back() == '/';
    std::vector<std::string> kept;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        std::string element = path.substr(start, slash - start);
        start = slash + 1;
        if (element.empty() || element == ".")
            continue;
        if (element == "..") {
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (!rooted)
                kept.push_back(element); // climbs above the start: stays in front
            continue;
        }
        kept.push_back(std::move(element));
    }
    std::string result = rooted ? "/" : "";
    for (size_t i = 0; i < kept.size(); i++) {
        if (i > 0)
            result += '/';
        result += kept[i];
    }
    if (result.empty())
        return ".";
    if (trailingSlash && result.back() != '/')
        result += '/';
    return result;
}

std::vector<std::string> Terrain::findTerrains() {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code problem;
    fs::directory_iterator entries("Add-ons", problem);
    if (problem)
        return names;
    for (auto const& entry : entries) {
        std::string name = entry.path().filename().string();
        if (lowercase(name, false).rfind("terrain_", 0) != 0)
            continue;
        std::error_code ignored;
        if (!fs::is_directory(entry.path(), ignored) || !fs::is_regular_file(entry.path() / "terrain.txt", ignored))
            continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Terrain::displayName(std::string const& name) {
    if (name.size() >= 8 && lowercase(name.substr(0, 8), false) == "terrain_")
        return name.substr(8);
    return name;
}

bool Terrain::load(std::string const& givenPath, std::string& message) {
    LogScope scope("Terrain::load");
    loaded = false;
    path = givenPath;
    std::string base = getFolderFromPath(path);
    folderName.clear();
    if (!base.empty()) {
        std::string parent = base.substr(0, base.size() - 1);
        if (!parent.empty() && parent.back() != '/')
            folderName = parent.substr(parent.rfind('/') == std::string::npos ? 0 : parent.rfind('/') + 1);
    }

    // A terrain named by a server must not lead out of the game folder.
    if (!isPathInsideGameFolder(flatten(path))) {
        message = "couldn't open " + path + " (it isn't inside the game folder)";
        return false;
    }
    std::ifstream file(contentPath(path), std::ios::binary);
    if (!file) {
        message = "couldn't open " + path;
        return false;
    }

    material = defaultMaterial;
    std::string heightmap;
    {
        TerrainFileProblems problems(path);
        std::istringstream lines = boundedTerrainLines(file, problems);
        readSettings(lines, base, heightmap, [&problems](std::string const& text) { problems.log(text); });
    }
    if (heightmap.empty()) {
        message = path + " doesn't say which heightmap to use";
        return false;
    }
    if (!readHeights(heightmap, message))
        return false;

    files.clear();
    files.push_back(flatten(path));
    files.push_back(heightmap);
    files.push_back(material);
    listMaterialTextures();

    grassSprites.clear();
    if (grass > 0) {
        for (char const* name : grassSpriteNames)
            grassSprites.push_back(flatten(base + "grass/" + name + ".png"));
        for (char const* name : grassSpriteNames)
            grassSprites.push_back(flatten(base + "grass/" + name + "_normal.png"));
        files.insert(files.end(), grassSprites.begin(), grassSprites.end());
    }

    loaded = true;
    return true;
}

void Terrain::readSettings(std::istream& file, std::string const& base, std::string& heightmap,
                           std::function<void(std::string const&)> const& problem) {
    std::string line;
    while (std::getline(file, line)) {
        dropCarriageReturn(line);
        size_t keyStart = 0;
        while (keyStart < line.size() && isBlank(line[keyStart]))
            keyStart++;
        if (keyStart == line.size() || line[keyStart] == '#')
            continue;
        size_t keyEnd = keyStart;
        while (keyEnd < line.size() && !isBlank(line[keyEnd]))
            keyEnd++;
        std::string key = lowercase(line.substr(keyStart, keyEnd - keyStart), false);
        size_t valueStart = keyEnd;
        while (valueStart < line.size() && isBlank(line[valueStart]))
            valueStart++;
        size_t valueEnd = line.size();
        while (valueEnd > valueStart && (isBlank(line[valueEnd - 1]) || line[valueEnd - 1] == '\r'))
            valueEnd--;
        std::string value = line.substr(valueStart, valueEnd - valueStart);
        if (value.empty()) {
            problem(": " + escapeForLog(key) + " has nothing after it");
            continue;
        }

        float* number = nullptr;
        if (key == "heightmap") {
            heightmap = flatten(base + value);
        } else if (key == "material") {
            std::string resolved = flatten(base + value);
            // Everything the terrain names is offered to joining players: nothing outside.
            if (isPathInsideGameFolder(resolved))
                material = resolved;
            else
                problem(": material " + escapeForLog(value) + " isn't inside the game folder, left out");
        } else if (key == "spacing") {
            number = &spacing;
        } else if (key == "low") {
            number = &low;
        } else if (key == "high") {
            number = &high;
        } else if (key == "texturesize") {
            number = &textureSize;
        } else if (key == "grass") {
            number = &grass;
        } else {
            problem(": nothing called " + escapeForLog(key) + " goes in a terrain.txt");
        }
        if (number && !readNumber(value, *number))
            problem(": " + escapeForLog(key) + " needs a number, not " + escapeForLog(value));
    }

    spacing = std::clamp(spacing, 0.05f, 64.0f);
    if (!(textureSize > 0))
        textureSize = 20.0f;
}

bool Terrain::readHeights(std::string const& heightmap, std::string& message) {
    std::string couldNotRead = "couldn't read the heightmap " + heightmap;
    std::string image = contentPath(heightmap);
    int infoWidth = 0, infoDepth = 0, infoChannels = 0;
    if (!isPathInsideGameFolder(heightmap) || !stbi_info(image.c_str(), &infoWidth, &infoDepth, &infoChannels)) {
        message = couldNotRead;
        return false;
    }
    // Checked before decoding, so that a huge image is never unpacked.
    auto sizeAllowed = [&](int across, int down) {
        if (across < smallestHeightmap || across > largestHeightmap || down < smallestHeightmap ||
            down > largestHeightmap) {
            message = "the heightmap " + heightmap + " has to be 2 to 8192 pixels across and down";
            return false;
        }
        if (static_cast<int64_t>(across) * down > mostSamplesWithGrownTiles && tilesMustGrow(across, down, spacing)) {
            message = "the heightmap " + heightmap + " has too many pixels for a spacing of " +
                      std::to_string(spacing) + ": at most " + std::to_string(mostSamplesWithGrownTiles) +
                      ", use a smaller heightmap or a larger spacing";
            return false;
        }
        return true;
    };
    if (!sizeAllowed(infoWidth, infoDepth))
        return false;

    DecodedHeightmap decoded;
    decoded.sixteenBit = stbi_is_16_bit(image.c_str()) != 0;
    if (decoded.sixteenBit) {
        decoded.pixels16 = stbi_load_16(image.c_str(), &decoded.width, &decoded.depth, &decoded.channels, 1);
        decoded.channels = 1;
    } else {
        decoded.pixels8 = stbi_load(image.c_str(), &decoded.width, &decoded.depth, &decoded.channels, 0);
    }
    if (decoded.empty() || decoded.channels < 1) {
        message = couldNotRead;
        return false;
    }
    // The file may have changed since it was measured.
    if (!sizeAllowed(decoded.width, decoded.depth))
        return false;

    size_t count = static_cast<size_t>(decoded.width) * static_cast<size_t>(decoded.depth);
    std::vector<float> newHeights(count);
    float range = high - low;
    for (size_t i = 0; i < count; i++) {
        float height = low + range * decoded.value(i);
        // Heights the physics cannot work with (overflowing low and high among them) fail here.
        if (!std::isfinite(height) || std::fabs(height) > largestHeight) {
            message = "the heightmap " + heightmap +
                      " gives heights that aren't numbers within +-1000000, check low and high";
            return false;
        }
        newHeights[i] = height;
    }
    width = decoded.width;
    depth = decoded.depth;
    heights = std::move(newHeights);
    auto [smallest, largest] = std::minmax_element(heights.begin(), heights.end());
    lowest = *smallest;
    highest = *largest;
    return true;
}

void Terrain::listMaterialTextures() {
    std::ifstream materialFile(contentPath(material), std::ios::binary);
    if (!materialFile)
        return;
    std::string materialFolder = getFolderFromPath(material);
    TerrainFileProblems problems(material);
    std::istringstream lines = boundedTerrainLines(materialFile, problems);
    std::string line;
    while (std::getline(lines, line)) {
        dropCarriageReturn(line);
        if (line.empty() || line[0] == '#')
            continue;
        size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        std::string key = line.substr(0, tab);
        std::string value = line.substr(tab + 1);
        std::vector<std::string> words = splitAtBlanks(value);
        if (key == "name" || words.empty())
            continue;
        if (std::all_of(words.begin(), words.end(), isWholeNumber))
            continue; // a flat value, no texture
        std::string texture = flatten(materialFolder + value);
        if (!isPathInsideGameFolder(texture)) {
            problems.log(": texture " + escapeForLog(value) + " isn't inside the game folder, left out");
            continue;
        }
        files.push_back(texture);
    }
}

} // namespace qvl::simulation

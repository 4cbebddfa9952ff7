// qvl-inspect save FILE and qvl-inspect bls FILE: what the game's save readers find in a binary
// brick save or a Blockland save, with one line per brick when asked.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <stb_image.h>

#include "Inspect.h"
#include "bricks/Brick.h"
#include "bricks/BrickTypes.h"
#include "core/Logger.h"
#include "saves/BlocklandSaves.h"
#include "saves/BrickSaves.h"

namespace {

using namespace qvl::bricks;
using namespace qvl::saves;

// Filled by parseOptions and shared by both commands. An empty file means none was named, and
// typesNamed records that the folder came from the command line, which rules out the fallback in
// loadTypes.
struct Options {
    std::string file;
    std::string typesFolder = "Assets/brick/types";
    bool typesNamed = false;
    bool bricks = false;
};

// Flags may stand before or after the file name. Returns false when a second plain name turns up
// or when no file was given, and both callers then print their usage line and return 2.
bool parseOptions(std::vector<std::string> const& arguments, Options& options) {
    for (size_t i = 0; i < arguments.size(); i++) {
        if (arguments[i] == "--bricks")
            options.bricks = true;
        else if (arguments[i] == "--types" && i + 1 < arguments.size()) {
            // The increment takes the folder out of the loop, so in "save a --types dir" the word
            // dir is not counted as a second file name.
            options.typesFolder = arguments[++i];
            options.typesNamed = true;
        } else if (options.file.empty())
            options.file = arguments[i];
        else
            return false;
    }
    return !options.file.empty();
}

// The game folder's catalogue where this tool was built beside it (build/ next to game/), for a
// save inspected from anywhere else.
std::string typesBesideTheTool() {
    // The link names the running program, so the result does not depend on the working folder. For
    // /src/build/qvl-inspect the two parent steps give /src, and the folder tried is
    // /src/game/Assets/brick/types. An empty string tells the caller there is no such folder.
    std::error_code problem;
    std::filesystem::path const tool = std::filesystem::read_symlink("/proc/self/exe", problem);
    if (problem)
        return {};
    std::filesystem::path const folder = tool.parent_path().parent_path() / "game" / "Assets/brick/types";
    return std::filesystem::is_directory(folder, problem) ? folder.string() : std::string();
}

// The catalogue the game would use from the working folder (or --types, or the game folder beside
// the tool), loaded quietly. Without one, bricks of every type but the basic ones cannot be read,
// and the first line says so.
void loadTypes(BrickTypes& types, std::string folder, bool named) {
    std::error_code problem;
    // A folder given with --types is never swapped for the fallback, so a mistyped one is reported
    // below instead of another catalogue being used unnoticed.
    if (!named && !std::filesystem::is_directory(folder, problem)) {
        if (std::string beside = typesBesideTheTool(); !beside.empty())
            folder = beside;
    }
    if (!std::filesystem::is_directory(folder, problem)) {
        std::printf("types none (no folder %s; run in the game folder or name one with --types DIR, or bricks of "
                    "its types are not read)\n",
                    folder.c_str());
        return;
    }
    // The log hooks are shared by the whole program, so they are kept, pointed at a function that
    // does nothing while the catalogue loads, and put back before the save is read. Without the
    // restore the readers' own messages would be lost too.
    auto savedInfo = qvl::info, savedError = qvl::error, savedDebug = qvl::debug;
    qvl::info = qvl::error = qvl::debug = [](std::string const&) {};
    types.load(folder, "");
    qvl::info = savedInfo;
    qvl::error = savedError;
    qvl::debug = savedDebug;
    std::printf("types %zu basic, %zu special from %s\n", types.basics.size(), types.specials.size(), folder.c_str());
}

// The map is ordered by name, so two runs over the same file print their lines in the same order
// and can be compared. An empty map prints nothing.
void printCounts(char const* what, std::map<std::string, int> const& counts) {
    for (auto const& [name, count] : counts)
        std::printf("%s \"%s\" %d\n", what, name.c_str(), count);
}

// Builds the callback that the readers run for a brick. It counts even when printing is off,
// because the summary needs the total. The count is held by reference, so the caller's variable
// must outlive the callback, while enabled is copied.
BrickCallback brickPrinter(bool enabled, size_t& count) {
    return [enabled, &count](Brick& brick) {
        count++;
        if (!enabled)
            return;
        std::printf("brick pos=%d,%d,%d size=%dx%dx%d angle=%d type=%d color=%d,%d,%d,%d material=%d colliding=%d "
                    "print=%d name=\"%s\"%s\n",
                    brick.x, brick.y, brick.z, brick.width, brick.height, brick.length, brick.angle, brick.type,
                    brick.color.r, brick.color.g, brick.color.b, brick.color.a, brick.material, brick.colliding ? 1 : 0,
                    brick.print, brick.name().c_str(), brick.attachments() ? " attachments" : "");
    };
}

} // namespace

int inspectSave(std::vector<std::string> const& arguments) {
    Options options;
    if (!parseOptions(arguments, options)) {
        std::fprintf(stderr, "usage: qvl-inspect save FILE [--bricks] [--types DIR]\n");
        return 2;
    }
    std::ifstream file(options.file, std::ios::binary);
    if (!file) {
        std::printf("error: could not open %s\n", options.file.c_str());
        return 1;
    }
    // The whole file is held in memory because the version word is taken from its first bytes
    // again after the reader has finished.
    std::string bytes = readWholeStream(file);
    BrickTypes types;
    loadTypes(types, options.typesFolder, options.typesNamed);
    QvlSaveInfo info;
    size_t count = 0;
    // Brick lines are printed while the reader runs, so with --bricks they come before the version
    // and the rest of the summary.
    QvlReadResult result = readQvlBricks(bytes, &types, nullptr, brickPrinter(options.bricks, count), &info);
    if (!result.versionKnown) {
        std::printf("error: %s is not a Quorvale binary save\n", options.file.c_str());
        return 1;
    }
    // Puts the word together lowest byte first, whatever the byte order of the machine: bytes 05
    // 01 00 00 give 5 + 256 = 261. The length of the data is not tested here, so this has to stay
    // after the versionKnown check.
    uint32_t versionWord = 0;
    for (int i = 0; i < 4; i++)
        versionWord |= uint32_t(static_cast<unsigned char>(bytes[size_t(i)])) << (8 * i);
    // The version shown is the distance from the first version word, so a file that starts with
    // exactly that word prints 0.
    std::printf("version %u\n", versionWord - qvlFirstVersionWord);
    std::printf("name \"%s\"\ntime %llu\npicture %zu bytes\n", info.name.c_str(),
                static_cast<unsigned long long>(info.time), info.picture.size());
    int pictureWidth = 0, pictureHeight = 0, pictureChannels = 0;
    // Only the picture's header is parsed, not its pixels. An empty picture, one above 262144
    // bytes or one that stb_image does not recognise gets no format line, and the command carries
    // on.
    if (!info.picture.empty() && info.picture.size() <= 262144 &&
        stbi_info_from_memory(reinterpret_cast<stbi_uc const*>(info.picture.data()), int(info.picture.size()),
                              &pictureWidth, &pictureHeight, &pictureChannels)) {
        // A JPEG starts with the bytes FF D8. Whatever else stb_image recognises is printed simply
        // as "image".
        bool jpeg = info.picture.size() >= 2 && static_cast<unsigned char>(info.picture[0]) == 0xFF &&
                    static_cast<unsigned char>(info.picture[1]) == 0xD8;
        std::printf("picture %s %dx%d\n", jpeg ? "jpeg" : "image", pictureWidth, pictureHeight);
    }
    std::printf("brick count %u\nbricks read %zu\n", info.brickCount, count);
    std::printf("skipped invalid %d\nskipped missing type %d\n", result.skippedInvalid, result.skippedMissingType);
    for (auto const& [name, unused] : result.missingTypeNames)
        std::printf("missing type \"%s\"\n", name.c_str());
    printCounts("missing print", result.missingPrintNames);
    std::printf("complete %s\n", result.complete ? "yes" : "no");
    // Tested after everything is printed, so a save that was cut short still shows what could be
    // read before the command returns 1.
    if (!result.complete) {
        std::printf("error: %s ended early\n", options.file.c_str());
        return 1;
    }
    return 0;
}

int inspectBls(std::vector<std::string> const& arguments) {
    Options options;
    if (!parseOptions(arguments, options)) {
        std::fprintf(stderr, "usage: qvl-inspect bls FILE [--bricks] [--types DIR]\n");
        return 2;
    }
    std::ifstream file(options.file, std::ios::binary);
    if (!file) {
        std::printf("error: could not open %s\n", options.file.c_str());
        return 1;
    }
    BrickTypes types;
    loadTypes(types, options.typesFolder, options.typesNamed);
    size_t count = 0;
    // This reader takes the open stream, not a string of bytes, and gets an empty attachment
    // lookup.
    BlocklandReadResult result =
        readBlocklandBricks(file, types, nullptr, BlocklandAttachmentLookup(), brickPrinter(options.bricks, count));
    // Without a complete palette the command stops here with 1, so none of the counts below are
    // printed.
    if (!result.paletteComplete) {
        std::printf("error: %s ended before its color palette did\n", options.file.c_str());
        return 1;
    }
    // Called for the total left in unknown. The names with their separate counts are printed by
    // printCounts further down.
    int unknown = 0;
    listCounts(result.unknownTypes, unknown);
    std::printf("bricks read %zu\nskipped invalid %d\nunknown type bricks %d\n", count, result.skippedInvalid, unknown);
    printCounts("unknown type", result.unknownTypes);
    std::printf("lights %d\nemitters %d\nmusic %d\nsideways emitters %d\nlost effects %d\nhidden %d\n", result.lights,
                result.emitters, result.musicLoops, result.sidewaysEmitters, result.lostEffects, result.hiddenBricks);
    printCounts("unknown light", result.unknownLights);
    printCounts("unknown emitter", result.unknownEmitters);
    printCounts("unknown music", result.unknownMusic);
    printCounts("unknown print", result.unknownPrints);
    return 0;
}

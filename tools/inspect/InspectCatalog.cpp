// qvl-inspect catalog TYPES [ADDONS]: the brick type catalogue that the game loads from a types
// folder and an add-on folder, types in catalogue order, with the load's own messages.
// An inspector only reads: unlike the game's load, this one writes no "bricks.txt" digest into
// the add-on folders that lack one.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "Inspect.h"
#include "InspectCollision.h"
#include "bricks/BrickTypes.h"
#include "core/Logger.h"

namespace {

using namespace qvl::bricks;

class PrintedLog {
public:
    PrintedLog() : savedInfo(qvl::info), savedError(qvl::error), savedDebug(qvl::debug) {
        qvl::info = [](std::string const& text) { std::printf("%s\n", text.c_str()); };
        qvl::error = [this](std::string const& text) {
            std::printf("error: %s\n", text.c_str());
            errors++;
        };
        qvl::debug = [](std::string const& text) { std::printf("debug: %s\n", text.c_str()); };
    }
    ~PrintedLog() {
        qvl::info = savedInfo;
        qvl::error = savedError;
        qvl::debug = savedDebug;
    }
    int errors = 0;

private:
    std::function<void(std::string const&)> savedInfo, savedError, savedDebug;
};

} // namespace

int inspectCatalog(std::vector<std::string> const& arguments) {
    if (arguments.empty() || arguments.size() > 2) {
        std::fprintf(stderr, "usage: qvl-inspect catalog TYPES [ADDONS]\n");
        return 2;
    }
    BrickTypes types;
    {
        PrintedLog log;
        types.load(arguments[0], arguments.size() > 1 ? arguments[1] : std::string(), false);
    }
    for (size_t i = 0; i < types.basics.size(); i++) {
        BasicBrickType const& basic = types.basics[i];
        std::printf("basic %zu name=\"%s\" size=%dx%dx%d icon=\"%s\"\n", i, basic.name.c_str(), basic.width,
                    basic.height, basic.length, basic.iconPath.c_str());
    }
    for (size_t i = 0; i < types.specials.size(); i++) {
        SpecialBrickType const& type = *types.specials[i];
        std::printf("special %zu name=\"%s\" category=\"%s\" subcategory=\"%s\" size=%dx%dx%d blb=\"%s\" icon=\"%s\" "
                    "selector=%s vehiclePart=%d spawn=%s vertices=%zu print=%s collision=%s\n",
                    i + 1, type.name.c_str(), type.category.c_str(), type.subcategory.c_str(), type.width, type.height,
                    type.length, type.blbPath.c_str(), type.iconPath.c_str(), type.inSelector ? "yes" : "no",
                    type.vehiclePart, type.vehicleSpawn ? "yes" : "no", type.meshVertices.size() / floatsPerBrickVertex,
                    type.canTakePrint() ? "yes" : "no", describeCollision(type.collisionShape.get()).c_str());
    }
    std::printf("basics %zu\nspecials %zu\n", types.basics.size(), types.specials.size());
    // Only a missing types folder fails the load; bad files are reported and skipped.
    std::error_code problem;
    return std::filesystem::is_directory(arguments[0], problem) ? 0 : 1;
}

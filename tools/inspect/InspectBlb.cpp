// qvl-inspect blb FILE: what the game makes of one ".blb" brick shape, one fact a line.
#include <cstdio>
#include <functional>
#include <string>

#include "Inspect.h"
#include "InspectCollision.h"
#include "bricks/BlbShape.h"
#include "core/Logger.h"

namespace {

using namespace qvl::bricks;

// The reader's own messages, on standard output where the facts are.
class PrintedErrors {
public:
    PrintedErrors() : savedError(qvl::error) {
        qvl::error = [](std::string const& text) { std::printf("error: %s\n", text.c_str()); };
    }
    ~PrintedErrors() { qvl::error = savedError; }

private:
    std::function<void(std::string const&)> savedError;
};

} // namespace

int inspectBlb(std::vector<std::string> const& arguments) {
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: qvl-inspect blb FILE\n");
        return 2;
    }
    std::string const& path = arguments[0];
    std::string first, second;
    readBlbHeader(path, first, second);
    int sizes[3];
    if (!readBlbSizeLine(first, sizes) || (second != "BRICK" && second != "SPECIAL" && second != "SPECIALBRICK")) {
        std::printf("error: Invalid brick type file %s\n", path.c_str());
        return 1;
    }
    std::printf("kind %s\n", second.c_str());
    std::printf("size width=%d height=%d length=%d\n", sizes[0], sizes[2], sizes[1]);
    if (second == "BRICK")
        return 0;

    SpecialBrickType type;
    type.width = static_cast<uint8_t>(sizes[0]);
    type.height = static_cast<uint8_t>(sizes[2]);
    type.length = static_cast<uint8_t>(sizes[1]);
    bool loaded;
    {
        PrintedErrors log;
        loaded = loadSpecialBlb(type, path);
    }
    if (!loaded)
        return 1;
    std::printf("vertices %zu\n", type.meshVertices.size() / floatsPerBrickVertex);
    std::printf("faces top=%u bottom=%u side=%u ramp=%u print=%u\n", type.faceVertexCount[faceTop],
                type.faceVertexCount[faceBottom], type.faceVertexCount[faceSide], type.faceVertexCount[faceRamp],
                type.faceVertexCount[facePrint]);
    std::printf("print %s\n", type.canTakePrint() ? "yes" : "no");
    std::printf("translucent %s\n", type.hasTranslucentVertices ? "yes" : "no");
    size_t empty = 0;
    for (bool bit : type.occupancy)
        empty += bit ? 0 : 1;
    if (type.occupancy.empty())
        std::printf("occupancy full\n");
    else
        std::printf("occupancy bits=%zu empty=%zu\n", type.occupancy.size(), empty);
    std::printf("collision %s\n", describeCollision(type.collisionShape.get()).c_str());
    return 0;
}

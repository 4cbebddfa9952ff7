#include "tools/GhostBrick.h"

#include <algorithm>
#include <cmath>

namespace qvl::tools {

namespace {
uint8_t sizeByte(int value) { return static_cast<uint8_t>(std::clamp(value, 1, 255)); }
} // namespace

void GhostBrick::select(int width, int height, int length, unsigned short type) {
    brick.width = sizeByte(width);
    brick.height = sizeByte(height);
    brick.length = sizeByte(length);
    brick.type = type;
}

void GhostBrick::spawnAt(glm::vec3 const& point, glm::vec3 const& normal) {
    // Half a cell out along the normal lands inside the free cell next to the face hit.
    glm::vec3 inside = point + glm::vec3(normal.x * 0.5f, normal.y * bricks::plateHeight * 0.5f, normal.z * 0.5f);
    brick.x = static_cast<int32_t>(std::floor(inside.x)) - (brick.xExtent() - 1) / 2;
    brick.y = static_cast<int32_t>(std::floor(inside.y / bricks::plateHeight));
    if (normal.y < -0.5f)
        brick.y -= brick.height - 1;
    brick.z = static_cast<int32_t>(std::floor(inside.z)) - (brick.zExtent() - 1) / 2;
}

void GhostBrick::update(float, std::shared_ptr<ui::InputMap> const&, glm::vec3 const&) {}

} // namespace qvl::tools

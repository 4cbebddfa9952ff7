#include "tools/GhostBrick.h"

#include <algorithm>
#include <cmath>

#include "core/Logger.h"
#include "simulation/Terrain.h"
#include "ui/InputMap.h"

namespace qvl::tools {

float GhostBrick::pulseAt(double seconds) {
    return 0.5f + 0.5f * static_cast<float>(std::sin(seconds * 2.0 * 3.14159265358979 * 0.8));
}

using ui::InputCommand;

namespace {

uint8_t sizeByte(int value) { return static_cast<uint8_t>(std::clamp(value, 1, 255)); }

// Key repeat: a step at the press, then once held past the delay, one whenever the gap passed.
constexpr float repeatDelayMs = 500.0f;
constexpr float repeatGapMs = 80.0f;

constexpr InputCommand movementCommands[8] = {InputCommand::moveBrickForward,   InputCommand::moveBrickBackward,
                                              InputCommand::moveBrickLeft,      InputCommand::moveBrickRight,
                                              InputCommand::brickUpPlate,       InputCommand::brickDownPlate,
                                              InputCommand::brickUpThreePlates, InputCommand::brickDownThreePlates};

int32_t floorToInt(float value) {
    // A hostile or broken hit point must not become undefined behaviour in the cast.
    if (!(value > -2.0e9f && value < 2.0e9f))
        return 0;
    return static_cast<int32_t>(std::floor(value));
}

} // namespace

void GhostBrick::keepAboveGround() {
    if (!terrain || !placed)
        return;
    brick.y = std::max(brick.y, terrain->lowestBrickY(brick.x, brick.z, brick.xExtent(), brick.zExtent()));
}

void GhostBrick::select(int width, int height, int length, unsigned short type) {
    brick.width = sizeByte(width);
    brick.height = sizeByte(height);
    brick.length = sizeByte(length);
    brick.type = type;
    if (type != 0)
        resizeMode = false;
    keepAboveGround();
}

void GhostBrick::spawnAt(glm::vec3 const& point, glm::vec3 const& normal) {
    // Nudged out of the surface that was hit, into the free cell in front of it.
    glm::vec3 p = point + 0.05f * normal;
    int32_t cx = floorToInt(p.x), cy = floorToInt(p.y / bricks::plateHeight), cz = floorToInt(p.z);
    int xExtent = brick.xExtent(), zExtent = brick.zExtent();
    brick.x = cx - xExtent / 2;
    brick.z = cz - zExtent / 2;
    brick.y = cy;
    if (normal.x > 0.5f)
        brick.x = cx;
    if (normal.x < -0.5f)
        brick.x = cx - xExtent + 1;
    if (normal.z > 0.5f)
        brick.z = cz;
    if (normal.z < -0.5f)
        brick.z = cz - zExtent + 1;
    if (normal.y < -0.5f)
        brick.y = cy - brick.height + 1;
    brick.y = std::max(brick.y, 0);
    shown = true;
    placed = true;
    keepAboveGround();
}

void GhostBrick::move(int dx, int dy, int dz) {
    brick.x += dx;
    brick.y = std::max(brick.y + dy, 0);
    brick.z += dz;
    keepAboveGround();
}

void GhostBrick::rotate(int quarterTurns) {
    float cx = static_cast<float>(brick.x) + static_cast<float>(brick.xExtent()) / 2.0f;
    float cz = static_cast<float>(brick.z) + static_cast<float>(brick.zExtent()) / 2.0f;
    brick.angle = static_cast<uint8_t>(((brick.angle + quarterTurns) % 4 + 4) % 4);
    brick.x = static_cast<int32_t>(std::floor(cx - static_cast<float>(brick.xExtent()) / 2.0f + 0.5f));
    brick.z = static_cast<int32_t>(std::floor(cz - static_cast<float>(brick.zExtent()) / 2.0f + 0.5f));
    keepAboveGround();
}

void GhostBrick::resizeHorizontal(int axis, int side, int delta) {
    // Along x the extent is the width at angles 0 and 2 and the length at 1 and 3.
    bool alongWidth = (axis == 0) == ((brick.angle & 1) == 0);
    uint8_t& extent = alongWidth ? brick.width : brick.length;
    int old = extent;
    int now = std::clamp(old + delta, 1, 255);
    extent = static_cast<uint8_t>(now);
    if (side < 0)
        (axis == 0 ? brick.x : brick.z) -= now - old;
    keepAboveGround();
}

void GhostBrick::step(int command, glm::ivec2 forward, glm::ivec2 right) {
    movedThisFrame = true;
    if (command < 4) {
        glm::ivec2 direction = command == 0 ? forward : command == 1 ? -forward : command == 2 ? -right : right;
        if (resizeMode) {
            int axis = direction.x != 0 ? 0 : 2;
            int delta = command == 0 || command == 3 ? 1 : -1;
            glm::ivec2 positive = command < 2 ? forward : right;
            int along = axis == 0 ? positive.x : positive.y;
            resizeHorizontal(axis, along < 0 ? -1 : 1, delta);
            return;
        }
        int sx = direction.x, sz = direction.y;
        if (superShift) {
            sx *= brick.xExtent();
            sz *= brick.zExtent();
        }
        move(sx, 0, sz);
        return;
    }
    int n = command < 6 ? 1 : 3;
    int sign = command % 2 == 0 ? 1 : -1;
    if (resizeMode) {
        // The footprint stays, so the ground rule has nothing to do.
        brick.height = sizeByte(brick.height + sign * n);
        return;
    }
    if (superShift)
        n = brick.height;
    move(0, sign * n, 0);
}

void GhostBrick::update(float frameMs, std::shared_ptr<ui::InputMap> const& input, glm::vec3 const& cameraDirection) {
    if (!input)
        return;
    // Presses are used up whether or not they come to anything, so none is kept for later.
    bool turn = input->pollCommand(InputCommand::rotateBrick);
    bool turnBack = input->pollCommand(InputCommand::rotateBrickBack);
    if (input->pollCommand(InputCommand::toggleBrickSuperShift))
        superShift = !superShift;
    bool resizeToggle = input->pollCommand(InputCommand::toggleBrickResize);
    // A press of a movement key since the last frame: at a low frame rate a quick tap comes and
    // goes between two frames, which the held keys alone never show.
    bool pressed[8];
    for (int command = 0; command < 8; command++)
        pressed[command] = input->pollCommand(movementCommands[command]);
    movedThisFrame = false;
    rotatedThisFrame = false;
    if (!shown)
        return;
    if (resizeToggle && brick.type == 0)
        resizeMode = !resizeMode;
    if (turn)
        rotate(1);
    if (turnBack)
        rotate(3);
    rotatedThisFrame = turn || turnBack;

    // The client's camera keeps each part of its direction at least 0.001 from zero (for its
    // view matrix): that little counts as none, so straight down stays straight down.
    auto level = [](float part) { return std::fabs(part) <= 0.001f ? 0.0f : part; };
    float dx = level(cameraDirection.x), dz = level(cameraDirection.z);
    glm::ivec2 forward, right;
    if (std::fabs(dx) > std::fabs(dz)) {
        int s = dx > 0 ? 1 : -1;
        forward = {s, 0};
        right = {0, s};
    } else {
        int s = dz > 0 ? 1 : -1;
        forward = {0, s};
        right = {-s, 0};
    }
    for (int command = 0; command < 8; command++) {
        KeyRepeat& key = keyRepeat[static_cast<size_t>(command)];
        if (!input->isCommandKeydown(movementCommands[command])) {
            if (pressed[command]) {
                step(command, forward, right);
                logStep();
            }
            key.held = false;
            continue;
        }
        if (!key.held || pressed[command]) {
            key = KeyRepeat{true, 0, 0};
            step(command, forward, right);
            logStep();
            continue;
        }
        key.heldMs += frameMs;
        key.sinceStepMs += frameMs;
        if (key.heldMs > repeatDelayMs && key.sinceStepMs > repeatGapMs) {
            key.sinceStepMs = 0;
            step(command, forward, right);
            logStep();
        }
    }
}

void GhostBrick::logStep() const {
    // Only with verbose logging: it tells how many steps a held key made, frame by frame.
    if (Logger::isDebug())
        Logger::debug("Ghost brick stepped to " + std::to_string(brick.x) + " " + std::to_string(brick.y) + " " +
                      std::to_string(brick.z) + ", " + std::to_string(brick.width) + "x" +
                      std::to_string(brick.height) + "x" + std::to_string(brick.length));
}

} // namespace qvl::tools

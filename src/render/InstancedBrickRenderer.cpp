#include "render/InstancedBrickRenderer.h"

#include <cassert>

#include "bricks/Brick.h"

namespace qvl::render {

void InstancedBrickRenderer::addBrick(bricks::Brick* brick) {
    brick->chunkIndex = static_cast<uint32_t>(chunk.size());
    chunk.push_back(brick);
    needsRebuild = true;
}

void InstancedBrickRenderer::updateBrick(bricks::Brick*) {
    needsRebuild = true;
}

void InstancedBrickRenderer::removeBrick(bricks::Brick* brick) {
    uint32_t index = brick->chunkIndex;
    assert(index < chunk.size() && chunk[index] == brick);
    if (index >= chunk.size() || chunk[index] != brick)
        return;
    chunk[index] = chunk.back();
    chunk[index]->chunkIndex = index;
    chunk.pop_back();
    needsRebuild = true;
}

void InstancedBrickRenderer::clear() {
    chunk.clear();
    needsRebuild = true;
}

} // namespace qvl::render

#pragma once

#include <vector>

namespace qvl::bricks {
class Brick;
class BrickHolder;
} // namespace qvl::bricks

namespace qvl::render {

// The only drawer of bricks on the client, fed by the brick store.
//
// Least form: the bookkeeping that the brick store relies on (one list of bricks with each
// brick's chunkIndex, and a flag that a rebuild is due), with no OpenGL at all. Chunks, instanced
// drawing and the per-frame rebuild budget come with the world renderer.
class InstancedBrickRenderer {
public:
    InstancedBrickRenderer() = default;
    InstancedBrickRenderer(InstancedBrickRenderer const&) = delete;
    InstancedBrickRenderer& operator=(InstancedBrickRenderer const&) = delete;

    // Adds a brick to its chunk and marks the chunk for rebuilding; keeps the brick's chunkIndex.
    void addBrick(bricks::Brick* brick);
    // Marks the brick's chunk for rebuilding after a change of colour, print, material or
    // colliding flag.
    void updateBrick(bricks::Brick* brick);
    // Takes the brick out of its chunk; the chunk's last brick moves into its place.
    void removeBrick(bricks::Brick* brick);
    // Drops every chunk.
    void clear();

    // The store this renderer draws; BrickHolder::setRenderer sets and clears it.
    bricks::BrickHolder* holder = nullptr;

    std::vector<bricks::Brick*> const& getBricks() const { return chunk; }
    bool needsRebuild = false;

private:
    std::vector<bricks::Brick*> chunk;
};

} // namespace qvl::render

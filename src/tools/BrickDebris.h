#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <LinearMath/btTransform.h>
#include <LinearMath/btVector3.h>

#include "bricks/Brick.h"
#include "render/InstancedBrickRenderer.h"

class btCollisionShape;
class btRigidBody;

namespace qvl::bricks {
class BrickTypes;
}
namespace qvl::graphics {
class ShaderManager;
}
namespace qvl::simulation {
class PhysicsWorld;
}

namespace qvl::tools {

// Slower than the world's own (0, -70, 0): debris drifts down.
extern btVector3 const debrisGravity;

// The falling pieces of removed bricks, in the client's own physics world: each piece pops out
// with a random spin, tumbles, fades over its last moments and goes after a fixed lifetime. At
// most 64 pieces at once. Pieces never reach the server or the brick store. Main thread only.
class BrickDebris {
public:
    static constexpr size_t maxPieces = 64;
    static constexpr int collisionGroup = 8;
    static constexpr int collisionMask = 11; // ordinary and static bodies, and other debris
    static constexpr float shrink = 0.98f;   // pieces of touching bricks start apart

    struct Piece {
        bricks::Brick brick; // a full copy, drawn after the brick itself is gone
        btRigidBody* body = nullptr;
        std::vector<btCollisionShape*> ownedShapes;
        float ageMs = 0;
    };

    BrickDebris(std::shared_ptr<simulation::PhysicsWorld> world, bricks::BrickTypes const* types);
    ~BrickDebris();
    BrickDebris(BrickDebris const&) = delete;
    BrickDebris& operator=(BrickDebris const&) = delete;

    // Seconds a piece lives (negative counts as 0); 0 clears every piece at once.
    void setLifetime(float seconds);
    float getLifetime() const { return lifetimeMs / 1000.0f; }
    // Debris of a world brick, from its centre, jumping up at a random speed.
    void spawn(bricks::Brick const& brick);
    // Debris with a world transform (the brick's centre) and linear velocity.
    void spawn(bricks::Brick const& brick, btTransform const& transform, btVector3 const& velocity);
    // Ages the pieces and removes the expired ones.
    void update(float frameMs);
    // All pieces in one loose-brick call, faded over their last 400 ms.
    void render(std::shared_ptr<graphics::ShaderManager> const& shaders,
                render::InstancedBrickRenderer* renderer) const;
    // The entries render draws (kept between frames, so no allocation once grown).
    std::vector<render::InstancedBrickRenderer::LooseBrick> const& looseBricks() const;
    void destroy(Piece& piece);

    // A copy of the shape 2 % smaller; every new shape goes into `owned`. Null for a shape that
    // cannot be scaled (not convex).
    static btCollisionShape* shrunkShape(btCollisionShape const* shape, std::vector<btCollisionShape*>& owned);

    std::vector<Piece> pieces;
    std::mt19937 randomEngine; // seeded from the random device; tests seed their own
    float lifetimeMs = 3600.0f;

private:
    std::shared_ptr<simulation::PhysicsWorld> world;
    bricks::BrickTypes const* types;
    mutable std::vector<render::InstancedBrickRenderer::LooseBrick> loose;
    std::unordered_set<std::string> unshrinkableTypes; // names already logged (pointers go with a reload)
};

} // namespace qvl::tools

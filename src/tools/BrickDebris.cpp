/*
 * Turns removed bricks into short-lived rigid bodies and hands them to the brick renderer. A spawn
 * builds a shrunken collision shape, puts a body into the physics world and stores both in a
 * piece; update ages the pieces and frees those past the lifetime; render takes the current
 * transforms and fade from looseBricks. A piece holds raw pointers and has no destructor to free
 * them, so it has to pass through destroy before it leaves the list.
 */
#include "tools/BrickDebris.h"

#include <algorithm>
#include <cmath>

#include <BulletCollision/CollisionShapes/btUniformScalingShape.h>
#include <btBulletDynamicsCommon.h>

#include "bricks/BrickTypes.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "simulation/PhysicsWorld.h"

namespace qvl::tools {

btVector3 const debrisGravity(0.0f, -25.0f, 0.0f);

namespace {
constexpr float fadeMs = 400.0f;
} // namespace

BrickDebris::BrickDebris(std::shared_ptr<simulation::PhysicsWorld> physicsWorld, bricks::BrickTypes const* brickTypes)
    : randomEngine(std::random_device{}()), world(std::move(physicsWorld)), types(brickTypes) {
    pieces.reserve(maxPieces);
}

BrickDebris::~BrickDebris() {
    for (Piece& piece : pieces)
        destroy(piece);
    pieces.clear();
    // The world is let go last, because destroy needs it to take each body out.
    world.reset();
}

// Frees in order of dependence: the body leaves the world before it is deleted, and the shapes go
// last because the body points at them. Pointer and list are reset, so a second call on the same
// piece does nothing.
void BrickDebris::destroy(Piece& piece) {
    if (piece.body) {
        if (world)
            world->removeBody(piece.body);
        delete piece.body->getMotionState();
        delete piece.body;
        piece.body = nullptr;
    }
    for (btCollisionShape* shape : piece.ownedShapes)
        delete shape;
    piece.ownedShapes.clear();
}

void BrickDebris::setLifetime(float seconds) {
    // Negative, NaN and infinite values all become 0, which also makes spawn refuse new pieces.
    lifetimeMs = seconds > 0.0f && std::isfinite(seconds) ? seconds * 1000.0f : 0.0f;
    if (lifetimeMs > 0.0f)
        return;
    for (Piece& piece : pieces)
        destroy(piece);
    pieces.clear();
}

void BrickDebris::spawn(bricks::Brick const& brick) {
    std::uniform_real_distribution<float> sideways(-4.5f, 4.5f), upwards(9.0f, 13.5f);
    // One engine value each, in this order.
    float vx = sideways(randomEngine);
    float vy = upwards(randomEngine);
    float vz = sideways(randomEngine);
    glm::vec3 centre = brick.center();
    btTransform transform;
    transform.setIdentity();
    transform.setOrigin(btVector3(centre.x, centre.y, centre.z));
    spawn(brick, transform, btVector3(vx, vy, vz));
}

// Recurses into compounds. On a null result `owned` can still hold shapes made before the failure,
// and the caller has to delete them.
btCollisionShape* BrickDebris::shrunkShape(btCollisionShape const* shape, std::vector<btCollisionShape*>& owned) {
    if (!shape)
        return nullptr;
    if (shape->getShapeType() == BOX_SHAPE_PROXYTYPE) {
        auto const* box = static_cast<btBoxShape const*>(shape);
        // The box constructor takes the margin off again, so it needs the extents with margin: a
        // half extent of 1 gives an outer half extent of 0.98.
        auto* shrunk = new btBoxShape(box->getHalfExtentsWithMargin() * shrink);
        owned.push_back(shrunk);
        return shrunk;
    }
    if (shape->isCompound()) {
        auto const* compound = static_cast<btCompoundShape const*>(shape);
        auto* shrunk = new btCompoundShape(true, compound->getNumChildShapes());
        // Listed before its children, so it is also deleted before them; a btCompoundShape does
        // not delete its children, which is why they are listed as well.
        owned.push_back(shrunk);
        for (int i = 0; i < compound->getNumChildShapes(); i++) {
            btCollisionShape* child = shrunkShape(compound->getChildShape(i), owned);
            if (!child)
                return nullptr;
            btTransform local = compound->getChildTransform(i);
            // Positions shrink with the shapes to keep the proportions: a child 2 units from the
            // centre moves to 1.96.
            local.setOrigin(local.getOrigin() * shrink);
            shrunk->addChildShape(local, child);
        }
        return shrunk;
    }
    // A uniform scaling shape takes only convex shapes.
    if (!shape->isConvex())
        return nullptr;
    // The wrapper keeps pointing at the type's own shape, which therefore has to outlive the piece
    // and is not put into `owned`.
    auto* scaled =
        new btUniformScalingShape(const_cast<btConvexShape*>(static_cast<btConvexShape const*>(shape)), shrink);
    owned.push_back(scaled);
    return scaled;
}

void BrickDebris::spawn(bricks::Brick const& brick, btTransform const& transform, btVector3 const& velocity) {
    if (lifetimeMs <= 0.0f || pieces.size() >= maxPieces || !world || !world->dynamicsWorld)
        return;
    Piece piece;
    piece.brick = brick;
    btCollisionShape* shape = nullptr;
    bool special = false;
    if (brick.type != 0 && types) {
        // Type 0 is a plain brick; special types count from 1, so type 3 is entry 2.
        bricks::SpecialBrickType const* type = types->getSpecial(static_cast<int>(brick.type) - 1);
        if (type && type->collisionShape) {
            shape = shrunkShape(type->collisionShape.get(), piece.ownedShapes);
            special = shape != nullptr;
            if (!shape) {
                for (btCollisionShape* made : piece.ownedShapes)
                    delete made;
                piece.ownedShapes.clear();
                // Once a type: a server can remove bricks of it over and over.
                if (unshrinkableTypes.insert(type->name).second)
                    error("Brick type " + escapeForLog(type->name) +
                          " has a collision shape debris can't shrink, using a box");
            }
        }
    }
    if (!shape) {
        btVector3 half(static_cast<float>(brick.xExtent()) / 2.0f,
                       bricks::plateHeight * static_cast<float>(brick.height) / 2.0f,
                       static_cast<float>(brick.zExtent()) / 2.0f);
        shape = new btBoxShape(half * shrink);
        piece.ownedShapes.push_back(shape);
    }
    btTransform start = transform;
    if (special) {
        // The special shape is stored unturned; a box's extents are already swapped.
        btQuaternion turn(btVector3(0, 1, 0), static_cast<float>(brick.angle) * SIMD_HALF_PI);
        // The brick's quarter turn applies first, in its own frame, then the given rotation; angle
        // 1 is 90 degrees about the vertical axis.
        start.setRotation(transform.getRotation() * turn);
    }
    btVector3 inertia(0, 0, 0);
    shape->calculateLocalInertia(1.0f, inertia);
    btRigidBody::btRigidBodyConstructionInfo info(1.0f, new btDefaultMotionState(start), shape, inertia);
    piece.body = new btRigidBody(info);
    piece.body->setActivationState(DISABLE_DEACTIVATION);
    // Has to be set before the body is added: Bullet otherwise gives the body the world's gravity
    // on adding.
    piece.body->setFlags(piece.body->getFlags() | BT_DISABLE_WORLD_GRAVITY);
    world->dynamicsWorld->addRigidBody(piece.body, collisionGroup, collisionMask);
    piece.body->setGravity(debrisGravity);
    piece.body->setLinearVelocity(velocity);
    std::uniform_real_distribution<float> spin(-5.0f, 5.0f);
    float spinZ = spin(randomEngine);
    float spinY = spin(randomEngine);
    float spinX = spin(randomEngine);
    piece.body->setAngularVelocity(btVector3(spinX, spinY, spinZ));
    pieces.push_back(std::move(piece));
}

void BrickDebris::update(float frameMs) {
    // Written this way round so that NaN fails the test too and counts as 0.
    if (!(frameMs >= 0.0f))
        frameMs = 0.0f;
    for (Piece& piece : pieces)
        piece.ageMs += frameMs;
    // A partition, not std::remove_if: the expired pieces must arrive intact at the end for
    // destroy, while remove_if could leave body pointers there that kept pieces still use.
    auto expired = std::stable_partition(pieces.begin(), pieces.end(),
                                         [this](Piece const& piece) { return piece.ageMs < lifetimeMs; });
    for (auto it = expired; it != pieces.end(); ++it)
        destroy(*it);
    pieces.erase(expired, pieces.end());
}

std::vector<render::InstancedBrickRenderer::LooseBrick> const& BrickDebris::looseBricks() const {
    loose.resize(pieces.size());
    // A lifetime under 400 ms fades over its whole length.
    float fadeOver = std::fmin(lifetimeMs, fadeMs);
    for (size_t i = 0; i < pieces.size(); i++) {
        Piece const& piece = pieces[i];
        render::InstancedBrickRenderer::LooseBrick& entry = loose[i];
        // Points into the piece list, so the entries hold only until a piece is added or removed.
        entry.brick = &piece.brick;
        btTransform transform = piece.body ? piece.body->getWorldTransform() : btTransform::getIdentity();
        float matrix[16];
        transform.getOpenGLMatrix(matrix);
        for (int column = 0; column < 4; column++)
            for (int rowIndex = 0; rowIndex < 4; rowIndex++)
                entry.transform[column][rowIndex] = matrix[column * 4 + rowIndex];
        // With a lifetime of 3600 and a fade of 400, age 3400 gives 200 / 400 = 0.5; ages up to
        // 3200 clamp to 1.
        float fade = fadeOver > 0.0f ? std::clamp((lifetimeMs - piece.ageMs) / fadeOver, 0.0f, 1.0f) : 0.0f;
        entry.alpha = static_cast<float>(piece.brick.color.a) / 255.0f * fade;
    }
    return loose;
}

void BrickDebris::render(std::shared_ptr<graphics::ShaderManager> const& shaders,
                         render::InstancedBrickRenderer* renderer) const {
    if (!renderer || pieces.empty())
        return;
    renderer->renderLoose(shaders, looseBricks());
}

} // namespace qvl::tools

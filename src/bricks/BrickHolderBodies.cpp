// The static physics bodies of bricks and the contact callbacks of brick materials.
#include "bricks/BrickHolder.h"

#include <algorithm>

#include <btBulletDynamicsCommon.h>

#include "bricks/BrickBody.h"
#include "bricks/BrickBodyPool.h"
#include "bricks/BrickTypes.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/SimObject.h"

namespace qvl::bricks {

namespace {

// Bullet's own cap on combined friction.
constexpr float maxCombinedFriction = 10.0f;

// The brick behind a body tagged as a brick, or null.
Brick const* brickOf(btCollisionObject const* object) {
    if (!object || object->getUserIndex() != simulation::bodyKindBrick)
        return nullptr;
    return static_cast<Brick const*>(object->getUserPointer());
}

bool hasMaterial(btCollisionObject const* object, unsigned char material) {
    Brick const* brick = brickOf(object);
    return brick && brick->material == material;
}

} // namespace

void BrickHolder::createBody(Brick* brick) {
    if (!world || brick->body)
        return;
    int xExtent = brick->xExtent();
    int zExtent = brick->zExtent();

    std::shared_ptr<btCollisionShape> specialShape;
    if (SpecialBrickType const* type = typeOf(*brick))
        specialShape = type->collisionShape;

    btCollisionShape* shape = specialShape.get();
    btQuaternion rotation = btQuaternion::getIdentity();
    if (specialShape) {
        rotation = btQuaternion(btVector3(0, 1, 0), static_cast<float>(brick->angle) * SIMD_HALF_PI);
    } else {
        // One box per world-aligned size: the extents already follow the angle.
        uint32_t key = static_cast<uint32_t>(xExtent) + static_cast<uint32_t>(brick->height) * 256u +
                       static_cast<uint32_t>(zExtent) * 65536u;
        auto& box = boxShapes[key];
        if (!box)
            box = std::make_unique<btBoxShape>(
                btVector3(xExtent * 0.5f, brick->height * plateHeight * 0.5f, zExtent * 0.5f));
        shape = box.get();
    }

    btRigidBody::btRigidBodyConstructionInfo info(0, nullptr, shape, btVector3(0, 0, 0));
    info.m_friction = 1.0f;
    info.m_restitution = 0.0f;
    info.m_rollingFriction = 0;
    info.m_spinningFriction = 0;
    info.m_linearDamping = 0;
    info.m_angularDamping = 0;
    info.m_linearSleepingThreshold = 0.8f;
    info.m_angularSleepingThreshold = 1.0f;
    info.m_additionalDamping = false;
    glm::vec3 center = brick->center();
    info.m_startWorldTransform = btTransform(rotation, btVector3(center.x, center.y, center.z));

    if (!bodyPool)
        bodyPool = std::make_unique<BrickBodyPool>();
    BrickBody* body = bodyPool->make(info, std::move(specialShape));
    body->setUserIndex(simulation::bodyKindBrick);
    body->setUserPointer(brick);
    brick->body = body;
    setColliding(brick, brick->colliding);
    world->addFixedBody(body);
}

BrickHolder::BulkLoad::BulkLoad(BrickHolder& holder, size_t expectedBricks) : holder(holder) {
    holder.bricks.reserve(holder.bricks.size() + expectedBricks);
    holder.byId.reserve(holder.nextId, expectedBricks);
    if (holder.world)
        holder.world->beginFixedBatch();
}

BrickHolder::BulkLoad::~BulkLoad() {
    if (holder.world)
        holder.world->endFixedBatch();
}

void BrickHolder::destroyBody(Brick* brick) {
    if (!brick->body)
        return;
    // The body went into this store's world and leaves that one, whatever world is current.
    if (world)
        world->removeFixedBody(brick->body);
    bodyPool->destroy(static_cast<BrickBody*>(brick->body));
    brick->body = nullptr;
}

float BrickHolder::combinedFriction(btCollisionObject const* body0, btCollisionObject const* body1) {
    if (hasMaterial(body0, materialSlippery) || hasMaterial(body1, materialSlippery))
        return 0.01f;
    return std::min(body0->getFriction() * body1->getFriction(), maxCombinedFriction);
}

float BrickHolder::combinedRestitution(btCollisionObject const* body0, btCollisionObject const* body1) {
    if (hasMaterial(body0, materialBouncy) || hasMaterial(body1, materialBouncy))
        return 1.0f;
    return body0->getRestitution() * body1->getRestitution();
}

} // namespace qvl::bricks

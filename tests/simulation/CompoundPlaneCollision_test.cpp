// A compound body against a plane: only the children within reach of the plane are paired with
// it, each with its own part index, and the body rests on the plane as one box would.
#include "simulation/CompoundPlaneCollision.h"

#include <cmath>
#include <memory>
#include <set>

#include <BulletCollision/CollisionShapes/btCompoundShape.h>
#include <gtest/gtest.h>

#include "simulation/PhysicsBody.h"
#include "simulation/PhysicsWorld.h"

namespace qvl::simulation {
namespace {

// Eight unit cubes as one 2 × 2 × 2 compound body of mass 8 centred on `place`: part i sits at
// x +0.5 when bit 0 is set (else -0.5), y by bit 1, z by bit 2. `nested`: the cubes are a compound
// without a tree of its own, the only child of the body's compound (as a special brick's shape
// sits in a vehicle's).
struct CubeStack {
    std::shared_ptr<btBoxShape> cube = std::make_shared<btBoxShape>(btVector3(0.5f, 0.5f, 0.5f));
    std::unique_ptr<btCompoundShape> inner;
    std::unique_ptr<PhysicsBody> body;

    explicit CubeStack(btTransform const& place, bool nested = false) {
        auto compound = std::make_shared<btCompoundShape>(true);
        btCompoundShape* cubes = compound.get();
        if (nested) {
            inner = std::make_unique<btCompoundShape>(false);
            cubes = inner.get();
        }
        for (int part = 0; part < 8; part++) {
            btVector3 centre(part & 1 ? 0.5f : -0.5f, part & 2 ? 0.5f : -0.5f, part & 4 ? 0.5f : -0.5f);
            cubes->addChildShape(btTransform(btQuaternion::getIdentity(), centre), cube.get());
        }
        if (nested)
            compound->addChildShape(btTransform::getIdentity(), inner.get());
        btVector3 inertia;
        compound->calculateLocalInertia(8, inertia);
        body = std::make_unique<PhysicsBody>(bodyKindDynamic, compound, 8.0f, inertia,
                                             std::make_unique<btDefaultMotionState>(place));
    }
};

int manifoldsOf(PhysicsWorld const& world, btCollisionObject const* body) {
    int count = 0;
    for (int index = 0; index < world.dispatcher->getNumManifolds(); index++) {
        btPersistentManifold const* manifold = world.dispatcher->getManifoldByIndexInternal(index);
        count += manifold->getBody0() == body || manifold->getBody1() == body;
    }
    return count;
}

// The parts of `body` with a contact point on `plane` nearer than `distance` (below 0: inside).
std::set<int> partsTouching(PhysicsWorld const& world, btCollisionObject const* body, btCollisionObject const* plane,
                            float distance = 0) {
    std::set<int> parts;
    for (int index = 0; index < world.dispatcher->getNumManifolds(); index++) {
        btPersistentManifold const* manifold = world.dispatcher->getManifoldByIndexInternal(index);
        bool const bodyFirst = manifold->getBody0() == body && manifold->getBody1() == plane;
        if (!bodyFirst && !(manifold->getBody0() == plane && manifold->getBody1() == body))
            continue;
        for (int point = 0; point < manifold->getNumContacts(); point++) {
            btManifoldPoint const& contact = manifold->getContactPoint(point);
            if (contact.getDistance() < distance)
                parts.insert(bodyFirst ? contact.m_index0 : contact.m_index1);
        }
    }
    return parts;
}

// Set just into the ground plane (added before the body) or into a wall plane at x = 10 (added
// after it, a plane shape turned and moved by its body), in several poses.
TEST(CompoundPlaneCollision, OnlyThePartsThatReachThePlaneArePairedWithIt) {
    float const root2 = std::sqrt(2.0f);
    btQuaternion const upright = btQuaternion::getIdentity();
    btQuaternion const onSide(btVector3(0, 0, 1), SIMD_HALF_PI); // local x points up
    btQuaternion const onEdge(btVector3(0, 0, 1), SIMD_PI / 4);
    struct Case {
        char const* name;
        btQuaternion rotation;
        btVector3 centre;
        bool wall;
        std::set<int> parts;
        bool nested = false;
    };
    for (Case const& c : {
             Case{"upright", upright, {0, 0.995f, 0}, false, {0, 1, 4, 5}},
             Case{"on its side", onSide, {0, 0.995f, 0}, false, {0, 2, 4, 6}},
             Case{"on an edge", onEdge, {0, root2 - 0.005f, 0}, false, {0, 4}},
             Case{"above the ground", upright, {0, 3, 0}, false, {}},
             Case{"against the wall", upright, {9.005f, 5, 0}, true, {1, 3, 5, 7}},
             Case{"nested on its side", onSide, {0, 0.995f, 0}, false, {0, 2, 4, 6}, true},
         }) {
        SCOPED_TRACE(c.name);
        auto world = std::make_shared<PhysicsWorld>();
        CubeStack stack(btTransform(c.rotation, c.centre), c.nested);
        ASSERT_TRUE(stack.body->addTo(world));
        auto wallShape = std::make_shared<btStaticPlaneShape>(btVector3(0, 1, 0), 0);
        PhysicsBody wall(bodyKindGround, wallShape, 0, btVector3(0, 0, 0),
                         std::make_unique<btDefaultMotionState>(
                             btTransform(btQuaternion(btVector3(0, 0, 1), SIMD_HALF_PI), btVector3(10, 0, 0))));
        if (c.wall) {
            ASSERT_TRUE(wall.addTo(world));
        }
        btRigidBody const* plane = c.wall ? wall.get() : world->groundBody.get();

        world->dynamicsWorld->performDiscreteCollisionDetection();
        EXPECT_EQ(partsTouching(*world, stack.body->get(), plane), c.parts);
        EXPECT_EQ(manifoldsOf(*world, stack.body->get()), static_cast<int>(c.parts.size()));
        stack.body->removeFromWorld();
        wall.removeFromWorld();
    }
}

// Dropped turned, the stack tumbles onto a face and rests there on four parts, its centre one
// unit up; lifted off again, it keeps no pair with the plane.
TEST(CompoundPlaneCollision, ADroppedCompoundSettlesOnAFaceAndLetsGoWhenLifted) {
    auto world = std::make_shared<PhysicsWorld>();
    CubeStack stack(btTransform(btQuaternion(btVector3(1, 0.3f, 0.6f).normalized(), 0.7f), btVector3(0, 3, 0)));
    ASSERT_TRUE(stack.body->addTo(world));
    btRigidBody* body = stack.body->get();
    for (int frame = 0; frame < 300; frame++)
        world->step(1000.0f / 60.0f);
    EXPECT_NEAR(body->getWorldTransform().getOrigin().y(), 1.0f, 0.02f);
    EXPECT_LT(body->getLinearVelocity().length(), 0.1f);
    EXPECT_EQ(partsTouching(*world, body, world->groundBody.get(), 0.01f).size(), 4u);

    body->setWorldTransform(btTransform(body->getWorldTransform().getBasis(), btVector3(0, 20, 0)));
    body->activate(true);
    world->step(1000.0f / 60.0f);
    EXPECT_EQ(manifoldsOf(*world, body), 0);
    stack.body->removeFromWorld();
}

} // namespace
} // namespace qvl::simulation

// Two vehicles, compounds of many brick boxes each: their contacts are kept to a few a direction,
// and they still lie on, tumble onto and push each other as under Bullet's own compound-compound
// algorithm, and come to rest.
#include "simulation/ReducedCompoundCollision.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <BulletCollision/CollisionDispatch/btCompoundCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionShapes/btCompoundShape.h>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <gtest/gtest.h>

#include "simulation/CompoundCompoundCollision.h"
#include "simulation/PhysicsBody.h"
#include "simulation/PhysicsWorld.h"

namespace qvl::simulation {
namespace {

constexpr float slabSubstepMs = 1000.0f / 60.0f;

// A vehicle's body as a brick vehicle builds it: 10 × 10 one-stud bricks a plate high in two
// layers, one box child each, 10 × 0.8 × 10 around its origin. With `specialBricks` two of each
// three bricks of the bottom layer have the shapes of special bricks instead: a convex hull, or a
// compound (without a tree) of two boxes half as high.
struct Slab {
    btBoxShape brick{btVector3(0.5f, 0.2f, 0.5f)};
    btConvexHullShape hull;
    btBoxShape half{btVector3(0.5f, 0.1f, 0.5f)};
    btCompoundShape halves{false};
    std::shared_ptr<btCompoundShape> compound = std::make_shared<btCompoundShape>(true);
    std::unique_ptr<PhysicsBody> body;

    Slab(std::shared_ptr<PhysicsWorld> const& world, btTransform const& place, btVector3 const& velocity,
         bool specialBricks) {
        for (int corner = 0; corner < 8; corner++)
            hull.addPoint(btVector3(corner & 1 ? 0.5f : -0.5f, corner & 2 ? 0.2f : -0.2f, corner & 4 ? 0.5f : -0.5f));
        hull.setMargin(0.01f);
        for (float y : {-0.1f, 0.1f})
            halves.addChildShape(btTransform(btQuaternion::getIdentity(), btVector3(0, y, 0)), &half);
        for (int layer = 0; layer < 2; layer++)
            for (int x = 0; x < 10; x++)
                for (int z = 0; z < 10; z++) {
                    btCollisionShape* shape = &brick;
                    if (specialBricks && layer == 0 && (x + z) % 3 == 1)
                        shape = &hull;
                    else if (specialBricks && layer == 0 && (x + z) % 3 == 2)
                        shape = &halves;
                    compound->addChildShape(
                        btTransform(btQuaternion::getIdentity(), btVector3(x - 4.5f, layer * 0.4f - 0.2f, z - 4.5f)),
                        shape);
                }
        float const mass = 200;
        btVector3 inertia;
        compound->calculateLocalInertia(mass, inertia);
        body = std::make_unique<PhysicsBody>(bodyKindVehicle, compound, mass, inertia,
                                             std::make_unique<btDefaultMotionState>(place));
        body->get()->setFriction(0.9f);
        body->get()->setSleepingThresholds(0.8f, 1.0f);
        body->get()->setLinearVelocity(velocity);
        body->addTo(world);
    }
    ~Slab() { body->removeFromWorld(); }
    btRigidBody* get() const { return body->get(); }
    btVector3 origin() const { return get()->getWorldTransform().getOrigin(); }
};

struct SlabCase {
    char const* name;
    btTransform lower, upper;
    btVector3 upperVelocity;
    bool stacked;               // the upper slab ends on the lower one (else beside it)
    bool specialBricks = false; // the upper slab has special bricks at its bottom
};

// Two slabs in a world of their own, with this project's algorithms or with Bullet's own for
// pairs of compounds.
struct SlabScene {
    std::shared_ptr<PhysicsWorld> world = std::make_shared<PhysicsWorld>();
    std::unique_ptr<Slab> lower, upper;

    SlabScene(SlabCase const& c, bool bulletsOwn) {
        static btCompoundCompoundCollisionAlgorithm::CreateFunc bullet;
        if (bulletsOwn)
            world->dispatcher->registerCollisionCreateFunc(COMPOUND_SHAPE_PROXYTYPE, COMPOUND_SHAPE_PROXYTYPE, &bullet);
        lower = std::make_unique<Slab>(world, c.lower, btVector3(0, 0, 0), false);
        upper = std::make_unique<Slab>(world, c.upper, c.upperVelocity, c.specialBricks);
    }

    btCollisionAlgorithm* pairAlgorithm() const {
        btBroadphasePair* pair = world->broadphase->getOverlappingPairCache()->findPair(
            lower->get()->getBroadphaseHandle(), upper->get()->getBroadphaseHandle());
        return pair ? pair->m_algorithm : nullptr;
    }
    struct Contact {
        btManifoldPoint point;
        bool lowerFirst; // the lower slab is the manifold's body 0
    };
    // The contact points between the two slabs.
    std::vector<Contact> contacts() const {
        std::vector<Contact> found;
        btCollisionDispatcher const& dispatcher = *world->dispatcher;
        for (int index = 0; index < dispatcher.getNumManifolds(); index++) {
            btPersistentManifold const* manifold = dispatcher.getManifoldByIndexInternal(index);
            bool const lowerFirst = manifold->getBody0() == lower->get() && manifold->getBody1() == upper->get();
            bool const upperFirst = manifold->getBody0() == upper->get() && manifold->getBody1() == lower->get();
            for (int point = 0; (lowerFirst || upperFirst) && point < manifold->getNumContacts(); point++)
                found.push_back({manifold->getContactPoint(point), lowerFirst});
        }
        return found;
    }
    bool asleep() const {
        return lower->get()->getActivationState() == ISLAND_SLEEPING &&
               upper->get()->getActivationState() == ISLAND_SLEEPING;
    }
};

// Whether `point` lies in the world box of child `index` of `body`'s compound, grown by 0.1.
bool liesOnChild(btRigidBody const* body, int index, btVector3 const& point) {
    auto const* compound = static_cast<btCompoundShape const*>(body->getCollisionShape());
    if (index < 0 || index >= compound->getNumChildShapes())
        return false;
    btVector3 low, high;
    compound->getChildShape(index)->getAabb(body->getWorldTransform() * compound->getChildTransform(index), low, high);
    btVector3 const reach(0.1f, 0.1f, 0.1f);
    return TestPointAgainstAabb2(low - reach, high + reach, point);
}

// Lying flat on the other turned and offset (on bricks or on special bricks' shapes), tumbling
// onto its edge, and sliding into its side along the ground: with a few points a direction the two
// come to rest where Bullet's own algorithm, with a manifold for every pair of bricks, leaves them,
// never sink into each other, and every point names the two bricks it lies on.
TEST(ReducedCompoundCollision, TwoVehiclesLieTumbleAndPushAsUnderBulletsOwnWithAFewPoints) {
    btTransform const ground(btQuaternion::getIdentity(), btVector3(0, 0.4f, 0));
    for (SlabCase const& c : {
             SlabCase{"lying flat, turned", ground,
                      btTransform(btQuaternion(btVector3(0, 1, 0), 0.4f), btVector3(1.5f, 1.35f, 0.7f)),
                      btVector3(0, 0, 0), true},
             SlabCase{"lying flat on special bricks", ground,
                      btTransform(btQuaternion(btVector3(0, 1, 0), 0.4f), btVector3(1.5f, 1.35f, 0.7f)),
                      btVector3(0, 0, 0), true, true},
             SlabCase{"tumbling onto the edge", ground,
                      btTransform(btQuaternion(btVector3(1, 0, 0.3f).normalized(), 0.5f), btVector3(-2, 4, 1)),
                      btVector3(0, -2, 0), true},
             SlabCase{"sliding into the side", ground,
                      btTransform(btQuaternion::getIdentity(), btVector3(-10.3f, 0.4f, 0.5f)), btVector3(10, 0, 0),
                      false},
         }) {
        SCOPED_TRACE(c.name);
        SlabScene ours(c, false);
        SlabScene bullets(c, true);
        size_t mostPoints = 0;
        float ourDeepest = 0, bulletsDeepest = 0;
        bool touched = false;
        int tick = 0;
        for (; tick < 8 * 60 && !(ours.asleep() && tick >= 3 * 60); tick++) {
            ours.world->step(slabSubstepMs);
            bullets.world->step(slabSubstepMs);
            std::vector<SlabScene::Contact> const contacts = ours.contacts();
            mostPoints = std::max(mostPoints, contacts.size());
            for (SlabScene::Contact const& contact : contacts) {
                touched = true;
                ourDeepest = std::min(ourDeepest, contact.point.getDistance());
            }
            for (SlabScene::Contact const& contact : bullets.contacts())
                bulletsDeepest = std::min(bulletsDeepest, contact.point.getDistance());
            if (!c.stacked) {
                ASSERT_LT(ours.upper->origin().x(), ours.lower->origin().x() - 9.8f) << "tick " << tick;
            }
        }
        EXPECT_TRUE(touched);
        EXPECT_TRUE(ours.asleep()) << "still moving after " << tick << " ticks";
        EXPECT_LE(mostPoints, 4u * ReducedCompoundCollision::directions);
        auto const* algorithm = dynamic_cast<CompoundCompoundCollision const*>(ours.pairAlgorithm());
        ASSERT_NE(algorithm, nullptr);
        EXPECT_TRUE(algorithm->reducesContacts());

        // Bullet's own is given as long to settle; both come to rest in the same places, and
        // ours sank no deeper on the way.
        for (int more = 0; more < 8 * 60 && !bullets.asleep(); more++)
            bullets.world->step(slabSubstepMs);
        EXPECT_LT(ours.upper->origin().distance(bullets.upper->origin()), 0.1f);
        EXPECT_LT(ours.lower->origin().distance(bullets.lower->origin()), 0.1f);
        EXPECT_GT(ourDeepest, bulletsDeepest - 0.05f);
        if (c.stacked) {
            EXPECT_NEAR(ours.upper->origin().y(), 1.2f, 0.02f) << "the upper slab lies on the lower one";
            EXPECT_GE(ours.contacts().size(), 3u) << "a resting patch needs three points";
        } else {
            EXPECT_GT(ours.lower->origin().x(), 0.05f) << "the hit pushed the other slab";
        }

        // Each point lies on the two bricks it names, on whichever side each body is.
        for (SlabScene::Contact const& contact : ours.contacts()) {
            btRigidBody const* first = contact.lowerFirst ? ours.lower->get() : ours.upper->get();
            btRigidBody const* second = contact.lowerFirst ? ours.upper->get() : ours.lower->get();
            EXPECT_TRUE(liesOnChild(first, contact.point.m_index0, contact.point.getPositionWorldOnA()));
            EXPECT_TRUE(liesOnChild(second, contact.point.m_index1, contact.point.getPositionWorldOnB()));
        }
    }
}

} // namespace
} // namespace qvl::simulation

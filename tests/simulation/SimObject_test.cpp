/*
 * Checks the registry that creates, numbers, finds and destroys simulation objects, and the
 * defaults those objects inherit. A small test class writes its creation, destruction request and
 * death into one shared list, so a test can compare the order of events as well as the end state.
 * Destroying an object through the registry has to end the references that keep it alive, which
 * weak pointers confirm. The last test adds a physics body, which leads back to its object and
 * must let go of it on destruction.
 */
#include "simulation/SimObject.h"

#include <gtest/gtest.h>

#include "SimulationTestSupport.h"
#include "bricks/CapturingNetwork.h"
#include "network/ServerReplication.h"
#include "simulation/ObjHolder.h"
#include "simulation/PhysicsBody.h"
#include "simulation/PhysicsWorld.h"

namespace qvl::simulation {
namespace {

// What happened to the test objects, in order.
std::vector<std::string> events;

class Probe : public SimObject {
public:
    explicit Probe(std::string name) : name(std::move(name)) {}
    ~Probe() override { events.push_back("died " + name); }

    void requestDestruction() override {
        events.push_back("requestDestruction " + name);
        // The body holds its owner and the owner holds the body, so the pair would outlive the
        // registry's reference if the body stayed.
        body.reset();
    }
    void onCreation() override {
        // The suffix shows that the id and self are already set when this hook runs.
        events.push_back("onCreation " + name + " id " + std::to_string(id) + (self.get() == this ? " self" : ""));
    }
    unsigned getCreationPacketBytes() const override { return 0; }
    unsigned getUpdatePacketBytes() const override { return 0; }
    void addToCreationPacket(unsigned char*) const override {}
    void addToUpdatePacket(unsigned char*) override {}

    std::string name;
    std::unique_ptr<PhysicsBody> body;
};

class SimObjectTest : public ::testing::Test {
protected:
    void SetUp() override { events.clear(); }
    // Locals of a test body die before this runs, so the death lines they add are cleared too.
    void TearDown() override { events.clear(); }
};

TEST_F(SimObjectTest, RegistryKeepsAnUnheldObjectAliveUntilItDestroysIt) {
    // Declared before the registry, so it outlives the replication that refers to it.
    qvl::test::CapturingServer server;
    simulation::ObjHolder<Probe> registry(SimObjectType::dynamic, std::make_unique<network::ServerReplication>(server));
    std::weak_ptr<Probe> watch;
    {
        auto probe = registry.create("a");
        watch = probe;
    }
    EXPECT_FALSE(watch.expired()); // held by self and the registry
    EXPECT_EQ(events, std::vector<std::string>({"onCreation a id 0 self"}));
    ASSERT_EQ(registry.pendingCreations.size(), 1u);

    // Only the weak pointer was left here, so locking it proves the object survived without an
    // outside holder.
    auto probe = watch.lock();
    EXPECT_TRUE(registry.destroy(probe));
    EXPECT_EQ(probe, nullptr); // the caller's pointer is emptied
    // Not announced yet: the pass still announces it and then its removal, but from a record
    // taken as it went, so nothing keeps the object alive.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(events, std::vector<std::string>({"onCreation a id 0 self", "requestDestruction a", "died a"}));
    ASSERT_EQ(registry.pendingCreations.size(), 1u);
    // The queued record still gives id 0 although the object is gone.
    EXPECT_EQ(registry.pendingCreations[0]->getID(), 0u);
    EXPECT_EQ(registry.pendingDeletions, std::vector<uint32_t>({0}));

    // An object the registry does not hold is left alone.
    auto stranger = std::make_shared<Probe>("stranger");
    test::CapturedErrors errors;
    EXPECT_FALSE(registry.destroy(stranger));
    EXPECT_EQ(errors.lines, std::vector<std::string>({"Pointer not found in objHolder"}));
}

TEST_F(SimObjectTest, IdsCountUpPerKindAndAreNotReused) {
    qvl::test::CapturingServer server;
    simulation::ObjHolder<Probe> lights(SimObjectType::light, std::make_unique<network::ServerReplication>(server));
    simulation::ObjHolder<Probe> ropes(SimObjectType::rope, nullptr);
    auto first = lights.create("l0");
    auto second = lights.create("l1");
    lights.destroy(first);
    // The first light, id 0, is already destroyed, yet this one gets 2: the counter moves on and
    // does not fill gaps.
    auto third = lights.create("l2");
    auto rope = ropes.create("r0");
    EXPECT_EQ(second->getID(), 1u);
    EXPECT_EQ(third->getID(), 2u);
    EXPECT_EQ(rope->getID(), 0u);                // another kind counts on its own
    EXPECT_TRUE(ropes.pendingCreations.empty()); // the client queues nothing
    EXPECT_EQ(lights.find(2), third);
    EXPECT_EQ(lights.find(0), nullptr);

    // An id given from outside moves the counter past it: after 41 the next rope is 42, although
    // only id 0 had been handed out before.
    auto fromServer = ropes.createWithID(41, "r41");
    EXPECT_EQ(fromServer->getID(), 41u);
    EXPECT_EQ(ropes.create("r42")->getID(), 42u);
}

TEST_F(SimObjectTest, BaseOperations) {
    // Made without a registry, so the checks here cover only what works without one.
    Probe probe("p");
    EXPECT_EQ(probe.getLuaMetatable(), nullptr);
    glm::vec3 position(1, 2, 3);
    // False means no position, and the argument must stay as the caller set it.
    EXPECT_FALSE(probe.getNetRelevancePosition(position));
    EXPECT_EQ(position, glm::vec3(1, 2, 3));
    EXPECT_FALSE(probe.lastUpdateAnchorsLaterOnes());
    unsigned char record[2] = {10, 20};
    probe.scaleUpdateInterval(record, 4);
    EXPECT_EQ(record[0], 10);

    EXPECT_FALSE(probe.requiresNetUpdate());
    probe.updateRequested = true;
    EXPECT_TRUE(probe.requiresNetUpdate());
    EXPECT_TRUE(probe.updatePending);
}

TEST_F(SimObjectTest, BodiesLeadBackToTheirObjectByKind) {
    auto world = std::make_shared<PhysicsWorld>();
    simulation::ObjHolder<Probe> registry(SimObjectType::dynamic, nullptr);
    auto probe = registry.create("b");
    probe->body = std::make_unique<PhysicsBody>(bodyKindDynamic, std::make_shared<btSphereShape>(1.0f), 1,
                                                btVector3(1, 1, 1), nullptr);
    // Closes the cycle between object and body that requestDestruction has to break.
    probe->body->setOwner(probe->self);
    ASSERT_TRUE(probe->body->addTo(world));

    btRigidBody const* body = probe->body->get();
    EXPECT_EQ(PhysicsBody::ownerOf(body, bodyKindDynamic), probe);
    EXPECT_EQ(PhysicsBody::ownerOf(body, bodyKindStatic), nullptr); // wrong tag: not interpreted
    EXPECT_EQ(PhysicsBody::ownerOf(world->groundBody.get(), bodyKindGround), nullptr);

    // Destruction takes the body out of its world and breaks the body's hold on the object.
    std::weak_ptr<Probe> watch = probe;
    // Counted while the body is still in the world, so the ground plane needs no special treatment
    // below.
    int count = world->dynamicsWorld->getNumCollisionObjects();
    registry.destroy(probe);
    probe.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(world->dynamicsWorld->getNumCollisionObjects(), count - 1);
}

} // namespace
} // namespace qvl::simulation

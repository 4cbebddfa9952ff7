#include "simulation/ObjHolder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bricks/CapturingNetwork.h"
#include "network/ServerReplication.h"
#include "support/LogCapture.h"

namespace qvl::simulation {
namespace {

// The least replicated object: it records how the registry treated it.
class Marker : public simulation::SimObject {
public:
    explicit Marker(std::vector<std::string>* events = nullptr) : events(events) {}
    void requestDestruction() override {
        if (events)
            events->push_back("requestDestruction " + std::to_string(id));
    }
    void onCreation() override {
        if (events)
            events->push_back("onCreation " + std::to_string(id) + (self.get() == this ? " listed" : ""));
    }
    unsigned getCreationPacketBytes() const override { return 0; }
    unsigned getUpdatePacketBytes() const override { return 0; }
    void addToCreationPacket(unsigned char*) const override {}
    void addToUpdatePacket(unsigned char*) override {}

    std::vector<std::string>* events;
};

// For every id, the first listed object with it, from one walk over the list.
std::vector<std::shared_ptr<Marker>> scan(ObjHolder<Marker> const& holder) {
    std::vector<std::shared_ptr<Marker>> first(holder.nextId);
    for (auto const& object : holder.objects)
        if (!first[object->getID()])
            first[object->getID()] = object;
    return first;
}

TEST(ObjHolder, IdsLifecycleAndDestroy) {
    qvl::test::CapturingServer server;
    ObjHolder<Marker> holder(simulation::SimObjectType::light, std::make_unique<network::ServerReplication>(server));
    std::vector<std::string> events;
    auto first = holder.create(&events);
    auto second = holder.create(&events);
    EXPECT_EQ(first->getID(), 0u);
    EXPECT_EQ(second->getID(), 1u);
    EXPECT_EQ(events, (std::vector<std::string>{"onCreation 0 listed", "onCreation 1 listed"}));
    EXPECT_EQ(holder.pendingCreations.size(), 2u);
    holder.pendingCreations.clear(); // as a replication pass announces them

    std::shared_ptr<Marker> kept = first;
    EXPECT_TRUE(holder.destroy(first));
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(holder.find(0), nullptr); // even while someone still holds it
    EXPECT_EQ(kept->self, nullptr);
    EXPECT_EQ(holder.pendingDeletions, std::vector<uint32_t>{0});
    EXPECT_EQ(holder.create()->getID(), 2u); // ids are never reused
    EXPECT_EQ(holder.find(1), second);

    qvl::test::LogCapture log;
    EXPECT_FALSE(holder.destroy(kept)); // a second destroy
    std::shared_ptr<Marker> none;
    EXPECT_FALSE(holder.destroy(none));
    EXPECT_EQ(log.count("Pointer not found in objHolder"), 2);
    EXPECT_EQ(kept->getID(), 0u);
    EXPECT_EQ(holder.pendingDeletions, std::vector<uint32_t>{0}); // queued once
    EXPECT_EQ(events.back(), "requestDestruction 0");

    holder.clear();
    EXPECT_TRUE(holder.objects.empty());
    EXPECT_TRUE(holder.pendingCreations.empty());
    EXPECT_TRUE(holder.pendingDeletions.empty());
    EXPECT_EQ(holder.find(1), nullptr);
}

TEST(ObjHolder, ClientRegistriesTakeTheServersIds) {
    ObjHolder<Marker> holder(simulation::SimObjectType::rope, nullptr);
    holder.clientSetNextId(41);
    auto adopted = std::make_shared<Marker>();
    holder.adopt(adopted);
    EXPECT_EQ(adopted->getID(), 41u);
    EXPECT_EQ(holder.createWithID(7)->getID(), 7u);
    EXPECT_EQ(holder.create()->getID(), 8u);
    EXPECT_TRUE(holder.pendingCreations.empty()); // a client queues nothing
    EXPECT_EQ(holder.find(41), adopted);

    // The same id sent twice: the first listed one is found, the other once it is gone.
    auto twin = holder.createWithID(7);
    auto original = holder.find(7);
    EXPECT_NE(original, twin);
    holder.destroyByID(7);
    EXPECT_EQ(holder.find(7), twin);
    EXPECT_EQ(holder.hiddenDuplicates(), 0u);

    // Destroying the hidden one of a pair leaves nothing hidden either.
    auto first = holder.createWithID(20);
    auto hidden = holder.createWithID(20);
    EXPECT_EQ(holder.hiddenDuplicates(), 1u);
    EXPECT_TRUE(holder.destroy(hidden));
    EXPECT_EQ(holder.find(20), first);
    EXPECT_EQ(holder.hiddenDuplicates(), 0u);

    qvl::test::LogCapture log;
    qvl::test::CapturingServer server;
    ObjHolder<Marker> onServer(simulation::SimObjectType::rope, std::make_unique<network::ServerReplication>(server));
    onServer.clientSetNextId(3);
    EXPECT_TRUE(log.has("clientSetNextId should only be called from the client!"));
    ObjHolder<Marker> invalid(simulation::SimObjectType::invalid, nullptr);
    EXPECT_TRUE(log.has("ObjHolder::ObjHolder object type invalid"));
}

// The index answers exactly what a scan of the list answers, through many creations and
// random destroys (ids from both the live range and the destroyed one).
TEST(ObjHolder, FindThroughTheIndexEqualsAScan) {
    ObjHolder<Marker> holder(simulation::SimObjectType::dynamic, nullptr);
    std::mt19937 random(18);
    for (int step = 0; step < 100000; step++) {
        holder.create();
        if (random() % 3 == 0 && !holder.objects.empty()) {
            auto victim = holder.objects[random() % holder.objects.size()];
            holder.destroy(victim);
        }
    }
    auto expected = scan(holder);
    for (uint32_t id = 0; id < holder.nextId + 10; id++)
        ASSERT_EQ(holder.find(id), id < expected.size() ? expected[id] : nullptr) << id;
}

} // namespace
} // namespace qvl::simulation

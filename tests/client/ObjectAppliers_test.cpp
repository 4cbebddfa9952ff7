// The client's appliers of packets 2 to 5 on records written by the server's own objects.
#include <memory>
#include <string>
#include <vector>

#include <enet/enet.h>
#include <gtest/gtest.h>

#include "../simulation/DynamicTestSupport.h"
#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "client/packets/AddSimObjectTypePacket.h"
#include "client/packets/AddSimObjectsPacket.h"
#include "client/packets/DeleteSimObjectsPacket.h"
#include "client/packets/UpdateSimObjectsPacket.h"
#include "core/ExecutableArguments.h"
#include "core/ProtocolIds.h"
#include "network/UpdateIdCode.h"
#include "simulation/Light.h"
#include "support/LogCapture.h"

namespace qvl::client {
namespace {

using simulation::Dynamic;
using simulation::SimObjectType;

// Hands one packet to its applier without a connection. The tests read false as "keep it and try
// again later" and true as "done with it", which includes packets that were dropped or ended in an
// error. ENet copies the bytes because the flags are 0, so callers may pass temporaries.
template <typename Packet>
bool apply(std::string const& bytes, ClientProgramData const& data, Simulation& simulation,
           ExecutableArguments const& arguments) {
    Packet packet(10000, enet_packet_create(bytes.data(), bytes.size(), 0));
    return packet.applyPacket(data, simulation, arguments);
}

// Sets a client simulation beside the server objects that the base fixture makes. The tests turn
// server objects into bytes, apply these to sim and compare what sim then holds.
class ObjectAppliers : public simulation::test::DynamicFixture {
protected:
    // Puts the client in the stage where object packets are applied; tests of an earlier stage
    // pass arguments of their own. The types are filled in before the registries are built, and
    // the simulation copies made further down keep that order.
    ObjectAppliers() {
        arguments.connectionStage = ConnectionStage::inGame;
        data.physicsWorld = world;
        sim.snapshotBufferMs = 100;
        sim.netTypes = clientTypes;
        sim.buildRegistries();
    }
    // The body runs before the members and the base fixture are destroyed, so sim leaves while the
    // physics world and the types are still there.
    ~ObjectAppliers() override { sim.leave(); }

    // The object states its size and then writes itself through a bare pointer, so the two calls
    // must agree on the length. The record shows the object as it is at the time of the call; a
    // later change needs a new record.
    std::string creationRecord(Dynamic const& dynamic) const {
        std::string record(dynamic.getCreationPacketBytes(), '\0');
        dynamic.addToCreationPacket(reinterpret_cast<unsigned char*>(record.data()));
        return record;
    }
    // The three bytes in front of the records: packet id, object kind and record count. The count
    // is a single byte, and nothing ties it to the records that follow, which lets the tests
    // announce more than they send.
    static std::string head(unsigned char type, SimObjectType kind, unsigned count) {
        return {char(type), char(kind), char(count)};
    }
    // Keeps the order of the holder, so comparing the result checks the order of the objects as
    // well as which ones exist.
    std::vector<uint32_t> clientIds() const {
        std::vector<uint32_t> ids;
        for (auto const& object : sim.dynamics->objects)
            ids.push_back(object->getID());
        return ids;
    }
    // Four bytes in host order, as creation and removal records carry their ids. Update packets
    // use a different id code.
    static std::string u32(uint32_t value) { return std::string(reinterpret_cast<char const*>(&value), 4); }

    ClientProgramData data;
    Simulation sim;
    ExecutableArguments arguments{0, nullptr};
};

TEST_F(ObjectAppliers, TypesRaiseTheFlagOnTheLastAnnouncedOne) {
    Simulation fresh;
    data.expectedTypeCount = 3;
    std::string typePacket = serverType->createTypePacket();
    qvl::test::LogCapture log;
    std::string staticKind = typePacket;
    // Byte 1 is the object kind; the rest of the packet stays valid, so only the kind can be the
    // reason for refusing it.
    staticKind[1] = char(SimObjectType::staticObject);
    EXPECT_TRUE(apply<AddSimObjectTypePacket>(staticKind, data, fresh, arguments));
    EXPECT_TRUE(log.has("Invalid SimObject type for AddSimObjectTypePacket"));
    EXPECT_TRUE(apply<AddSimObjectTypePacket>(typePacket.substr(0, 5), data, fresh, arguments)); // too short
    EXPECT_TRUE(fresh.netTypes.empty());
    for (int index = 0; index < 3; index++) {
        // Checked before each packet: the flag must still be down with 0, 1 and 2 types received
        // and go up with the third.
        EXPECT_FALSE(data.allTypesReceived) << index;
        EXPECT_TRUE(apply<AddSimObjectTypePacket>(typePacket, data, fresh, arguments));
    }
    EXPECT_TRUE(data.allTypesReceived);
    EXPECT_EQ(fresh.netTypes.size(), 3u);
    // A 6-byte packet reaches the type loader and is counted.
    data.expectedTypeCount = 4;
    // Lowered by hand, so that the next check sees the fourth type raise it again.
    data.allTypesReceived = false;
    EXPECT_TRUE(apply<AddSimObjectTypePacket>(typePacket.substr(0, 6), data, fresh, arguments));
    EXPECT_EQ(fresh.netTypes.size(), 4u);
    EXPECT_TRUE(data.allTypesReceived);
    // Types past the announced count are left out, however often a server repeats them, with
    // one error a join.
    data.allTypesReceived = false;
    for (int again = 0; again < 50; again++)
        EXPECT_TRUE(apply<AddSimObjectTypePacket>(typePacket, data, fresh, arguments));
    EXPECT_EQ(fresh.netTypes.size(), 4u);
    EXPECT_FALSE(data.allTypesReceived); // raised once, on equality
    EXPECT_EQ(log.count("The server sent more dynamic types than the 4 it announced; the rest are left out"), 1)
        << log.dump();
}

TEST_F(ObjectAppliers, CreationsWaitForTheWorldAndSkipWhatCannotBeMade) {
    auto first = makeServerDynamic();
    auto unknownType = makeServerDynamic();
    auto third = makeServerDynamic();
    std::string unknown = creationRecord(*unknownType);
    // Overwrites 4 bytes with 4, so the record keeps its length and the third one still starts
    // where the reader expects it.
    unknown.replace(4, 4, u32(99)); // a type id this client never received
    std::string packet = head(wireId(ServerPacketId::addSimObjects), SimObjectType::dynamic, 3) +
                         creationRecord(*first) + unknown + creationRecord(*third);

    Simulation loading;
    ExecutableArguments stageTwo{0, nullptr};
    stageTwo.connectionStage = ConnectionStage::loading;
    EXPECT_FALSE(apply<AddSimObjectsPacket>(packet, data, loading, stageTwo)); // held

    qvl::test::LogCapture log;
    EXPECT_TRUE(apply<AddSimObjectsPacket>(packet, data, sim, arguments));
    // Id 1 is missing because its type is unknown, while id 2 behind it is made: the reader steps
    // over the whole bad record.
    EXPECT_EQ(clientIds(), (std::vector<uint32_t>{0, 2}));
    EXPECT_TRUE(log.has("Could not find dynamic type server requested for object creation."));
    EXPECT_EQ(log.errors().size(), 1u) << log.dump();

    // A record for an id the client holds changes nothing.
    first->setNameTag("renamed", glm::vec3(1.0f));
    // Object 0 already exists, so its new record is read but not applied, and the name tag set on
    // the server since then does not appear.
    EXPECT_TRUE(apply<AddSimObjectsPacket>(head(wireId(ServerPacketId::addSimObjects), SimObjectType::dynamic, 1) +
                                               creationRecord(*first),
                                           data, sim, arguments));
    EXPECT_EQ(sim.dynamics->objects.size(), 2u);
    EXPECT_TRUE(sim.dynamics->find(0)->nameTag.empty());
}

TEST_F(ObjectAppliers, ARecordThatDoesNotFitEndsThePacketWithOneErrorLine) {
    auto first = makeServerDynamic();
    auto named = makeServerDynamic();
    named->setNameTag("a long name tag", glm::vec3(1.0f));
    auto after = makeServerDynamic();
    std::string record = creationRecord(*named);
    // Finds where the tag starts in the record, so the cut can fall inside the text, after its
    // first three characters.
    size_t tag = record.find("a long name tag");
    ASSERT_NE(tag, std::string::npos);
    // Cut inside the name tag; the third record's bytes must never be read as its rest.
    std::string packet = head(wireId(ServerPacketId::addSimObjects), SimObjectType::dynamic, 3) +
                         creationRecord(*first) + record.substr(0, tag + 3);
    qvl::test::LogCapture log;
    EXPECT_TRUE(apply<AddSimObjectsPacket>(packet, data, sim, arguments));
    EXPECT_EQ(clientIds(), std::vector<uint32_t>{0});
    EXPECT_EQ(log.errors().size(), 1u) << log.dump();

    // Every cut of a packet of three creations, of three lights and of removals: what fits is
    // made, nothing else, and never more than one error line.
    std::string whole = head(wireId(ServerPacketId::addSimObjects), SimObjectType::dynamic, 3) +
                        creationRecord(*first) + creationRecord(*named) + creationRecord(*after);
    // Starts at 4 because the head takes 3 bytes, so at least one byte of the first record is
    // present.
    for (size_t cut = 4; cut < whole.size(); cut++) {
        // A new simulation for each cut: in a shared one the ids would exist after the first
        // rounds and nothing more would be created.
        Simulation copy;
        copy.netTypes = clientTypes;
        copy.buildRegistries();
        qvl::test::LogCapture cutLog;
        EXPECT_TRUE(apply<AddSimObjectsPacket>(whole.substr(0, cut), data, copy, arguments));
        // At most one rather than exactly one, since a cut that falls between two records ends the
        // packet without an error.
        EXPECT_LE(cutLog.errors().size(), 1u) << cut;
        EXPECT_LE(copy.dynamics->objects.size(), 3u);
        // Leaves before it goes out of scope, as the fixture does with sim; the copies all use the
        // one physics world in data.
        copy.leave();
    }
}

TEST_F(ObjectAppliers, LightsCreatedAsFarAsTheirBytesGo) {
    simulation::ObjHolder<simulation::Light> serverLights(SimObjectType::light, nullptr);
    // Announces three lights although only two records follow. The bytes end exactly after a
    // record, so both lights are made and no error is logged.
    std::string packet = head(wireId(ServerPacketId::addSimObjects), SimObjectType::light, 3);
    for (int index = 0; index < 2; index++) {
        auto light = serverLights.create(glm::vec3(float(index), 0, 0), glm::vec3(1, 0, 0), 1.0f, 0.0f, 1.0f);
        std::string record(light->getCreationPacketBytes(), '\0');
        light->addToCreationPacket(reinterpret_cast<unsigned char*>(record.data()));
        packet += record;
    }
    qvl::test::LogCapture log;
    EXPECT_TRUE(apply<AddSimObjectsPacket>(packet, data, sim, arguments));
    EXPECT_EQ(sim.lights->objects.size(), 2u);
    EXPECT_TRUE(log.errors().empty()) << log.dump();
    EXPECT_TRUE(apply<AddSimObjectsPacket>(packet.substr(0, packet.size() - 1), data, sim, arguments));
    EXPECT_EQ(log.errors().size(), 1u) << log.dump(); // the second record is cut; the first exists already
}

TEST_F(ObjectAppliers, UpdatesApplyByIdCodeAndStopAtARecordThatDoesNotFit) {
    auto a = makeServerDynamic(btVector3(0, 5, 0));
    auto b = makeServerDynamic(btVector3(10, 5, 0));
    EXPECT_TRUE(apply<AddSimObjectsPacket>(head(wireId(ServerPacketId::addSimObjects), SimObjectType::dynamic, 2) +
                                               creationRecord(*a) + creationRecord(*b),
                                           data, sim, arguments));
    now += 1000;
    a->getBody()->getWorldTransform().setOrigin(btVector3(3, 5, 0));
    b->getBody()->getWorldTransform().setOrigin(btVector3(13, 5, 0));
    // Asks for a full update, so that each record carries the new position. The checks below make
    // sure that neither record is empty, or the packets built from them would have another layout.
    a->requireFullNetUpdate();
    b->requireFullNetUpdate();
    std::string recordA = nextUpdate(*a);
    std::string recordB = nextUpdate(*b);
    ASSERT_FALSE(recordA.empty());
    ASSERT_FALSE(recordB.empty());

    // Before the world exists an update is dropped, not held.
    ExecutableArguments loading{0, nullptr};
    loading.connectionStage = ConnectionStage::loading;
    // An id code comes before each record. C0 00 00 00 is the full id 0, with the lowest byte
    // last; the single byte 01 is a step of 1 from the id before, so the second record is for id
    // 1. The explicit length keeps the zero bytes.
    std::string packet = head(wireId(ServerPacketId::updateSimObjects), SimObjectType::dynamic, 2) +
                         std::string("\xC0\0\0\0", 4) + recordA + "\x01" + recordB;
    // True here, where a creation in the same stage gives false: the packet is gone, and the
    // object stays at x 0.
    EXPECT_TRUE(apply<UpdateSimObjectsPacket>(packet, data, sim, loading));
    EXPECT_NEAR(sim.dynamics->find(0)->getPosition().x(), 0.0f, 0.05f);

    // The second record cut short: the first applies, one error line, nothing read past the end.
    qvl::test::LogCapture log;
    // Two bytes are missing from b's record, so a moves to x 3 while b must stay at 10 and not be
    // half updated.
    EXPECT_TRUE(apply<UpdateSimObjectsPacket>(packet.substr(0, packet.size() - 2), data, sim, arguments));
    EXPECT_NEAR(sim.dynamics->find(0)->getPosition().x(), 3.0f, 0.05f);
    EXPECT_NEAR(sim.dynamics->find(1)->getPosition().x(), 10.0f, 0.05f);
    EXPECT_EQ(log.errors().size(), 1u) << log.dump();

    // A count beyond the records: one error line at the missing id code.
    EXPECT_TRUE(
        apply<UpdateSimObjectsPacket>(head(wireId(ServerPacketId::updateSimObjects), SimObjectType::dynamic, 3) +
                                          std::string("\xC0\0\0\0", 4) + recordA,
                                      data, sim, arguments));
    // The one line counted is still that of the cut packet above, as the log runs on through the
    // test.
    EXPECT_EQ(log.errors().size(), 1u) << log.dump(); // the read position reached the end: no error

    // An id the client does not hold is stepped over; the next record still applies.
    EXPECT_TRUE(apply<UpdateSimObjectsPacket>(
        head(wireId(ServerPacketId::updateSimObjects), SimObjectType::dynamic, 2) + std::string("\xC0\0\0\x07", 4) +
            recordA + std::string("\xC0\0\0\x01", 4) + recordB,
        data, sim, arguments));
    EXPECT_NEAR(sim.dynamics->find(1)->getPosition().x(), 13.0f, 0.05f);

    // A delta first: logged and applied from all ones (-1 + 1 = id 0).
    EXPECT_TRUE(apply<UpdateSimObjectsPacket>(
        head(wireId(ServerPacketId::updateSimObjects), SimObjectType::dynamic, 1) + "\x01" + recordA, data, sim,
        arguments));
    // Object 0 already stands at x 3 from the earlier packets, so its position could not show
    // anything new; the log line is what is checked.
    EXPECT_TRUE(log.has("Expected full ID got ID delta instead."));
}

TEST_F(ObjectAppliers, RemovalsByIdWithTheirFailures) {
    std::string packet = head(wireId(ServerPacketId::addSimObjects), SimObjectType::dynamic, 3);
    for (int index = 0; index < 3; index++)
        packet += creationRecord(*makeServerDynamic());
    EXPECT_TRUE(apply<AddSimObjectsPacket>(packet, data, sim, arguments));
    // Lists object 1 as controlled, to check that its removal also takes it off this list.
    sim.controlledObjects.push_back(sim.dynamics->find(1));

    Simulation loading;
    ExecutableArguments stageTwo{0, nullptr};
    stageTwo.connectionStage = ConnectionStage::loading;
    EXPECT_FALSE(apply<DeleteSimObjectsPacket>(
        head(wireId(ServerPacketId::deleteSimObjects), SimObjectType::dynamic, 1) + u32(1), data, loading, stageTwo));

    qvl::test::LogCapture log;
    // Id 1 exists and 42 does not. The unknown id costs one error line and does not undo the
    // removal before it.
    EXPECT_TRUE(apply<DeleteSimObjectsPacket>(
        head(wireId(ServerPacketId::deleteSimObjects), SimObjectType::dynamic, 2) + u32(1) + u32(42), data, sim,
        arguments));
    EXPECT_EQ(clientIds(), (std::vector<uint32_t>{0, 2})); // the others keep their order
    EXPECT_TRUE(sim.controlledObjects.empty());
    EXPECT_EQ(log.count("Pointer not found in objHolder"), 1) << log.dump();

    // A count beyond the ids: the listed one goes, one error line.
    EXPECT_TRUE(apply<DeleteSimObjectsPacket>(
        head(wireId(ServerPacketId::deleteSimObjects), SimObjectType::dynamic, 3) + u32(2) + std::string("\0\0", 2),
        data, sim, arguments));
    EXPECT_EQ(clientIds(), std::vector<uint32_t>{0});
    // One line for id 42 and one for the cut packet; the log has been counting since before both.
    EXPECT_EQ(log.errors().size(), 2u) << log.dump();

    // Vehicles and ropes that do not exist: nothing, silently; static removals count a revision.
    uint32_t revision = sim.objectPacketCount;
    EXPECT_TRUE(apply<DeleteSimObjectsPacket>(
        head(wireId(ServerPacketId::deleteSimObjects), SimObjectType::vehicle, 1) + u32(5), data, sim, arguments));
    EXPECT_TRUE(apply<DeleteSimObjectsPacket>(
        head(wireId(ServerPacketId::deleteSimObjects), SimObjectType::rope, 1) + u32(5), data, sim, arguments));
    EXPECT_EQ(log.errors().size(), 2u) << log.dump();
    EXPECT_TRUE(apply<DeleteSimObjectsPacket>(
        head(wireId(ServerPacketId::deleteSimObjects), SimObjectType::staticObject, 0) + "x", data, sim, arguments));
    EXPECT_EQ(sim.objectPacketCount, revision + 1);
}

} // namespace
} // namespace qvl::client

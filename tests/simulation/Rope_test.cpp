/*
 * Tests ropes from their network records to the constraint they put in the physics world. A rope's
 * two ends are tied to a point, a brick or a dynamic, its state is written as bytes and read into
 * a client copy, and updatePhysics then builds or drops the constraint to match the ends. Setting
 * an end does not by itself touch the world, so the tests call updatePhysics after changes and
 * before stepping. Server and client ropes live in separate holders but share one world, which
 * lets a rope and its copy have the same id.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "DynamicTestSupport.h"
#include "core/ByteReader.h"
#include "simulation/Rope.h"
#include "simulation/RopeConstraint.h"
#include "support/LogCapture.h"

namespace qvl::simulation {
namespace {

std::string ropeHex(std::string const& bytes) {
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

std::string ropeUnhex(std::string const& text) {
    std::string out;
    // Takes whole pairs only; a last single digit is ignored.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// Writing a record also uses up one of the rope's pending updates, so calling this changes what
// requiresNetUpdate returns later.
std::string updateRecord(Rope& rope) {
    std::string record(rope.getUpdatePacketBytes(), '\0');
    rope.addToUpdatePacket(reinterpret_cast<unsigned char*>(record.data()));
    return record;
}

// End 0 at the point (1, 2, 3); end 1 on brick 5 at (0, -1, 0.5); neither drawn on anything;
// length 10, width 0.15, 15 links, the default brown, one bend at (0, 4, 0).
std::string const goldenState = "00"
                                "ffffffff"
                                "0000803f"
                                "00000040"
                                "00004040"
                                "ffffffff"
                                "000000000000000000000000"
                                "02"
                                "05000000"
                                "00000000"
                                "000080bf"
                                "0000003f"
                                "ffffffff"
                                "000000000000000000000000"
                                "00002041"
                                "9a99193e"
                                "0f"
                                "6e5434ff"
                                "01"
                                "00000000"
                                "00008040"
                                "00000000";

class RopeTest : public test::DynamicFixture {
protected:
    ~RopeTest() override {
        // The ropes are released while the base fixture's members still exist, the server's before
        // the client's; without this body the members would go in the opposite order.
        serverRopes.reset();
        clientRopes.reset();
    }
    std::unique_ptr<simulation::ObjHolder<Rope>> serverRopes =
        std::make_unique<simulation::ObjHolder<Rope>>(SimObjectType::rope, nullptr);
    std::unique_ptr<simulation::ObjHolder<Rope>> clientRopes =
        std::make_unique<simulation::ObjHolder<Rope>>(SimObjectType::rope, nullptr);
};

TEST_F(RopeTest, RecordsMatchHandWrittenBytes) {
    auto rope = serverRopes->create(world);
    rope->tieToPoint(0, {1, 2, 3});
    rope->tieToBrick(1, 5, {0, -1, 0.5f});
    rope->setBends({{0, 4, 0}});
    // Four bytes of id and 92 of state: 33 for each end, 14 for length, width, links, color and
    // bend count, and 12 for the one bend.
    ASSERT_EQ(rope->getCreationPacketBytes(), 96u);
    std::string creation(96, '\0');
    rope->addToCreationPacket(reinterpret_cast<unsigned char*>(creation.data()));
    EXPECT_EQ(ropeHex(creation), "00000000" + goldenState);

    // Four update records per change, then none.
    for (int i = 0; i < 4; i++) {
        // The three changes above share one run of four records rather than adding up to twelve,
        // and writing the creation record took none of them.
        ASSERT_TRUE(rope->requiresNetUpdate()) << i;
        EXPECT_EQ(ropeHex(updateRecord(*rope)), goldenState);
    }
    EXPECT_FALSE(rope->requiresNetUpdate());
    // These are the values the rope already has, so nothing is queued to send.
    rope->setLength(10.0f);
    rope->setColor({110, 84, 52, 255});
    EXPECT_FALSE(rope->requiresNetUpdate());

    // The client reads the same rope back.
    ByteReader reader(creation);
    auto copy = readRopeCreation(reader, *clientRopes, world);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(copy->getID(), 0u);
    EXPECT_EQ(ropeHex(updateRecord(*copy)), goldenState);

    // Ten bends keep eight: 176 bytes, 180 with the id.
    rope->setBends(std::vector<glm::vec3>(10, glm::vec3(1, 1, 1)));
    // 80 bytes without bends and 8 * 12 for those kept.
    EXPECT_EQ(rope->getUpdatePacketBytes(), 176u);
    EXPECT_EQ(rope->getCreationPacketBytes(), 180u);
}

TEST_F(RopeTest, ClientRecordsAreCheckedAndClamped) {
    std::string const good = ropeUnhex(goldenState);
    auto data = [](std::string const& bytes) { return reinterpret_cast<unsigned char const*>(bytes.data()); };
    // Overwrites bytes in a copy, so `good` stays intact and the record keeps its length.
    auto at = [](std::string bytes, size_t offset, std::string const& hexBytes) {
        return bytes.replace(offset, hexBytes.size() / 2, ropeUnhex(hexBytes));
    };
    std::string const nan = "0000c07f", inf = "0000807f";
    struct Case {
        char const* name;
        std::string bytes;
        unsigned size;
    };
    // The size is 80 + 12 for each bend, and 0 means the record is refused. Byte 79 is the bend
    // count, so cutting the record there leaves no count to read. Bytes 9, 62 and 88 each begin a
    // float of end 0's offset, end 1's drawn offset and the bend, where a value that is not finite
    // refuses the whole record.
    for (Case const& c :
         {Case{"good", good, 92}, Case{"short", good.substr(0, 91), 0}, Case{"nine bends", at(good, 79, "09"), 0},
          Case{"no header", good.substr(0, 79), 0}, Case{"offset", at(good, 9, nan), 0},
          Case{"drawn offset", at(good, 62, inf), 0}, Case{"bend", at(good, 88, nan), 0}}) {
        EXPECT_EQ(Rope::readStateBytes(data(c.bytes), static_cast<unsigned>(c.bytes.size())), c.size) << c.name;
    }

    // Kind 7 reads as a point; links 0 as 1 and 99 as 50; a length that is not a number as 0;
    // a width that is not a number as the default.
    auto rope = clientRopes->createWithID(3, world);
    // Applied from the inside out: the kind of end 1 at byte 33, a NaN length at 66, an infinite
    // width at 70 and zero links at 74. Such fields are repaired, unlike bad offsets and bends,
    // which make the record invalid.
    std::string odd = at(at(at(at(good, 33, "07"), 66, nan), 70, inf), 74, "00");
    rope->readFromPacket(data(odd));
    EXPECT_EQ(rope->ends[1].kind, RopeEnd::kindPoint);
    EXPECT_EQ(rope->links, 1);
    EXPECT_EQ(rope->length, 0.0f);
    EXPECT_EQ(rope->width, Rope::defaultWidth);
    EXPECT_TRUE(rope->physicsDirty);
    // The temporary string lives until the call returns, so the pointer taken from it is valid
    // throughout the read.
    rope->readFromPacket(data(at(at(good, 74, "63"), 66, "00c05a45"))); // 99 links, length 3500
    EXPECT_EQ(rope->links, 50);
    EXPECT_EQ(rope->length, 2000.0f);

    qvl::test::LogCapture log;
    // A creation record has the id in front, so the same bad offset now lies four bytes further
    // on. It must give no rope, leave the reader failed and log exactly one error.
    std::string bad = "03000000" + at(good, 9, nan);
    ByteReader reader(bad);
    EXPECT_EQ(readRopeCreation(reader, *clientRopes, world), nullptr);
    EXPECT_FALSE(reader.ok());
    EXPECT_EQ(log.errors().size(), 1u) << log.dump();
}

TEST_F(RopeTest, HoldsTwoDynamicsAtItsLength) {
    auto a = makeServerDynamic(btVector3(0, 50, 0));
    auto b = makeServerDynamic(btVector3(4, 50, 0));
    for (auto const& d : {a, b})
        d->getBody()->setGravity(btVector3(0, 0, 0));
    auto rope = serverRopes->create(world);
    rope->tieToDynamic(0, a, {0, 0, 0});
    rope->tieToDynamic(1, b, {0, 0, 0});
    rope->setLength(10);
    // Tying the ends and setting the length only record what is wanted; the constraint appears
    // with updatePhysics.
    ASSERT_EQ(rope->constraint, nullptr);
    rope->updatePhysics(serverDynamics.get(), nullptr);
    ASSERT_NE(rope->constraint, nullptr);
    EXPECT_TRUE(rope->constraint->inWorld);

    // Closer than the length: no force.
    world->step(100);
    EXPECT_NEAR(rope->getPathLength(), 4.0f, 1e-3f);

    for (int i = 0; i < 120; i++) {
        // The gap grows by a third of a unit each tick, so the 6 spare units are gone after about
        // 18 ticks and the rest of the loop strains against the rope. The velocities are set anew
        // each time because the rope takes them away.
        a->setVelocity(btVector3(-10, 0, 0));
        b->setVelocity(btVector3(10, 0, 0));
        a->activate();
        b->activate();
        rope->updatePhysics(serverDynamics.get(), nullptr);
        world->step(1000.0f / 60);
    }
    EXPECT_NEAR(rope->getPathLength(), 10.0f, 0.25f);

    // A shorter rope pulls them in.
    rope->setLength(6);
    for (int i = 0; i < 120; i++) {
        rope->updatePhysics(serverDynamics.get(), nullptr);
        world->step(1000.0f / 60);
    }
    // Only an upper bound, since a rope does not push the bodies apart once they drift closer.
    EXPECT_LE(rope->getPathLength(), 6.25f);
}

TEST_F(RopeTest, ReportsAGoneAnchorAndDropsItsConstraint) {
    auto a = makeServerDynamic(btVector3(0, 50, 0));
    auto b = makeServerDynamic(btVector3(4, 50, 0));
    auto rope = serverRopes->create(world);
    rope->tieToDynamic(0, a, {0, 0, 0});
    rope->tieToDynamic(1, b, {0, 0, 0});
    rope->updatePhysics(serverDynamics.get(), nullptr);
    ASSERT_NE(rope->constraint, nullptr);
    EXPECT_FALSE(rope->isAnchorGone(nullptr));

    // The body leaving the world takes the constraint out; the next update drops it.
    b->removeFromWorld();
    // The constraint object outlives its removal from the world, and the cleared flag is what
    // shows that it no longer acts.
    EXPECT_FALSE(rope->constraint->inWorld);
    rope->updatePhysics(serverDynamics.get(), nullptr);
    EXPECT_EQ(rope->constraint, nullptr);
    b->returnToWorld(b->getBody()->getWorldTransform());
    // Once the body is back, the same ties give a new constraint without being set again.
    rope->updatePhysics(serverDynamics.get(), nullptr);
    ASSERT_NE(rope->constraint, nullptr);

    // A drawn-on dynamic going away never condemns the rope, only its drawing.
    auto c = makeServerDynamic();
    rope->drawOn(1, c, {0, 1, 0});
    EXPECT_TRUE(rope->isDrawable());
    serverDynamics->destroy(c);
    c.reset();
    // The end is still tied to b, so the rope goes on holding; it just has no place to be drawn
    // until drawOn with null clears the reference.
    EXPECT_FALSE(rope->isDrawable());
    EXPECT_FALSE(rope->isAnchorGone(nullptr));
    rope->drawOn(1, nullptr, {0, 0, 0});
    EXPECT_TRUE(rope->isDrawable());

    serverDynamics->destroy(b);
    // The registry and this test have both let go, so nothing here keeps b alive for the weak
    // reference in the rope's end.
    b.reset();
    EXPECT_TRUE(rope->isAnchorGone(nullptr));
    EXPECT_FALSE(rope->isDrawable());
    rope->updatePhysics(serverDynamics.get(), nullptr);
    EXPECT_EQ(rope->constraint, nullptr);
    EXPECT_TRUE(world->ropes.empty());
}

TEST_F(RopeTest, EndsThatCannotActMakeNoConstraint) {
    auto a = makeServerDynamic(btVector3(0, 50, 0));
    auto rope = serverRopes->create(world);
    rope->tieToDynamic(0, a, {0, 0, 0});
    rope->tieToDynamic(1, a, {1, 0, 0});
    // Both ends are on one body, so there is no second body to pull against. Two points fail
    // likewise below, as neither can move.
    rope->updatePhysics(serverDynamics.get(), nullptr);
    EXPECT_EQ(rope->constraint, nullptr);
    rope->tieToPoint(0, {0, 0, 0});
    rope->tieToPoint(1, {1, 0, 0});
    rope->updatePhysics(serverDynamics.get(), nullptr);
    EXPECT_EQ(rope->constraint, nullptr);

    // A point and a dynamic: the point is the fixed body's pivot; the path runs through the bends.
    rope->tieToDynamic(1, a, {0, 0, 0});
    rope->setBends({{0, 50, 0}});
    rope->updatePhysics(serverDynamics.get(), nullptr);
    ASSERT_NE(rope->constraint, nullptr);
    EXPECT_EQ(&rope->constraint->getRigidBodyA(), &btTypedConstraint::getFixedBody());
    // 50 units from the point to the bend, and none from there to the dynamic, which is at the
    // same place.
    EXPECT_NEAR(rope->getPathLength(), 50.0f, 1e-3f);

    // A client copy finds its dynamic by id in its own registry.
    auto copy = clientRopes->createWithID(9, world);
    std::string record = updateRecord(*rope);
    // An update record carries no rope id, so the copy stays rope 9. It names the dynamic by id
    // only, and updatePhysics looks that up in the registry it is given.
    copy->readFromPacket(reinterpret_cast<unsigned char const*>(record.data()));
    copy->updatePhysics(serverDynamics.get(), nullptr);
    EXPECT_EQ(copy->ends[1].dynamic.lock(), a);
    EXPECT_NE(copy->constraint, nullptr);
}

} // namespace
} // namespace qvl::simulation

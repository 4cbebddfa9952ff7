/*
 * Checks how a dynamic's look and motion state are set on the server, packed for sending and
 * applied on a client's copy. The server-side tests call a setter, then compare the returned
 * packet's size and selected bytes with what the dynamic has stored. The client-side tests write a
 * creation record from a server dynamic, read it back into a copy and work on that copy. The
 * fixture supplies the types, the world and the clock that the tests share. Refused input shows as
 * an empty packet plus a logged line.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "DynamicTestSupport.h"
#include "core/ByteReader.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "simulation/BulletGlm.h"
#include "simulation/DynamicCreationRecord.h"
#include "simulation/WaterSurface.h"
#include "support/LogCapture.h"

namespace qvl::simulation {
namespace {

using DynamicLook = test::DynamicFixture;

TEST_F(DynamicLook, PartsAreCutAndEmptiedBySlot) {
    auto dynamic = makeServerDynamic();
    // Slot names are cut to 32 characters, so this one of 40 gives 27 + 32 + 3 = 62 bytes with the
    // part name "hat", and byte 5 holds the cut length.
    std::string slot(40, 's');
    std::string packet = dynamic->setPart(slot, "hat", {1, 0, 0, 1}, 1.5f);
    ASSERT_EQ(packet.size(), 27u + 32 + 3);
    EXPECT_EQ(packet[5], 32);
    EXPECT_EQ(dynamic->partChoices.count(slot.substr(0, 32)), 1u);
    // The cut comes before the lookup: this name differs only after character 32, so it lands on
    // the same entry and "cap" replaces "hat".
    dynamic->setPart(slot.substr(0, 32) + "other", "cap", {1, 0, 0, 1}, 1);
    ASSERT_EQ(dynamic->partChoices.size(), 1u);
    EXPECT_EQ(dynamic->partChoices.begin()->second.typeName, "cap");

    // An empty part name erases the slot's entry but still returns a packet, shorter by the three
    // letters of "hat", so the removal can be sent too.
    packet = dynamic->setPart(slot, "", {1, 0, 0, 1}, 1);
    EXPECT_EQ(packet.size(), 27u + 32);
    EXPECT_TRUE(dynamic->partChoices.empty());

    qvl::test::LogCapture log;
    EXPECT_EQ(dynamic->setPart("", "hat", {1, 1, 1, 1}, 1), "");
    EXPECT_TRUE(log.contains("A part needs a slot name"));
    EXPECT_EQ(dynamic->setMeshColor("NoSuchMesh", {1, 1, 1, 1}), "");
    EXPECT_TRUE(log.contains("Mesh NoSuchMesh not found in model"));
}

// Players load a part's descriptor by its name from their parts folder, so every caller (scripts,
// appearance choices) gets a file name or nothing.
TEST_F(DynamicLook, PartNamesThatArePathsAreRefused) {
    auto dynamic = makeServerDynamic();
    qvl::test::LogCapture log;
    for (char const* name : {"../x", "a/b", "a\\b", "/etc/passwd", ".", ".."}) {
        SCOPED_TRACE(name);
        // Cleared for each name because the comparison below is with the whole error list, which
        // must hold exactly one line.
        log.clear();
        EXPECT_EQ(dynamic->setPart("hat", name, {1, 1, 1, 1}, 1), "");
        EXPECT_EQ(log.errors(), std::vector<std::string>{
                                    std::string("A part is the file name of a descriptor in Assets/vazovevuv/parts/, "
                                                "not a path: ") +
                                    name});
        EXPECT_TRUE(dynamic->partChoices.empty());
    }
    // Dots alone don't make a path: only "." and ".." are refused, while "..." and names with
    // inner dots or spaces pass.
    for (char const* name : {"cap.v2", "...", "top hat"})
        EXPECT_NE(dynamic->setPart("hat", name, {1, 1, 1, 1}, 1), "") << name;
}

TEST_F(DynamicLook, MeshPacketsCarryTheirIndex) {
    auto dynamic = makeServerDynamic();
    int mesh = serverType->model->getMeshIdx("Cube");
    ASSERT_GE(mesh, 0);
    std::string colour = dynamic->setMeshColor("Cube", {0.25f, 0.5f, 0.75f, 1});
    ASSERT_EQ(colour.size(), 23u);
    EXPECT_EQ(colour[0], 12);
    EXPECT_EQ(colour[1], 1);
    EXPECT_EQ(colour[6], mesh);
    std::string hidden = dynamic->setMeshHidden("Cube", true);
    ASSERT_EQ(hidden.size(), 7u);
    EXPECT_EQ(hidden[6], 1);
    // A decal name is cut to 64 characters both in the packet and in the stored entry; an empty
    // name erases the entry.
    std::string decal = dynamic->setMeshDecal("Cube", std::string(80, 'd'));
    ASSERT_EQ(decal.size(), 7u + 64);
    EXPECT_EQ(dynamic->meshDecals.at(mesh).size(), 64u);
    dynamic->setMeshDecal("Cube", "");
    EXPECT_TRUE(dynamic->meshDecals.empty());
}

TEST_F(DynamicLook, OneShotsCountTheirSequence) {
    auto dynamic = makeServerDynamic();
    for (int i = 0; i < 5; i++)
        dynamic->playOneShot(2);
    // The sequence goes up by one with each play, but the sends left don't add up over the five
    // plays.
    EXPECT_EQ(dynamic->oneShotSequence, 5);
    EXPECT_EQ(dynamic->oneShotSendsLeft, 4);
}

TEST_F(DynamicLook, ClientPartKeepsItsInstanceForTheSameModel) {
    // The record is written through a bare pointer, so the string must already have its full 44
    // bytes.
    std::string created(44, '\0');
    auto server = makeServerDynamic();
    server->addToCreationPacket(reinterpret_cast<unsigned char*>(created.data()));
    ByteReader reader(created);
    auto copy = readDynamicCreation(reader, clientTypes, *clientDynamics, world);
    ASSERT_TRUE(copy);
    copy->setPart("hat", clientType->model.get(), {1, 0, 0, 1}, 2);
    // The address is kept for comparison: setting the same model again must change the scale
    // without building a new instance, and a null model removes the part.
    graphics::ModelInstance* first = copy->mountedParts.at("hat").instance.get();
    copy->setPart("hat", clientType->model.get(), {0, 1, 0, 1}, 3);
    EXPECT_EQ(copy->mountedParts.at("hat").instance.get(), first);
    EXPECT_EQ(copy->mountedParts.at("hat").scale, 3.0f);
    copy->setPart("hat", nullptr, {1, 1, 1, 1}, 1);
    EXPECT_TRUE(copy->mountedParts.empty());
}

TEST_F(DynamicLook, SurroundingPacketsHaveTheirSizes) {
    auto dynamic = makeServerDynamic();
    dynamic->setNameTag(std::string(100, 'x'), {1, 0, 0});
    EXPECT_EQ(dynamic->nameTag.size(), 64u);
    EXPECT_EQ(dynamic->makeNameTagPacket().size(), 18u + 64);
    EXPECT_EQ(dynamic->makeHighlightPacket({1, 1, 1, 1}, 1).size(), 26u);
    EXPECT_EQ(dynamic->makeBuoyancyPacket().size(), 9u);
    EXPECT_EQ(dynamic->makeScalePacket().size(), 17u);
}

TEST_F(DynamicLook, WaterLiftsAndSlowsASubmergedBody) {
    auto dynamic = makeServerDynamic(btVector3(0, -50, 0));
    WaterSurface water(0.0f, 0, 0, 0);
    water.enabled = true;
    btRigidBody* body = dynamic->getBody();
    // Starts the total at zero, so the force read below is only what the water adds.
    body->clearForces();
    body->setLinearVelocity(btVector3(10, 0, 0));
    body->setAngularVelocity(btVector3(0, 10, 0));
    dynamic->applyWaterForces(water, 500);
    EXPECT_NEAR(body->getTotalForce().y(), 70.0f * 1.3f, 1e-3f);
    // Over 500 ms the speed falls from 10 to about 8.19 and the spin to about 7.41, so turning is
    // damped faster than travel.
    EXPECT_NEAR(body->getLinearVelocity().x(), 10.0f * std::exp(-0.2f), 1e-4f);
    EXPECT_NEAR(body->getAngularVelocity().y(), 10.0f * std::exp(-0.3f), 1e-4f);
}

TEST_F(DynamicLook, ClientDrawingStartsAtTheFirstSnapshotAndFollows) {
    auto server = makeServerDynamic(btVector3(3, 4, 5));
    std::string created(44, '\0');
    server->addToCreationPacket(reinterpret_cast<unsigned char*>(created.data()));
    ByteReader reader(created);
    auto copy = readDynamicCreation(reader, clientTypes, *clientDynamics, world);
    ASSERT_TRUE(copy);
    WaterSurface noWater;
    copy->updateSnapshot(16, false, noWater);
    EXPECT_EQ(copy->smoothedPosition, glm::vec3(3, 4, 5));
    EXPECT_EQ(copy->getMeshCenter(-1), glm::vec3(3, 4, 5));

    // A jump closes 1 - e^-1 of the gap in 1000/15 ms when snapshot-driven.
    copy->interpolator.reset();
    // The reset drops the earlier snapshot, leaving this one as the sole target: x goes from 3
    // towards 13 and reaches about 9.32.
    copy->interpolator.addSnapshot({13, 4, 5}, glm::quat(1, 0, 0, 0), 4, 0);
    now += 1;
    copy->updateSnapshot(1000.0f / 15.0f, false, noWater);
    EXPECT_NEAR(copy->smoothedPosition.x, 3 + 10 * (1 - std::exp(-1.0f)), 1e-3f);
    // A predicted body follows its physics body almost at once.
    copy->setPosition(btVector3(20, 4, 5));
    copy->updateSnapshot(16, true, noWater);
    EXPECT_NEAR(copy->smoothedPosition.x, 20.0f, 0.01f);

    // Values that are not numbers start the smoothing over.
    copy->smoothedPosition.x = NAN;
    // Easing from NaN would give NaN for good, so the exact 20 shows that the position was set
    // outright.
    copy->updateSnapshot(16, true, noWater);
    EXPECT_EQ(copy->smoothedPosition.x, 20.0f);
}

} // namespace
} // namespace qvl::simulation

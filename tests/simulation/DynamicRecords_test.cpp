/*
 * Passes the state of a server dynamic through its creation and update records into a client copy,
 * and checks the bytes, the limits and the state on both ends. The usual path is creationRecord,
 * then readDynamicCreation to build the copy, then nextUpdate on the server's side and
 * readUpdateRecord on the copy. The copy has to exist before updates can be applied, and it starts
 * from the state in the creation record. Timing hangs on the fixture's clock `now`, which the
 * tests move by hand, since intervals, refreshes and repeats are counted against it. The last
 * tests cover cursor snapping, finding a dynamic from its body, scaling and submersion.
 */
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "DynamicTestSupport.h"
#include "core/ByteReader.h"
#include "graphics/ModelInstance.h"
#include "network/JoinedClient.h"
#include "simulation/BulletGlm.h"
#include "simulation/DynamicCreationRecord.h"
#include "simulation/PhysicsBody.h"
#include "simulation/WaterSurface.h"
#include "support/LogCapture.h"

namespace qvl::simulation {
namespace {

// Gives the bytes as two-digit upper-case hex with single spaces between them, so a mismatch reads
// well in a failure message. The buffer holds a space, two digits and the terminator. Without the
// cast to unsigned char, a byte above 7F could be sign-extended and no longer fit in two digits.
std::string hex(std::string const& bytes) {
    std::string text;
    char buffer[4];
    for (size_t i = 0; i < bytes.size(); i++) {
        std::snprintf(buffer, sizeof(buffer), i ? " %02X" : "%02X", static_cast<unsigned char>(bytes[i]));
        text += buffer;
    }
    return text;
}

// Asks for the size first and lets the dynamic fill exactly that many bytes. The two calls must
// agree on the length, which the tests confirm with atEnd() after reading.
std::string creationRecord(Dynamic const& dynamic) {
    std::string record(dynamic.getCreationPacketBytes(), '\0');
    dynamic.addToCreationPacket(reinterpret_cast<unsigned char*>(record.data()));
    return record;
}

using DynamicRecords = test::DynamicFixture;

// Pins the byte layout of the record, so a changed field order or width fails here even if the
// writer and reader still agree with each other.
TEST_F(DynamicRecords, DefaultCreationRecordMatchesHandWrittenBytes) {
    auto dynamic = makeServerDynamic();
    std::string const golden = "00 00 00 00 "                         // id
                               "00 00 00 00 "                         // type id
                               "40 01 81 FF EE 10 19 00 "             // (1.5, -2.25, 100)
                               "C0 00 00 00 "                         // identity rotation
                               "00 "                                  // no mesh colours
                               "00 "                                  // no highlight
                               "66 66 A6 3F "                         // buoyancy 1.3
                               "00 00 80 3F 00 00 80 3F 00 00 80 3F " // scale 1, 1, 1
                               "00 00 00 00 00 "                      // decals, name tag, loops, parts, hidden
                               "00";                                  // kind: plain
    std::string record = creationRecord(*dynamic);
    // The fields add up to 44: 4 + 4 for the ids, 8 for the position, 4 for the rotation, 1 + 1
    // for colours and highlight, 4 for buoyancy, 12 for the scale, 5 empty fields and the kind.
    EXPECT_EQ(record.size(), 44u);
    EXPECT_EQ(hex(record), golden);

    ByteReader reader(record);
    auto copy = readDynamicCreation(reader, clientTypes, *clientDynamics, world);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(copy->getID(), 0u);
    EXPECT_TRUE(copy->isClientCopy());
    EXPECT_NEAR(copy->getPosition().y(), -2.25f, 1e-6f);
    // Compared exactly, because these coordinates come through the packed position without
    // rounding.
    EXPECT_EQ(copy->interpolator.getPosition(), glm::vec3(1.5f, -2.25f, 100.0f));
}

TEST_F(DynamicRecords, FilledCreationRecordReadsBackItsFields) {
    qvl::test::LogCapture log;
    auto dynamic = makeServerDynamic();
    dynamic->setHighlight({1, 0, 0, 1}, 0.5f);
    // The setters return a non-empty string when they accept a change and an empty one when they
    // refuse it.
    EXPECT_FALSE(dynamic->setMeshColor("Cube", {0, 1, 0, 1}).empty());
    // A name of 100 characters is cut to 64, as the record read back below shows.
    dynamic->setNameTag(std::string(100, 'n'), {0.5f, 0.5f, 0.5f});
    // Each axis is clamped on its own: 10 comes down to 5, 0.1 goes up to 0.2, and 1 stays.
    dynamic->setScale({10, 0.1f, 1}, false);
    EXPECT_EQ(dynamic->scale, glm::vec3(5, 0.2f, 1));
    EXPECT_FALSE(dynamic->setMeshDecal("Cube", "smile").empty());
    EXPECT_FALSE(dynamic->setPart("hat", "cube", {1, 1, 0, 1}, 2).empty());
    EXPECT_FALSE(dynamic->setMeshHidden("Cube", true).empty());
    // Loops 0 to 254 fill the list to 255 entries, so number 255 is refused and logged.
    for (int i = 0; i < 256; i++)
        dynamic->startLoop(i);
    EXPECT_EQ(dynamic->loopingAnimations.size(), 255u);
    EXPECT_TRUE(log.contains("Looping animation 255 refused")) << log.dump();
    // Changes the kind byte at the end of the record from 0 to 2.
    dynamic->projectile = true;

    std::string record = creationRecord(*dynamic);
    ByteReader reader(record);
    DynamicCreationRecord read;
    ASSERT_TRUE(read.read(reader));
    EXPECT_TRUE(reader.atEnd());
    ASSERT_EQ(read.meshColours.size(), 1u);
    EXPECT_EQ(read.meshColours[0].second, glm::vec4(0, 1, 0, 1));
    EXPECT_TRUE(read.highlighted);
    EXPECT_EQ(read.highlightStrength, 0.5f);
    EXPECT_EQ(read.nameTag, std::string(64, 'n'));
    EXPECT_EQ(read.scale, glm::vec3(5, 0.2f, 1));
    ASSERT_EQ(read.decals.size(), 1u);
    EXPECT_EQ(read.decals[0].second, "smile");
    EXPECT_EQ(read.loops, dynamic->loopingAnimations);
    ASSERT_EQ(read.parts.size(), 1u);
    EXPECT_EQ(read.parts[0].slot, "hat");
    EXPECT_EQ(read.parts[0].scale, 2.0f);
    EXPECT_EQ(read.hiddenMeshes.size(), 1u);
    EXPECT_EQ(read.kind, 2);

    // Every shorter cut of the record fails cleanly.
    for (size_t cut = 0; cut < record.size(); cut++) {
        // The reader sees only the first `cut` bytes, from none up to all but the last one. The
        // kind is the final byte, so even the longest cut lacks a field.
        ByteReader shorter(record.data(), cut);
        DynamicCreationRecord partial;
        EXPECT_FALSE(partial.read(shorter)) << cut;
    }
}

TEST_F(DynamicRecords, UnknownTypeEndsTheReading) {
    qvl::test::LogCapture log;
    auto dynamic = makeServerDynamic();
    std::string record = creationRecord(*dynamic);
    // Byte 4 is the first byte of the type id, right after the four bytes of the dynamic's own id.
    record[4] = 9;
    ByteReader reader(record);
    EXPECT_FALSE(readDynamicCreation(reader, clientTypes, *clientDynamics, world));
    // The reader itself is left in a failed state, so a caller cannot go on and take the rest of
    // this record for the next one. Nothing has been added to the holder either.
    EXPECT_FALSE(reader.ok());
    EXPECT_EQ(log.errors().size(), 1u) << log.dump();
    EXPECT_TRUE(clientDynamics->objects.empty());
}

TEST_F(DynamicRecords, RestingBodySendsOnlyTheFullRefresh) {
    auto dynamic = makeServerDynamic();
    // A body at rest is silent up to and including 1500 ms, and the next 25 ms step brings the
    // refresh.
    for (double t = 0; t <= 1500; t += 25) {
        now = 100000.0 + t;
        ASSERT_EQ(nextUpdate(*dynamic), "") << t;
    }
    now = 100000.0 + 1525;
    std::string record = nextUpdate(*dynamic);
    // 3 bytes of header, 8 of full position and 4 of rotation.
    ASSERT_EQ(record.size(), 15u);
    EXPECT_EQ(static_cast<unsigned char>(record[0]), 255); // 1525 ms, cut
    EXPECT_EQ(record[1], 1);                               // position and rotation
    EXPECT_EQ(record[2], 1 << 3);                          // full, anchor 1
    EXPECT_TRUE(dynamic->lastUpdateAnchorsLaterOnes());
    // The refresh starts the wait again, so one tick later there is nothing to send.
    now += 25;
    EXPECT_EQ(nextUpdate(*dynamic), "");
}

// Plays both ends for 200 ticks and tracks which full position, the anchor, the deltas must refer
// to.
TEST_F(DynamicRecords, SteadyMotionSendsDeltasWithinTheAnchorRules) {
    auto dynamic = makeServerDynamic(btVector3(0, 10, 0));
    std::string created = creationRecord(*dynamic);
    ByteReader reader(created);
    auto copy = readDynamicCreation(reader, clientTypes, *clientDynamics, world);
    ASSERT_TRUE(copy);

    dynamic->setVelocity(btVector3(4, 0, 0)); // 0.1 per 25 ms tick
    int expectedSequence = 0;
    double anchorAt = 0;
    int fulls = 0, deltas = 0;
    for (int tick = 1; tick <= 200; tick++) {
        now = 100000.0 + tick * 25.0;
        // The world is not stepped here, so the position is set by hand to match the velocity.
        dynamic->setPosition(btVector3(0.1f * tick, 10, 0));
        std::string record = nextUpdate(*dynamic);
        ASSERT_FALSE(record.empty()) << tick;
        unsigned char flagsB = record[2];
        // Bit 2 of the third byte marks a delta, and bits 3 and 4 hold the anchor's number from 0
        // to 3. A value of 12, for example, is a delta against anchor 1.
        int sequence = (flagsB >> 3) & 3;
        if (flagsB & 4) {
            deltas++;
            EXPECT_EQ(sequence, expectedSequence) << tick;
            // A delta may only refer to an anchor younger than 500 ms. With every tick sending
            // something, the tick at exactly 500 ms has to be a full position.
            EXPECT_LT(now - anchorAt, 500.0) << tick;
            EXPECT_FALSE(dynamic->lastUpdateAnchorsLaterOnes());
        } else {
            fulls++;
            expectedSequence = (expectedSequence + 1) % 4; // 3 is followed by 0
            EXPECT_EQ(sequence, expectedSequence) << tick;
            // The first full position has no earlier one to measure from.
            if (fulls > 1) {
                EXPECT_GE(now - anchorAt, 500.0) << tick;
            }
            anchorAt = now;
        }
        ByteReader update(record);
        ASSERT_TRUE(copy->readUpdateRecord(update, 4, false)) << tick;
        EXPECT_TRUE(update.atEnd());
        // The bound is the same at every tick: deltas are taken from the anchor, not from the
        // previous delta, so rounding errors do not add up.
        EXPECT_NEAR(copy->getPosition().x(), 0.1f * tick, 1.0f / 64) << tick;
    }
    // With 25 ms ticks the full positions fall on ticks 1, 21, 41 and so on to 181, which makes 10
    // of them and 190 deltas. The bounds leave some room.
    EXPECT_GE(fulls, 9);
    EXPECT_GT(deltas, 150);
}

TEST_F(DynamicRecords, DeltaAgainstAMissedAnchorIsNotApplied) {
    auto dynamic = makeServerDynamic(btVector3(0, 10, 0));
    std::string created = creationRecord(*dynamic);
    ByteReader reader(created);
    auto copy = readDynamicCreation(reader, clientTypes, *clientDynamics, world);
    now += 25;
    dynamic->setPosition(btVector3(1, 10, 0));
    nextUpdate(*dynamic); // full position, lost
    now += 25;
    dynamic->setPosition(btVector3(2, 10, 0));
    std::string delta = nextUpdate(*dynamic);
    ASSERT_TRUE(delta[2] & 4);
    ByteReader update(delta);
    // The record is well formed, so reading it succeeds and its bytes are consumed. Only the
    // position is left alone, because adding the offset to the wrong anchor would put the body in
    // a false place.
    EXPECT_TRUE(copy->readUpdateRecord(update, 4, false));
    EXPECT_EQ(copy->getPosition().x(), 0.0f);
}

TEST_F(DynamicRecords, SmallFieldsOfTheUpdateRecord) {
    auto dynamic = makeServerDynamic();
    unsigned char record[3] = {100, 0, 0};
    // The first byte is the interval in milliseconds, multiplied by the second argument and held
    // at 255: 100 * 4 stops there, while 100 * 2 gives 200.
    dynamic->scaleUpdateInterval(record, 4);
    EXPECT_EQ(record[0], 255);
    record[0] = 100;
    dynamic->scaleUpdateInterval(record, 2);
    EXPECT_EQ(record[0], 200);

    struct AimCase {
        glm::vec3 aim;
        // Looking straight up or down leaves the yaw undefined, so only the pitch byte is checked,
        // at its two ends.
        int yaw, pitch; // -1: not checked
    } const aims[] = {{{0, 0, 1}, 128, -1}, {{0, 1, 0}, -1, 255}, {{0, -1, 0}, -1, 0}};
    for (AimCase const& c : aims) {
        dynamic->aimValid = true;
        dynamic->aimDirection = c.aim;
        now += 30;
        std::string bytes = nextUpdate(*dynamic);
        // 3 bytes of header, then the yaw and the pitch.
        ASSERT_EQ(bytes.size(), 5u);
        if (c.yaw >= 0) {
            EXPECT_EQ(static_cast<unsigned char>(bytes[3]), c.yaw);
        }
        if (c.pitch >= 0) {
            EXPECT_EQ(static_cast<unsigned char>(bytes[4]), c.pitch);
        }
    }
    // Turned off so that the sizes below count the one-shot animation alone.
    dynamic->aimValid = false;

    // Animation numbers are clamped to a byte: 300 becomes 255 and -4 becomes 0. Each is sent in
    // four updates and then no more, so a client that misses one can still get it from another.
    for (auto [animation, expected] : {std::pair{300, 255}, std::pair{-4, 0}}) {
        dynamic->playOneShot(animation);
        for (int send = 0; send < 4; send++) {
            now += 30;
            std::string bytes = nextUpdate(*dynamic);
            ASSERT_EQ(bytes.size(), 5u) << send;
            EXPECT_EQ(static_cast<unsigned char>(bytes[3]), expected);
        }
        now += 30;
        EXPECT_EQ(nextUpdate(*dynamic), "");
    }
}

TEST_F(DynamicRecords, LoopListChangesAreSentFourTimes) {
    auto dynamic = makeServerDynamic();
    dynamic->startLoop(3);
    // Starting a loop that already runs adds no second entry.
    dynamic->startLoop(3);
    EXPECT_EQ(dynamic->loopingAnimations, std::vector<unsigned char>{3});
    for (int i = 0; i < 4; i++) {
        now += 30;
        EXPECT_EQ(nextUpdate(*dynamic).size(), 5u);
    }
    now += 30;
    EXPECT_EQ(nextUpdate(*dynamic), "");
    // Loop 7 is not running, so nothing changes and no sends are scheduled. A stop with -1 clears
    // the whole list and schedules four sends of the now empty one.
    dynamic->stopLoop(7);
    EXPECT_EQ(dynamic->loopListSendsLeft, 0);
    dynamic->stopLoop(-1);
    EXPECT_TRUE(dynamic->loopingAnimations.empty());
    EXPECT_EQ(dynamic->loopListSendsLeft, 4);
}

TEST_F(DynamicRecords, TruncatedUpdatesFailWithoutOverreading) {
    auto dynamic = makeServerDynamic();
    dynamic->aimValid = true;
    dynamic->aimDirection = {1, 0, 0};
    dynamic->startLoop(1);
    dynamic->playOneShot(2);
    // These settings travel only when marked as changed. Marking all three puts every optional
    // part into one record.
    dynamic->gravityChanged = dynamic->frictionChanged = dynamic->restitutionChanged = true;
    dynamic->setVelocity(btVector3(1, 2, 3));
    dynamic->setAngularVelocity(btVector3(1, 2, 3));
    // Long enough for a full refresh to be due, so position and rotation are in the record too.
    now += 2000;
    std::string record = nextUpdate(*dynamic);
    // 51 bytes: the header, 2 each for aim, one-shot and loop list, 12 for position and rotation,
    // 10 for the two velocities, 12 for gravity, and 4 each for friction and restitution.
    ASSERT_EQ(record.size(), 3u + 2 + 2 + 2 + 12 + 6 + 4 + 12 + 4 + 4);
    std::string created = creationRecord(*dynamic);
    ByteReader reader(created);
    auto copy = readDynamicCreation(reader, clientTypes, *clientDynamics, world);
    ASSERT_TRUE(copy);
    for (size_t cut = 0; cut < record.size(); cut++) {
        ByteReader shorter(record.data(), cut);
        EXPECT_FALSE(copy->readUpdateRecord(shorter, 4, false)) << cut;
    }
    ByteReader whole(record);
    EXPECT_TRUE(copy->readUpdateRecord(whole, 4, false));
    EXPECT_EQ(copy->loopingAnimations, std::vector<unsigned char>{1});
    EXPECT_TRUE(copy->aimValid);
    EXPECT_NEAR(copy->aimDirection.x, 1.0f, 0.01f);
}

// Rotation words whose three fields claim more than a unit quaternion holds reach the body
// and the drawing as unit rotations, from the creation record and from an update record.
TEST_F(DynamicRecords, HostileRotationBytesReachTheBodyAsUnitRotations) {
    auto dynamic = makeServerDynamic();
    std::string created = creationRecord(*dynamic);
    // The rotation starts at byte 16, after two ids of 4 bytes and a position of 8. Three parts of
    // about 0.707 have squares adding up to 1.5, which leaves no real value for the dropped fourth
    // part.
    created.replace(16, 4, "\x3f\xff\xff\xff"); // x dropped, y, z and w at 511/511/1.414 each
    ByteReader reader(created);
    auto copy = readDynamicCreation(reader, clientTypes, *clientDynamics, world);
    ASSERT_TRUE(copy);
    EXPECT_NEAR(copy->getRotation().length(), 1.0f, 1e-5f);
    EXPECT_NEAR(glm::length(copy->interpolator.getRotation()), 1.0f, 1e-5f);

    // Past the refresh time, so the resting body sends a full record whose rotation bytes can be
    // replaced.
    now += 2000;
    std::string record = nextUpdate(*dynamic);
    ASSERT_EQ(record[1] & 1, 1);
    ASSERT_EQ(record[2] & 4, 0); // a full position, then the rotation at byte 11
    record.replace(11, 4, "\xff\xff\xff\xff");
    ByteReader update(record);
    ASSERT_TRUE(copy->readUpdateRecord(update, 4, false));
    EXPECT_NEAR(copy->getRotation().length(), 1.0f, 1e-5f);
    now += 1000;
    EXPECT_NEAR(glm::length(copy->interpolator.getRotation()), 1.0f, 1e-5f);
}

TEST_F(DynamicRecords, SnappedBodyFallsAgainOnceItsPlayerIsGone) {
    auto dynamic = makeServerDynamic(btVector3(0, 50, 0));
    ASSERT_EQ(toGlm(dynamic->getBody()->getGravity()), glm::vec3(0, -70, 0));
    auto player = std::make_shared<network::JoinedClient>();
    dynamic->snapToCursor(player, {0, 0, 5});
    // The body's gravity is already zero here. Saving it again at this second snap would lose the
    // real value, and the body would hang in the air after its release.
    dynamic->snapToCursor(std::make_shared<network::JoinedClient>(), {0, 0, 5}); // keeps the first gravity
    EXPECT_EQ(toGlm(dynamic->getBody()->getGravity()), glm::vec3(0, 0, 0));
    dynamic->snapToCursor(player, {0, 0, 5});
    dynamic->updateCursorSnapPosition({0, 20, 0}, {0, -1, 0});
    // The aim starts at height 20 and points straight down, and the last part of the offset is the
    // distance along it: 20 - 5 = 15.
    EXPECT_NEAR(dynamic->getPosition().y(), 15.0f, 1e-5f); // right falls back to (1, 0, 0)

    // Dropping the test's pointer must be enough to end the player, so the dynamic may not keep it
    // alive. The snap is released during requiresNetUpdate, which is why that call comes before
    // the checks.
    player.reset();
    now += 30;
    dynamic->requiresNetUpdate();
    EXPECT_FALSE(dynamic->isSnapped());
    EXPECT_EQ(toGlm(dynamic->getBody()->getGravity()), glm::vec3(0, -70, 0));
    // Restored gravity alone does not prove a fall, since Bullet does not apply it to a sleeping
    // body. One step shows that the body really moves.
    world->step(100);
    EXPECT_LT(dynamic->getVelocity().y(), 0.0f);
}

TEST_F(DynamicRecords, RemovingASnappedBodyRestoresItsGravityOnReturn) {
    auto dynamic = makeServerDynamic(btVector3(0, 50, 0));
    auto player = std::make_shared<network::JoinedClient>();
    dynamic->snapToCursor(player, {0, 0, 5});
    dynamic->removeFromWorld();
    EXPECT_FALSE(world->hasBody(dynamic->getBody()));
    btTransform back;
    back.setIdentity();
    // The body was removed while its gravity was switched off by the snap, so the return has to
    // bring back the normal value. It also marks a full refresh as due.
    dynamic->returnToWorld(back);
    EXPECT_EQ(toGlm(dynamic->getBody()->getGravity()), glm::vec3(0, -70, 0));
    EXPECT_TRUE(dynamic->fullRefreshDue);
}

TEST_F(DynamicRecords, BodyLeadsBackToItsDynamic) {
    qvl::test::LogCapture log;
    auto dynamic = makeServerDynamic();
    EXPECT_EQ(dynamicFromBody(dynamic->getBody()), dynamic);
    // The user index tells what kind of object owns a body. With the brick's index the lookup
    // gives null and logs the mismatch.
    btRigidBody other(0, nullptr, nullptr);
    other.setUserIndex(bodyKindBrick);
    EXPECT_FALSE(dynamicFromBody(&other));
    EXPECT_TRUE(log.contains("btRigidBody expected to have dynamic type but didn't"));
    EXPECT_EQ(dynamic->getKind(), 0);
    dynamic->projectile = true;
    EXPECT_EQ(dynamic->getKind(), 2);
}

// A dynamic at scale 1 uses the type's collision shape, and any other scale gives it one of its
// own. Going back to 1 must return to the shared shape and let go of the own one.
TEST_F(DynamicRecords, ScaleBackToOneSharesTheTypeShape) {
    auto dynamic = makeServerDynamic();
    dynamic->setScale({2, 2, 2}, false);
    EXPECT_NE(dynamic->getBody()->getCollisionShape(), serverType->collisionShape.get());
    dynamic->setScale({1, 1, 1}, false);
    EXPECT_EQ(dynamic->getBody()->getCollisionShape(), serverType->collisionShape.get());
    EXPECT_FALSE(dynamic->ownShape);
    qvl::test::LogCapture log;
    // NaN comes out as 1 and -2 as 2, with one error logged for each, while 3 passes unchanged.
    dynamic->setScale({NAN, -2, 3}, false);
    EXPECT_EQ(dynamic->scale, glm::vec3(1, 2, 3));
    EXPECT_EQ(log.errors().size(), 2u) << log.dump();
}

TEST_F(DynamicRecords, WaterSubmersion) {
    auto dynamic = makeServerDynamic(btVector3(0, 0, 0)); // a unit cube from -0.5 to 0.5
    WaterSurface water(0.25f, 0, 0, 0);
    water.enabled = true;
    btVector3 min, max;
    // The bounds are read from the body because Bullet's box can be slightly larger than the
    // shape. For an exact unit cube the fraction would be (0.25 + 0.5) / 1 = 0.75.
    dynamic->getBody()->getAabb(min, max);
    float height = max.y() - min.y();
    EXPECT_NEAR(dynamic->getSubmergedFraction(water), (0.25f - min.y()) / height, 1e-5f);
    // Levels far above and far below the body must give exactly 1 and 0, not values beyond that
    // range.
    water.level = 10;
    EXPECT_EQ(dynamic->getSubmergedFraction(water), 1.0f);
    water.level = -10;
    EXPECT_EQ(dynamic->getSubmergedFraction(water), 0.0f);
}

} // namespace
} // namespace qvl::simulation

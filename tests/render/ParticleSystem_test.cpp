// The particle system without a picture: emission times and directions from the emitter clock,
// closed-form motion, culling and sorting, with explicit times and a seeded generator.
#include <cmath>
#include <random>

#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include "render/ParticleSystem.h"
#include "support/LogCapture.h"

namespace qvl::render {
namespace {

using simulation::EmitterClock;
using simulation::EmitterTypeData;
using simulation::ParticleTypeData;

// Runs the particle system without textures or drawing, at times given by hand, so births,
// positions and counts can be worked out exactly. Particle and emitter types are set first; emit
// then advances a clock owned by the caller and adds particles to the list of their type, and
// update turns those lists into the instances to draw. With a known seed, comparing the generator
// to a fresh one shows whether a random number was drawn.
constexpr uint32_t seed = 1234;
glm::quat const identity(1.0f, 0.0f, 0.0f, 0.0f);

// An emitter type without any randomness: straight along theta/phi at speed 1.
EmitterTypeData fixedEmitter(float periodMS, float theta = 90.0f, float phiReferenceVel = 0.0f) {
    EmitterTypeData type;
    // With a single particle type there is nothing to choose between, so no random number is
    // needed here either.
    type.particles = {0};
    type.ejectionPeriodMS = periodMS;
    type.periodVarianceMS = 0.0f;
    type.ejectionVelocity = 1.0f;
    type.velocityVariance = 0.0f;
    type.thetaMin = type.thetaMax = theta;
    type.phiReferenceVel = phiReferenceVel;
    type.phiVariance = 0.0f;
    return type;
}

// A minute outlasts the times used in these tests, so such particles don't expire in the middle of
// one.
ParticleTypeData longLived() {
    ParticleTypeData type;
    type.lifetimeMS = 60000.0f;
    return type;
}

// The clock is kept between calls of emitAt, so successive calls continue one emitter. A test that
// needs a second emitter makes its own clock.
struct ParticleSystemTest : testing::Test {
    ParticleSystem system{nullptr, seed};
    EmitterClock clock;

    void SetUp() override { system.setParticleType(0, longLived()); }

    void emitAt(double now, glm::vec3 const& position = glm::vec3(0.0f), glm::quat const& rotation = identity,
                glm::vec3 const* target = nullptr) {
        system.emit(clock, 0, position, rotation, glm::vec3(0.0f), now, glm::vec4(1.0f), target, 1.0f);
    }
    std::vector<ParticleSystem::Particle> const& particles() const { return system.particleTypes[0].particles; }
};

TEST_F(ParticleSystemTest, TheClockEmitsAtDueTimesWhateverTheFrames) {
    system.setEmitterType(0, fixedEmitter(100.0f));
    emitAt(1000.0);
    ASSERT_EQ(particles().size(), 1u) << "an emitter first seen at T emits at T";
    EXPECT_EQ(particles()[0].birthMS, 1000.0);
    EXPECT_EQ(clock.startMS, 1000.0);
    EXPECT_EQ(clock.nextEmissionMS, 1100.0);
    // 250 ms after the first call the emissions of 1100 and 1200 are due, and 1300 is not. The
    // emitter moved 25 units meanwhile, so they are born at 25 x 100 / 250 = 10 and at 20.
    emitAt(1250.0, glm::vec3(25.0f, 0.0f, 0.0f));
    ASSERT_EQ(particles().size(), 3u);
    EXPECT_EQ(particles()[1].birthMS, 1100.0);
    EXPECT_FLOAT_EQ(particles()[1].position.x, 10.0f) << "born along the path, 100 of 250 ms in";
    EXPECT_FLOAT_EQ(particles()[2].position.x, 20.0f);

    // A jump of 32 units or more is a teleport: every particle of the call at the new place.
    emitAt(1500.0, glm::vec3(57.0f, 0.0f, 0.0f));
    // Due at 1300, 1400 and 1500, the last exactly at the time of the call. The move from 25 to 57
    // is exactly 32 units, so it already counts as a teleport.
    ASSERT_EQ(particles().size(), 6u);
    for (size_t i = 3; i < 6; i++)
        EXPECT_EQ(particles()[i].position, glm::vec3(57.0f, 0.0f, 0.0f)) << i;
}

TEST_F(ParticleSystemTest, ShortPeriodsEmitPerMillisecondUpToTheCallLimit) {
    // A period of 0 acts as 1 ms; otherwise the next emission would never move past the current
    // time.
    EmitterTypeData type = fixedEmitter(0.0f);
    system.setEmitterType(0, type);
    emitAt(0.0);
    emitAt(10.0);
    EXPECT_EQ(particles().size(), 11u) << "one at 0, then one per millisecond";
    // 9990 emissions are due, from 11 to 10000, but one call makes at most 512. The next is then
    // set to 10000 + 1, so later calls don't catch up on the rest.
    emitAt(10000.0);
    EXPECT_EQ(particles().size(), 11u + 512u);
    EXPECT_EQ(clock.nextEmissionMS, 10001.0) << "the backlog is dropped: now + the period";
}

TEST_F(ParticleSystemTest, TheCapPausesEmissionWhileTheClockKeepsTime) {
    system.setEmitterType(0, fixedEmitter(10.0f));
    // A negative limit becomes 0 and must not wrap round to a huge unsigned number.
    system.setMaxParticles(-5);
    EXPECT_EQ(system.maxParticles, 0u);
    emitAt(0.0);
    // The emissions due from 0 to 90 are passed over, not saved up, so the next one is at 100.
    emitAt(95.0);
    EXPECT_TRUE(particles().empty());
    EXPECT_EQ(clock.nextEmissionMS, 100.0);

    // An undefined emitter type, or one without particle types, only advances the clock.
    system.setMaxParticles(100);
    EmitterClock other;
    system.emit(other, 9, glm::vec3(0.0f), identity, glm::vec3(0.0f), 50.0, glm::vec4(1.0f), nullptr, 1.0f);
    EXPECT_TRUE(other.started);
    EXPECT_EQ(other.lastUpdateMS, 50.0);
    EmitterTypeData empty = fixedEmitter(10.0f);
    empty.particles.clear();
    system.setEmitterType(1, empty);
    system.emit(other, 1, glm::vec3(0.0f), identity, glm::vec3(0.0f), 60.0, glm::vec4(1.0f), nullptr, 1.0f);
    // With no particle type to emit, the next emission is set to the current time and not a period
    // later.
    EXPECT_EQ(other.nextEmissionMS, 60.0);
    EXPECT_TRUE(particles().empty());
}

TEST_F(ParticleSystemTest, DirectionsFollowThetaPhiAndTheEmitterRotation) {
    glm::vec3 const x(1, 0, 0), z(0, 0, 1);
    // Phi turns by 90 degrees per second and the period is one second, so the first particle
    // leaves at phi 0 and the second at phi 90.
    system.setEmitterType(0, fixedEmitter(1000.0f, 90.0f, 90.0f));
    emitAt(0.0);
    EXPECT_TRUE(system.random == std::mt19937(seed)) << "no variance, one type: no random draw";
    emitAt(1000.0);
    ASSERT_EQ(particles().size(), 2u);
    EXPECT_NEAR(glm::length(particles()[0].velocity - x), 0.0f, 1e-5f) << "theta 90, phi 0: +x";
    EXPECT_NEAR(glm::length(particles()[1].velocity - z), 0.0f, 1e-5f) << "phi turned 90 degrees in 1 s";

    system.setEmitterType(1, fixedEmitter(1000.0f));
    EmitterClock turned;
    glm::quat quarter = glm::angleAxis(glm::half_pi<float>(), glm::vec3(0, 1, 0));
    // Emitter type 1 also emits particle type 0, so its particle is third in the same list.
    system.emit(turned, 1, glm::vec3(0.0f), quarter, glm::vec3(0.0f), 0.0, glm::vec4(1.0f), nullptr, 1.0f);
    EXPECT_NEAR(glm::length(particles()[2].velocity + z), 0.0f, 1e-5f) << "+x turned about +y is -z";
}

TEST_F(ParticleSystemTest, AimedParticlesDieAtTheirTarget) {
    // Theta 0 differs from the direction to the target, so the velocity checked below can only
    // come from aiming. The distance of 10 at speed 5 takes 2 s, which replaces the type's
    // lifetime of 60 s.
    EmitterTypeData type = fixedEmitter(1000.0f, 0.0f);
    type.ejectionVelocity = 5.0f;
    system.setEmitterType(0, type);
    glm::vec3 target(0.0f, 0.0f, -10.0f);
    emitAt(0.0, glm::vec3(0.0f), identity, &target);
    ASSERT_EQ(particles().size(), 1u);
    EXPECT_NEAR(particles()[0].lifetimeMS, 2000.0f, 0.01f);
    EXPECT_NEAR(glm::length(particles()[0].velocity - glm::vec3(0, 0, -5)), 0.0f, 1e-4f);
}

TEST_F(ParticleSystemTest, RandomRangesDrawOnlyWhenNotEmpty) {
    EXPECT_EQ(system.randomRange(3.0f, 3.0f), 3.0f);
    EXPECT_EQ(system.randomRange(5.0f, 1.0f), 5.0f);
    // Must be checked before the loop, whose draws advance the generator. Equal or reversed bounds
    // have to return the first one without a draw.
    EXPECT_TRUE(system.random == std::mt19937(seed));
    for (int i = 0; i < 1000; i++) {
        float value = system.randomRange(-2.0f, 2.0f);
        ASSERT_GE(value, -2.0f);
        ASSERT_LT(value, 2.0f);
    }
}

// Where the one particle of a type is after `seconds`, as update computes it.
glm::vec3 movedParticle(ParticleTypeData type, glm::vec3 velocity, float scale, float seconds) {
    ParticleSystem system(nullptr, seed);
    type.lifetimeMS = 60000.0f;
    system.setParticleType(0, type);
    ParticleSystem::Particle particle;
    particle.velocity = velocity;
    particle.scale = scale;
    particle.lifetimeMS = 60000.0f;
    system.particleTypes[0].particles.push_back(particle);
    system.update(seconds * 1000.0, glm::vec3(0.0f), 1000.0f);
    EXPECT_EQ(system.instances.size(), 1u);
    // NaN fails every comparison, so a missing instance can't pass for a position.
    return system.instances.empty() ? glm::vec3(NAN) : glm::vec3(system.instances[0].positionSize);
}

TEST(ParticleMotion, ClosedFormWithAndWithoutDrag) {
    // Without drag the fall is half of gravity times scale times time squared: 0.5 x -10 x 2 x 1 =
    // -10.
    ParticleTypeData falling;
    falling.gravity = glm::vec3(0.0f, -10.0f, 0.0f);
    EXPECT_NEAR(movedParticle(falling, glm::vec3(0.0f), 2.0f, 1.0f).y, -10.0f, 1e-4f) << "gravity times the scale";
    ParticleTypeData dragged;
    // With drag 1 the distance after one second is 10 x (1 - 1/e) = 6.3212, where free flight
    // would give 10.
    dragged.drag = glm::vec3(1.0f);
    glm::vec3 p = movedParticle(dragged, glm::vec3(10.0f, 0.0f, 0.0f), 1.0f, 1.0f);
    EXPECT_NEAR(p.x, 6.3212f, 1e-4f);
    EXPECT_EQ(p.y, 0.0f);
}

TEST(ParticleUpdate, CullsSortsWhereAskedAndCounts) {
    ParticleSystem system(nullptr, seed);
    ParticleTypeData kept = longLived();
    ParticleTypeData sorted = longLived();
    sorted.needsSorting = true;
    system.setParticleType(0, kept);
    system.setParticleType(1, sorted);
    // Both types get the same distances in the same unsorted order, so only the sorting flag can
    // make their instances differ.
    for (int type = 0; type < 2; type++)
        for (float x : {2.0f, 9.0f, 5.0f}) {
            ParticleSystem::Particle particle;
            particle.position = glm::vec3(x, 0.0f, 0.0f);
            particle.lifetimeMS = 60000.0f;
            system.particleTypes[type].particles.push_back(particle);
        }
    // Its lifetime of 10 ms is over at the update at 100 ms, so it must be removed and not merely
    // left undrawn: the count of living particles is 6, not 7.
    ParticleSystem::Particle dead;
    dead.lifetimeMS = 10.0f;
    system.particleTypes[0].particles.push_back(dead);
    system.update(100.0, glm::vec3(0.0f), 100.0f);
    ASSERT_EQ(system.instances.size(), 6u);
    float order[6];
    for (int i = 0; i < 6; i++)
        order[i] = system.instances[static_cast<size_t>(i)].positionSize.x;
    EXPECT_EQ(std::vector<float>(order, order + 3), (std::vector<float>{2, 9, 5})) << "particle order";
    EXPECT_EQ(std::vector<float>(order + 3, order + 6), (std::vector<float>{9, 5, 2})) << "back to front";
    // Instances are laid out type by type, so the second type starts after the three of the first.
    EXPECT_EQ(system.particleTypes[1].firstInstance, 3);
    EXPECT_EQ(system.getStats(), "6 alive, 6 drawn") << "the dead one is gone";

    // Culling: beyond the draw radius plus the particle's size.
    system.particleTypes.resize(1);
    // Of the distances 2, 5 and 9 the first two lie within 6.5. The last is 2.5 beyond it, more
    // than the particle's size, so it isn't drawn but still counts as alive.
    system.update(100.0, glm::vec3(0.0f), 6.5f);
    EXPECT_EQ(system.getStats(), "3 alive, 2 drawn");
}

TEST(ParticleTypes, ATextureOutsideTheGameFolderIsRefused) {
    test::LogCapture log;
    ParticleSystem system(nullptr, seed);
    ParticleTypeData spark;
    spark.name = "Spark";
    spark.texture = "../spark.png";
    // The system has no texture manager, so the path has to be refused before one is needed. The
    // type itself is still stored, just without a texture, and the skipped index 1 stays
    // undefined.
    system.setParticleType(2, spark);
    EXPECT_TRUE(log.has("Not loading the texture for particle type Spark, its file isn't inside the game folder: "
                        "../spark.png"))
        << log.dump();
    ASSERT_NE(system.getParticleType(2), nullptr);
    EXPECT_EQ(system.particleTypes[2].texture, nullptr);
    EXPECT_FALSE(system.getParticleType(1));
}

} // namespace
} // namespace qvl::render

#include <cmath>

#include <gtest/gtest.h>

#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>

#include "SimulationTestSupport.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/SimObject.h"
#include "simulation/Terrain.h"

namespace qvl::simulation {
namespace {

using test::flatTerrain;
using test::makeTerrain;

// Heights 0 at (0, 0), 1 at (1, 0), 2 at (0, 1), 3 at (1, 1), spacing 1.
std::shared_ptr<Terrain> square() { return makeTerrain(2, 2, {0, 1, 2, 3}, 1); }

// A bumpy 5 × 4 terrain for comparisons with brute force.
std::shared_ptr<Terrain> bumpy(float spacing) {
    std::vector<float> heights;
    for (int i = 0; i < 20; i++)
        heights.push_back(std::sin(i * 1.7f) * 6 + (i % 3));
    return makeTerrain(5, 4, heights, spacing);
}

TEST(TerrainQueries, HeightAtOnTheTwoByTwoSquare) {
    auto terrain = square();
    struct Case {
        float x, z, height;
    };
    Case const cases[] = {
        {0.25f, 0.25f, 0.75f},
        {0.75f, 0.75f, 2.25f},
        {2.25f, 0.25f, 0.75f},
        {-0.75f, 0.25f, 1.25f},
        {1.25f, 0.25f, 1.25f},
        {0, 0, 0},
        {1, 1, 3},
        {-2, -2, 0},
        // On the diagonal both triangles agree.
        {0.5f, 0.5f, 1.5f},
        {0.25f, 0.75f, 1.75f},
    };
    for (Case c : cases)
        EXPECT_FLOAT_EQ(terrain->heightAt(c.x, c.z), c.height) << c.x << ", " << c.z;
}

TEST(TerrainQueries, NormalAt) {
    auto flat = flatTerrain(5);
    EXPECT_EQ(flat->normalAt(3.3f, -7.1f), glm::vec3(0, 1, 0));
    auto ramp = makeTerrain(4, 1 + 1, {0, 1, 2, 3, 0, 1, 2, 3}, 2);
    glm::vec3 expected = glm::vec3(-0.5f, 1, 0) / std::sqrt(1.25f);
    glm::vec3 normal = ramp->normalAt(1.5f, 0.5f);
    EXPECT_NEAR(normal.x, expected.x, 1e-6f);
    EXPECT_NEAR(normal.y, expected.y, 1e-6f);
    EXPECT_NEAR(normal.z, 0, 1e-6f);
}

TEST(TerrainQueries, PointsThatAreNotFiniteOrVeryFarAreSafe) {
    auto terrain = bumpy(2);
    EXPECT_TRUE(std::isnan(terrain->heightAt(NAN, 1)));
    EXPECT_TRUE(std::isnan(terrain->heightAt(1, INFINITY)));
    EXPECT_EQ(terrain->normalAt(NAN, 0), glm::vec3(0, 1, 0));
    // Far beyond any int: still a height of the surface.
    for (float far : {1e30f, -3e38f, 2147483648.0f, -1e20f}) {
        float height = terrain->heightAt(far, far);
        EXPECT_GE(height, terrain->lowest) << far;
        EXPECT_LE(height, terrain->highest) << far;
    }
    EXPECT_EQ(terrain->extremeIn(NAN, 0, 1, 1, true), terrain->highest);
    EXPECT_EQ(terrain->extremeIn(0, -INFINITY, 1, 1, false), terrain->lowest);
    // A huge rectangle holds every sample, and takes no time.
    EXPECT_EQ(terrain->extremeIn(-1e30f, -1e30f, 1e30f, 1e30f, true), terrain->highest);
    EXPECT_EQ(terrain->extremeIn(-1e30f, -1e30f, 1e30f, 1e30f, false), terrain->lowest);
    // A long thin one is bounded by the period of the surface.
    float thin = terrain->extremeIn(-3e37f, 1, 3e37f, 1.5f, true);
    EXPECT_TRUE(std::isfinite(thin));
    EXPECT_LE(thin, terrain->highest);
    EXPECT_EQ(terrain->lowestBrickY(-2147483647, -2147483647, 2147483647, 2147483647),
              static_cast<int>(std::ceil(terrain->lowest / 0.4f - 0.001f)));
}

TEST(TerrainQueries, ExtremeInMatchesBruteForce) {
    auto terrain = bumpy(1.5f);
    struct Rect {
        float x0, z0, x1, z1;
    };
    Rect const rects[] = {{0.3f, 0.2f, 0.3f, 0.2f},   {0.1f, 0.1f, 1.2f, 0.9f}, {-3.7f, 2.2f, 1.1f, 4.0f},
                          {5.2f, -6.1f, 9.9f, -1.3f}, {0.0f, 0.0f, 3.0f, 3.0f}, {-20, -20, -12.5f, -11}};
    for (Rect r : rects) {
        float high = -1e9f, low = 1e9f;
        int const steps = 300;
        for (int a = 0; a <= steps; a++) {
            for (int b = 0; b <= steps; b++) {
                float h = terrain->heightAt(r.x0 + (r.x1 - r.x0) * a / steps, r.z0 + (r.z1 - r.z0) * b / steps);
                high = std::max(high, h);
                low = std::min(low, h);
            }
        }
        // Dense sampling can only come close from inside; the exact answer is never below it.
        float slack = 0.1f;
        EXPECT_GE(terrain->extremeIn(r.x0, r.z0, r.x1, r.z1, true), high - 1e-4f) << r.x0;
        EXPECT_LE(terrain->extremeIn(r.x0, r.z0, r.x1, r.z1, true), high + slack) << r.x0;
        EXPECT_LE(terrain->extremeIn(r.x0, r.z0, r.x1, r.z1, false), low + 1e-4f) << r.x0;
        EXPECT_GE(terrain->extremeIn(r.x0, r.z0, r.x1, r.z1, false), low - slack) << r.x0;
    }
    // A single point is its height.
    EXPECT_EQ(terrain->extremeIn(0.3f, 0.2f, 0.3f, 0.2f, true), terrain->heightAt(0.3f, 0.2f));
}

TEST(TerrainQueries, LowestBrickY) {
    struct Case {
        float ground;
        int row;
    };
    for (Case c : {Case{0, 0}, Case{0.4f, 1}, Case{0.4002f, 1}, Case{0.41f, 2}, Case{-0.4f, -1}, Case{-0.5f, -1}})
        EXPECT_EQ(flatTerrain(c.ground)->lowestBrickY(3, -5, 4, 2), c.row) << c.ground;
    // The lowest ground under the footprint counts: a brick may cut into a slope.
    auto ramp = makeTerrain(4, 2, {0, 4, 8, 12, 0, 4, 8, 12}, 1);
    EXPECT_EQ(ramp->lowestBrickY(1, 0, 2, 1), 10); // heights 4 to 12 along x
}

TEST(TerrainQueries, MakeBodiesTilesTheWorld) {
    auto terrain = makeTerrain(256, 256, std::vector<float>(256 * 256, 0), 2);
    auto const& bodies = terrain->makeBodies();
    EXPECT_EQ(terrain->tileWidth, 2048);
    EXPECT_EQ(terrain->tileDepth, 2048);
    EXPECT_EQ(terrain->tilesAcross, 20);
    EXPECT_EQ(terrain->tilesDown, 20);
    EXPECT_EQ(bodies.size(), 400u);
    EXPECT_EQ(terrain->shapes.size(), 1u);
    EXPECT_EQ(&terrain->makeBodies(), &bodies);
    EXPECT_EQ(terrain->makeBodies().size(), 400u);
    btRigidBody const& tile = *bodies.front();
    EXPECT_EQ(tile.getUserIndex(), bodyKindGround);
    EXPECT_TRUE(tile.getCollisionFlags() & btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
    EXPECT_TRUE(tile.isStaticObject());
    EXPECT_FLOAT_EQ(tile.getFriction(), 1.0f);

    // Nothing before a load.
    Terrain unloaded;
    EXPECT_TRUE(unloaded.makeBodies().empty());
}

TEST(TerrainQueries, TileSizesAndShapes) {
    struct Case {
        int width;
        int tileWidth;
        size_t shapes;
    };
    // Two rows keep the heightmaps small; the tile size depends on each direction alone.
    for (Case c :
         {Case{1000, 2000, 1}, Case{300, 1800, 1}, Case{4096, 2048, 2}, Case{3000, 1500, 2}, Case{4097, 4097, 1}}) {
        auto terrain = makeTerrain(c.width, 2, std::vector<float>(static_cast<size_t>(c.width) * 2, 1), 2);
        terrain->makeBodies();
        EXPECT_EQ(terrain->tileWidth, c.tileWidth) << c.width;
        EXPECT_EQ(terrain->tileDepth, 2048) << c.width;
        EXPECT_EQ(terrain->shapes.size(), c.shapes) << c.width;
        EXPECT_EQ(terrain->bodies.size(), static_cast<size_t>(terrain->tilesAcross * terrain->tilesDown));
        EXPECT_GE(terrain->tilesAcross / 2 * terrain->tileWidth * 2.0f, 40960.0f) << c.width;
    }
}

TEST(TerrainQueries, TinySpacingGrowsTilesInsteadOfMultiplyingThem) {
    auto terrain = makeTerrain(4, 4, std::vector<float>(16, 0), 0.05f);
    terrain->folderName = "Terrain_Tiny";
    test::CapturedErrors errors;
    terrain->makeBodies();
    ASSERT_EQ(errors.lines.size(), 1u);
    EXPECT_NE(errors.lines[0].find("Terrain_Tiny"), std::string::npos) << errors.lines[0];
    EXPECT_LE(terrain->tilesAcross, Terrain::mostTilesPerAxis);
    EXPECT_LE(terrain->tilesDown, Terrain::mostTilesPerAxis);
    EXPECT_EQ(terrain->tileWidth % 4, 0);
    EXPECT_GE(terrain->tilesAcross / 2 * terrain->tileWidth * 0.05f, 40960.0f);
    EXPECT_GE(terrain->tilesDown / 2 * terrain->tileDepth * 0.05f, 40960.0f);
    EXPECT_EQ(terrain->shapes.size(), 1u);
}

// Bullet's own view of the tiles (its heightfield ray test, which the game's queries skip)
// must agree with heightAt everywhere, across tile borders and on both sides of the origin.
TEST(TerrainQueries, PhysicsTilesMatchTheHeights) {
    for (float spacing : {2.0f, 0.75f}) {
        PhysicsWorld world;
        auto terrain = bumpy(spacing);
        ASSERT_TRUE(world.setTerrain(terrain));
        float reach = terrain->tilesAcross / 2 * terrain->tileWidth * spacing;
        float const xs[] = {0.3f, 3.7f, -5.2f, 1000.1f, -reach + 4.9f, reach - 3.3f, 4096 * spacing + 0.6f};
        for (float x : xs) {
            float z = x * 0.37f + 0.45f;
            btVector3 from(x, 50, z), to(x, -50, z);
            btCollisionWorld::ClosestRayResultCallback hit(from, to);
            world.dynamicsWorld->rayTest(from, to, hit);
            ASSERT_TRUE(hit.hasHit()) << x;
            EXPECT_NEAR(hit.m_hitPointWorld.y(), terrain->heightAt(x, z), 0.05f) << "spacing " << spacing << " x " << x;
        }
    }
}

TEST(TerrainQueries, RaycastAgainstTheSurface) {
    auto terrain = bumpy(2);
    float fraction = 7;
    btVector3 normal(7, 7, 7);
    // No tiles yet: a miss.
    EXPECT_EQ(terrain->raycast({1, 50, 1}, {1, -50, 1}, fraction, normal), nullptr);
    terrain->makeBodies();

    // Straight down from above: up-facing normal, the height where it hits.
    btRigidBody* tile = terrain->raycast({1.3f, 50, 2.2f}, {1.3f, -50, 2.2f}, fraction, normal);
    ASSERT_NE(tile, nullptr);
    EXPECT_NEAR(50 - 100 * fraction, terrain->heightAt(1.3f, 2.2f), 1e-3f);
    glm::vec3 expected = terrain->normalAt(1.3f, 2.2f);
    EXPECT_NEAR(normal.x(), expected.x, 1e-5f);
    EXPECT_NEAR(normal.y(), expected.y, 1e-5f);
    EXPECT_EQ(normal.w(), 0.0f);
    // From below: the normal faces the start.
    ASSERT_NE(terrain->raycast({1.3f, -50, 2.2f}, {1.3f, 50, 2.2f}, fraction, normal), nullptr);
    EXPECT_LT(normal.y(), 0);

    // Slanted rays land on the surface.
    for (float x : {-13.0f, 0.0f, 7.7f, 33.3f}) {
        btVector3 from(x, 40, x * 0.5f), to(x + 17, -30, x * 0.5f - 9);
        ASSERT_NE(terrain->raycast(from, to, fraction, normal), nullptr) << x;
        btVector3 point = from + (to - from) * fraction;
        EXPECT_NEAR(point.y(), terrain->heightAt(point.x(), point.z()), 1e-3f) << x;
    }

    // Above the highest point and level: a miss.
    btVector3 kept(1, 2, 3);
    float keptFraction = 0.25f;
    EXPECT_EQ(
        terrain->raycast({-50, terrain->highest + 0.01f, 3}, {50, terrain->highest + 0.01f, 3}, keptFraction, kept),
        nullptr);
    EXPECT_EQ(kept, btVector3(1, 2, 3));
    EXPECT_EQ(keptFraction, 0.25f);
}

TEST(TerrainQueries, RaycastBeyondTheTilesOrWithoutAnEndMisses) {
    auto terrain = flatTerrain(0); // tiles reach exactly 40960
    terrain->makeBodies();
    float fraction = 0.5f;
    btVector3 normal(1, 2, 3);
    EXPECT_NE(terrain->raycast({40900, 5, 0}, {40900, -5, 0}, fraction, normal), nullptr);
    EXPECT_EQ(terrain->raycast({41000, 5, 0}, {41000, -5, 0}, fraction, normal), nullptr);
    EXPECT_EQ(terrain->raycast({0, 5, -41000}, {0, -5, -41000}, fraction, normal), nullptr);

    for (float bad : {NAN, INFINITY, -INFINITY}) {
        fraction = 0.5f;
        normal = btVector3(1, 2, 3);
        EXPECT_EQ(terrain->raycast({bad, 5, 0}, {0, -5, 0}, fraction, normal), nullptr);
        EXPECT_EQ(terrain->raycast({0, 5, 0}, {0, bad, 0}, fraction, normal), nullptr);
        EXPECT_EQ(fraction, 0.5f);
        EXPECT_EQ(normal, btVector3(1, 2, 3));
    }

    // An enormous segment is clipped to the tiled area, so it is answered at once.
    ASSERT_NE(terrain->raycast({-3e38f, 5, 1}, {3e38f, -5, 1}, fraction, normal), nullptr);
    EXPECT_NEAR(fraction, 0.5f, 1e-3f);
    EXPECT_EQ(terrain->raycast({-3e38f, 5, 1}, {3e38f, 5, 1e30f}, fraction, normal), nullptr);
}

// A ray grazing a finely spaced terrain walks at most mostCellsPerRay cells: ground met within
// them is hit, ground met further along is not.
TEST(TerrainQueries, RaycastWalksABoundedNumberOfCells) {
    float const spacing = 0.05f;
    auto terrain = flatTerrain(0.0f, spacing);
    terrain->makeBodies();
    auto groundAfterCells = [&](double cells) {
        float meet = static_cast<float>(cells * spacing); // the ray reaches y = 0 halfway along
        float fraction = 0;
        btVector3 normal;
        return terrain->raycast({0, 0.0009f, 0.01f}, {2 * meet, -0.0009f, 0.01f}, fraction, normal) != nullptr;
    };
    EXPECT_TRUE(groundAfterCells(Terrain::mostCellsPerRay * 0.9));
    EXPECT_FALSE(groundAfterCells(Terrain::mostCellsPerRay * 1.1));
}

TEST(TerrainQueries, ContactsArePushedOutOfTheGround) {
    auto terrain = makeTerrain(4, 2, {0, 2, 4, 6, 0, 2, 4, 6}, 2); // rising along x
    terrain->makeBodies();
    btRigidBody& tile = *terrain->bodies.front();
    btSphereShape ball(1);
    btCollisionObject thing;
    thing.setCollisionShape(&ball);
    btTransform identity = btTransform::getIdentity();
    btCollisionObjectWrapper thingWrap(nullptr, &ball, &thing, identity, -1, -1);
    btCollisionObjectWrapper tileWrap(nullptr, tile.getCollisionShape(), &tile, tile.getWorldTransform(), -1, -1);
    glm::vec3 n = terrain->normalAt(1, 1);
    btVector3 ground(n.x, n.y, n.z);

    auto contact = [](btVector3 const& normalOnB) {
        btManifoldPoint point(btVector3(0, 0, 0), btVector3(0, 0, 0), normalOnB, -0.5f);
        point.m_positionWorldOnA = btVector3(1, 0.5f, 1);
        point.m_positionWorldOnB = btVector3(1, 1, 1);
        return point;
    };

    // Already pointing out of the ground: kept.
    btManifoldPoint out = contact(btVector3(0, 1, 0));
    EXPECT_FALSE(Terrain::keepOutOfGround(out, &thingWrap, 0, 0, &tileWrap, 0, 0));
    EXPECT_EQ(out.m_normalWorldOnB, btVector3(0, 1, 0));
    EXPECT_EQ(out.m_distance1, -0.5f);

    // Pointing into it: the terrain's normal and the distance along it.
    btManifoldPoint into = contact(btVector3(0, -1, 0));
    EXPECT_TRUE(Terrain::keepOutOfGround(into, &thingWrap, 0, 0, &tileWrap, 0, 0));
    EXPECT_NEAR((into.m_normalWorldOnB - ground).length(), 0, 1e-6f);
    EXPECT_NEAR(into.m_distance1, btVector3(0, -0.5f, 0).dot(ground), 1e-6f);

    // The terrain as the first object: the normal is turned around.
    btManifoldPoint swapped = contact(btVector3(0, 1, 0));
    EXPECT_TRUE(Terrain::keepOutOfGround(swapped, &tileWrap, 0, 0, &thingWrap, 0, 0));
    EXPECT_NEAR((swapped.m_normalWorldOnB + ground).length(), 0, 1e-6f);

    // No terrain in the contact: untouched.
    btManifoldPoint neither = contact(btVector3(0, -1, 0));
    EXPECT_FALSE(Terrain::keepOutOfGround(neither, &thingWrap, 0, 0, &thingWrap, 0, 0));
    EXPECT_EQ(neither.m_normalWorldOnB, btVector3(0, -1, 0));
}

TEST(TerrainQueries, BodiesRestOnTheTerrain) {
    auto world = std::make_shared<PhysicsWorld>();
    ASSERT_TRUE(world->setTerrain(flatTerrain(7.3f)));
    btBoxShape shape(btVector3(0.5f, 0.5f, 0.5f));
    btVector3 inertia;
    shape.calculateLocalInertia(1, inertia);
    btRigidBody box(1, nullptr, &shape, inertia);
    btTransform place = btTransform::getIdentity();
    place.setOrigin(btVector3(-3, 12, 5));
    box.setWorldTransform(place);
    world->dynamicsWorld->addRigidBody(&box);
    for (int i = 0; i < 10; i++)
        world->step(1000);
    EXPECT_NEAR(box.getWorldTransform().getOrigin().y(), 7.8f, 0.1f);
    world->removeBody(&box);
}

} // namespace
} // namespace qvl::simulation

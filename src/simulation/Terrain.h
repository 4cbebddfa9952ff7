#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <glm/vec3.hpp>

namespace qvl::simulation {

class PhysicsWorld;

// The world's ground read from a terrain folder ("Add-ons/Terrain_*" holding "terrain.txt", a
// heightmap, a ground material and grass sprites): a grid of heights that repeats forever along
// x and z, with physics tiles reaching at least 40960 units out from the origin. Loaded once
// on the main thread; afterwards only the physics tile fields change (once, in makeBodies), so
// the height queries may run on worker threads too. Nothing here draws: the renderers read
// the fields.
class Terrain {
public:
    std::vector<float> heights;     // width × depth, entry z * width + x (x column, z row from the top)
    std::vector<std::string> files; // every file the terrain consists of, offered to joining players
    std::vector<std::unique_ptr<btCollisionShape>> shapes; // distinct physics tile shapes
    std::vector<std::unique_ptr<btRigidBody>> bodies;      // tile (a, b) at a * tilesDown + b
    int tileWidth = 0;                                     // samples per tile along x
    int tileDepth = 0;                                     // samples per tile along z
    int tilesAcross = 0;                                   // tiles along x
    int tilesDown = 0;                                     // tiles along z
    std::string path;                                      // the "terrain.txt" given to load
    std::string folderName;                                // the folder holding it, for messages
    std::string material;                                  // the ground material file
    int width = 0;                                         // heightmap samples along x
    int depth = 0;                                         // heightmap samples along z
    float spacing = 2.0f;                                  // world units between samples
    float low = 0.0f;                                      // height of a sample of value 0
    float high = 40.0f;                                    // height of a sample of full value
    float textureSize = 20.0f;
    float grass = 0.0f; // amount of grass; 0 or less: none
    std::vector<std::string> grassSprites;
    float lowest = 0.0f;  // smallest entry of heights
    float highest = 0.0f; // largest entry of heights
    bool loaded = false;

    static std::array<char const*, 4> const grassSpriteNames;

    // Tiles per direction beyond which the tiles grow instead of multiplying, so that a tiny
    // spacing cannot ask for millions of bodies.
    static constexpr int mostTilesPerAxis = 128;
    // Heights further from 0 than this fail the load: they cannot be simulated sensibly.
    static constexpr float largestHeight = 1000000.0f;
    // A heightmap whose tiles would have to grow (a spacing this small covers the tiled area
    // with more samples than anyone can walk or draw) may hold at most this many samples, so
    // that a small, well-compressed file cannot make the load take gigabytes and seconds.
    static constexpr int64_t mostSamplesWithGrownTiles = 2048 * 2048;
    // The cells one ray cast walks at most; a segment that meets the ground further along
    // (in cells, so at a small spacing) misses it.
    static constexpr int64_t mostCellsPerRay = 65536;

    Terrain() = default;
    ~Terrain();
    Terrain(Terrain const&) = delete;
    Terrain& operator=(Terrain const&) = delete;

    // Loads the "terrain.txt" at `path` (relative to the game folder). True when loaded; false
    // with `message` set otherwise, and the terrain stays unloaded. Problems of single lines
    // are logged and skipped.
    bool load(std::string const& path, std::string& message);

    // Names of the folders directly in "Add-ons" that begin with "terrain_" (any case) and hold
    // a "terrain.txt", sorted by bytes; empty when there is no "Add-ons".
    static std::vector<std::string> findTerrains();
    // The folder name without its "Terrain_" prefix (any case).
    static std::string displayName(std::string const& name);
    // Lexically normal form with "/" separators; ".." that climb above the start stay in front.
    static std::string flatten(std::string const& path);

    // Queries (TerrainQueries.cpp), world units. A point that is not finite answers not-a-number
    // from heightAt and straight up from normalAt.
    float heightAt(float x, float z) const;
    glm::vec3 normalAt(float x, float z) const;
    // The highest (or lowest) height over the rectangle (x0, z0)..(x1, z1).
    float extremeIn(float x0, float z0, float x1, float z1, bool wantHighest) const;
    // The lowest brick row (plates) whose bricks over the footprint are not below the ground.
    int lowestBrickY(int x, int z, int sizeX, int sizeZ) const;
    // The tile body first hit by the segment, with the fraction along it and the unit normal
    // facing `from`; null (outputs untouched) on a miss, when an end is not finite, or when the
    // hit lies beyond the tiled area.
    btRigidBody* raycast(btVector3 const& from, btVector3 const& to, float& fraction, btVector3& normal) const;

    // Builds the physics tiles once (nothing before a successful load) and returns them.
    std::vector<std::unique_ptr<btRigidBody>> const& makeBodies();
    // Bullet's contact-added callback: turns a contact that pushes a body into the ground to
    // push along the terrain's normal. True when it changed the contact.
    static bool keepOutOfGround(btManifoldPoint& point, btCollisionObjectWrapper const* object0, int part0, int index0,
                                btCollisionObjectWrapper const* object1, int part1, int index1);

    // Samples per physics tile for a heightmap of `samples` along an axis, and the tiles along
    // that axis that reach the whole tiled area before any growing.
    static int tileSizeFor(int samples);
    static int tilesFor(int tileSize, float spacing);
    // True when a heightmap of that size at that spacing needs its tiles grown to stay within
    // mostTilesPerAxis.
    static bool tilesMustGrow(int width, int depth, float spacing);

    // Sample (x, z) for any integers, wrapped into the heightmap.
    float sampleHeight(int64_t x, int64_t z) const;
    // The physics world whose Bullet world holds the tiles, null while none does.
    PhysicsWorld const* bodiesWorld() const { return inWorld; }

private:
    friend class PhysicsWorld;
    // The steps of load: the lines of "terrain.txt" (its problems logged, the first few of them),
    // the heightmap into heights (false with the message), and the texture files the ground
    // material names.
    void readSettings(std::istream& file, std::string const& base, std::string& heightmap,
                      std::function<void(std::string const&)> const& problem);
    bool readHeights(std::string const& heightmap, std::string& message);
    void listMaterialTextures();

    void setBodiesWorld(PhysicsWorld const* world) { inWorld = world; }

    PhysicsWorld const* inWorld = nullptr;
};

} // namespace qvl::simulation

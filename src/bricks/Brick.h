#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "bricks/BrickAttachmentsRef.h"
#include "bricks/BrickName.h"
#include "bricks/BrickRareFields.h"

#include <glm/gtc/type_precision.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace qvl::bricks {

class BrickAttachments;
class BrickChunk;

// The physical and visual materials of a brick; only bouncy and slippery change physics.
enum BrickMaterial : unsigned char {
    materialNone = 0,
    materialUndulo = 1,
    materialBouncy = 2,
    materialPearl = 3,
    materialChrome = 4,
    materialBlink = 5,
    materialHologram = 6,
    materialGlow = 7,
    materialSlippery = 8,
    materialFoil = 9,
    materialRainbow = 10,
};
constexpr unsigned char maxBrickMaterial = materialRainbow;

// Display names of the materials, indexed by material number.
extern char const* const brickMaterialNames[maxBrickMaterial + 1];

// World units of the brick grid: one stud across, one plate high.
constexpr float studSize = 1.0f;
constexpr float plateHeight = 0.4f;

// One axis-aligned building block of a world. The brick store owns every brick it holds; the
// store alone sets `bodyPart` and `bodyChunkHint` (its body is the store's to find:
// BrickHolder::bodyOf), and the client's brick renderer alone keeps `chunkIndex`.
class Brick {
public:
    // The fields are ordered so that the record has no holes: a world holds a million of them.
    uint32_t id = 0;
    // The lowest corner cell: x and z in studs, y in plates.
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
    uint8_t width = 1;  // along x at angle 0, studs
    uint8_t height = 1; // plates
    uint8_t length = 1; // along z at angle 0, studs
    uint8_t angle = 0;  // quarter turns about +y, 0 to 3
    uint16_t type = 0;  // 0 basic box, else special type index + 1
    uint16_t print = 0; // 0 none, else print index + 1
    glm::u8vec4 color{255, 255, 255, 255};
    uint8_t material = materialNone;
    bool colliding = true;
    int32_t owner = -1; // planting player's id, -1 for none
    // The child of the brick's chunk body that is this brick (one of them for a special type made
    // of several boxes); the body itself follows from where the brick is (BrickHolder::bodyOf).
    uint32_t bodyPart = 0;
    uint32_t listIndex = 0;
    uint32_t chunkIndex = 0;
    // The name and the extras: one pointer here, their record only while either is set. Read
    // and set them through name() and attachments().
    BrickRareFields rare;
    // The chunk whose body the store last gave the brick's pieces to. A removal asks the
    // processor for that chunk before anything else, so it arrives while the brick leaves the
    // tree; nothing is read through it (a copy of a brick keeps its original's, which may have
    // been freed since), and the chunk is still looked up by where the brick is.
    BrickChunk const* bodyChunkHint = nullptr;

    // The brick's name, empty for none; assignable on a brick that is not const.
    BrickName name() { return BrickName(rare); }
    ConstBrickName name() const { return ConstBrickName(rare); }
    // The brick's extras as a shared pointer, null for
    // none; assignable on a brick that is not const.
    BrickAttachmentsRef attachments() { return BrickAttachmentsRef(rare); }
    ConstBrickAttachmentsRef attachments() const { return ConstBrickAttachmentsRef(rare); }

    // Bricks on the heap live in the brick slab (BrickSlab), not one heap block each.
    static void* operator new(std::size_t size);
    static void operator delete(void* place, std::size_t size);

    // A quarter turn swaps the footprint: odd angles put `length` along x.
    int xExtent() const { return (angle & 1) ? length : width; }
    int zExtent() const { return (angle & 1) ? width : length; }
    // The inclusive cell box the brick occupies.
    glm::ivec3 cellMin() const { return {x, y, z}; }
    glm::ivec3 cellMax() const { return {x + xExtent() - 1, y + height - 1, z + zExtent() - 1}; }
    // The centre of the cell box in world units.
    glm::vec3 center() const { return {x + xExtent() * 0.5f, plateHeight * (y + height * 0.5f), z + zExtent() * 0.5f}; }
};

// A world holds a million of them: keep the record free of holes and this small.
static_assert(sizeof(Brick) <= 64, "the brick record grew");

} // namespace qvl::bricks

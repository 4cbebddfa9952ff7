#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "environment/WorldDecal.h"

namespace qvl::bricks {
class Brick;
class BrickHolder;
} // namespace qvl::bricks
namespace qvl::graphics {
class Material;
class ShaderManager;
class TextureManager;
} // namespace qvl::graphics

namespace qvl::render {

// One corner of a decal square while it is clipped: all five floats are interpolated.
struct DecalCorner {
    glm::vec3 position{0.0f};
    glm::vec2 uv{0.0f};
};

// The decals the server laid on the world, with their types: kept in arrival order (front =
// oldest), rebuilt every frame into one vertex buffer (each decal clipped to the box of the
// brick it lies on) and drawn in the scene pass, one draw call per type. Made when the server
// accepts the client, deleted when it leaves. Main thread only. Its GL objects are made at the
// first upload, so the store can exist (and take packets) before anything is drawn.
class WorldDecals {
public:
    struct DecalType {
        std::string name;
        std::unique_ptr<graphics::Material> material; // null while the type has no usable material
    };
    struct TypeDraw {
        int32_t first = 0; // first vertex of the type's run
        int32_t count = 0;
    };
    // Position, unit normal, tangent, bitangent (3 floats each), uv (2), colour (4).
    static constexpr int floatsPerVertex = 18;

    WorldDecals();
    ~WorldDecals();
    WorldDecals(WorldDecals const&) = delete;
    WorldDecals& operator=(WorldDecals const&) = delete;

    // Defines or redefines type `id`. The material must lie inside the game folder and exist
    // ("No material ... its decals won't be drawn" otherwise) and load ("Could not load material
    // ..."); a type without one keeps its name and decals, which are drawn once it is redefined
    // with a material.
    void setType(uint16_t id, std::string const& name, std::string const& materialPath,
                 std::shared_ptr<graphics::TextureManager> const& textures);
    // Appends a decal at the back; false (nothing stored) for a record that is not drawable
    // (WorldDecal::isDrawable), which would turn into NaN geometry every frame.
    bool append(environment::WorldDecal const& decal);
    // The list of the decal packet: prunes with `holder`, appends every complete 38-byte record
    // in order (a list ending inside a record keeps those before it), then trims to `maximum`.
    // A list with refused records or a cut record logs one error line. Returns the decals appended.
    size_t addList(std::span<unsigned char const> records, uint32_t maximum, bricks::BrickHolder const* holder);
    // Removes every decal of type `id`; the type stays.
    void clearType(uint16_t id);
    // Removes every decal; the types stay.
    void clear();
    // Removes the oldest decals until at most `maximum` remain.
    void trim(uint32_t maximum);
    // Removes every decal whose brick is not in `holder`; a null holder removes nothing.
    void prune(bricks::BrickHolder const* holder);
    // Prunes, then rebuilds and uploads the geometry of every decal whose type has a material.
    void update(bricks::BrickHolder const* holder);
    // Draws the uploaded decals with the "decal" program in the lit scene; nothing without
    // decals, without a valid program or without geometry.
    void render(std::shared_ptr<graphics::ShaderManager> const& shaders, glm::mat4 const* lightSpaceMatrices,
                int shadowSoftness, bool coloredShadows) const;

    // Appends the decal's triangles (18 floats a vertex) to `out`: on a brick it is first slid
    // inside the brick's box along the axes it lies along, then clipped to the box grown by 0.02.
    static void appendVertices(std::vector<float>& out, environment::WorldDecal const& decal,
                               bricks::Brick const* brick);
    // Clips the convex polygon against the plane coordinate[axis] = bound, keeping the side below
    // it (keepBelow) or above it; the result replaces `polygon`.
    static void clipToSide(std::vector<DecalCorner>& polygon, int axis, float bound, bool keepBelow);

    std::vector<DecalType> types;
    std::deque<environment::WorldDecal> decals;
    std::vector<TypeDraw> typeDraws;
    uint32_t vertexArray = 0;
    uint32_t vertexBuffer = 0;

private:
    void makeBuffers();
    std::vector<float> scratch;  // the vertex list, kept between frames
    std::vector<uint32_t> order; // indices of the drawn decals, grouped by type
};

} // namespace qvl::render

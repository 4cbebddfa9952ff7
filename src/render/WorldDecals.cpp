/*
 * Keeps square images that lie on surfaces, some of them attached to bricks, and draws them with
 * one call per type. Decals wait in a list in arrival order, oldest first, while each type holds
 * the material for its id. update drops decals whose brick is gone, sorts the rest by type, and
 * writes their triangles into one shared vertex buffer with a range for each type. render only
 * replays those ranges, so changes to the list show after the next update. The methods that touch
 * buffers or draw need the GL context current.
 */
#include "render/WorldDecals.h"

#include <algorithm>
#include <cmath>

#include <GL/glew.h>
#include <glm/geometric.hpp>

#include "bricks/Brick.h"
#include "bricks/BrickHolder.h"
#include "content/ContentFiles.h"
#include "core/FileFunctions.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "graphics/GraphicsHelpers.h"
#include "graphics/Material.h"
#include "graphics/Program.h"
#include "graphics/ShaderManager.h"

namespace qvl::render {

using environment::WorldDecal;

namespace {

// The brick's box in world units: a quarter turn swaps its footprint.
void brickBox(bricks::Brick const& brick, glm::vec3& low, glm::vec3& high) {
    // Heights count in plates and are scaled by plateHeight; x and z are used as world units
    // directly.
    low = glm::vec3(static_cast<float>(brick.x), static_cast<float>(brick.y) * bricks::plateHeight,
                    static_cast<float>(brick.z));
    high = glm::vec3(static_cast<float>(brick.x + brick.xExtent()),
                     static_cast<float>(brick.y + brick.height) * bricks::plateHeight,
                     static_cast<float>(brick.z + brick.zExtent()));
}

// Normalised after scaling by the largest component, so that a huge finite normal, whose
// squared length overflows a float, still gives a unit vector.
glm::vec3 unitNormal(glm::vec3 const& normal) {
    // The normal must have a nonzero component, or this divides by zero. For example (0, 3e30,
    // 4e30) becomes (0, 0.75, 1) and then (0, 0.6, 0.8).
    float largest = std::max({std::abs(normal.x), std::abs(normal.y), std::abs(normal.z)});
    return glm::normalize(normal / largest);
}

} // namespace

WorldDecals::WorldDecals() = default;

WorldDecals::~WorldDecals() {
    if (vertexBuffer)
        glDeleteBuffers(1, &vertexBuffer);
    if (vertexArray)
        glDeleteVertexArrays(1, &vertexArray);
}

void WorldDecals::makeBuffers() {
    glGenVertexArrays(1, &vertexArray);
    glGenBuffers(1, &vertexBuffer);
    glBindVertexArray(vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    // Position, normal, tangent, bitangent, uv and colour, 18 floats in the order appendVertices
    // writes them. The buffer must be bound by now, because the attributes record the buffer bound
    // when they are set.
    graphics::setFloatAttributes({3, 3, 3, 3, 2, 4});
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void WorldDecals::setType(uint16_t id, std::string const& name, std::string const& materialPath,
                          std::shared_ptr<graphics::TextureManager> const& textures) {
    LogScope scope("WorldDecals::setType");
    if (id >= types.size())
        types.resize(static_cast<size_t>(id) + 1);
    DecalType& type = types[id];
    // The old material goes before any check, so a failed call leaves the type without one. Its
    // decals stay in the list, but update skips them.
    type.material.reset();
    type.name = name;
    if (!isPathInsideGameFolder(materialPath) || !doesFileExist(contentPath(materialPath))) {
        error("No material " + escapeForLog(materialPath) + " for decal type " + escapeForLog(name) +
              ", its decals won't be drawn");
        return;
    }
    auto material = std::make_unique<graphics::Material>(materialPath, textures);
    if (!material->valid) {
        error("Could not load material " + escapeForLog(materialPath) + " for decal type " + escapeForLog(name));
        return;
    }
    type.material = std::move(material);
}

bool WorldDecals::append(WorldDecal const& decal) {
    if (!decal.isDrawable())
        return false;
    decals.push_back(decal);
    return true;
}

// Pruning first keeps decals of removed bricks from using up room under the maximum. The result
// counts accepted records, before trimming: with 90 held, 30 accepted and a maximum of 100, the 20
// oldest go and 30 is returned.
size_t WorldDecals::addList(std::span<unsigned char const> records, uint32_t maximum,
                            bricks::BrickHolder const* holder) {
    prune(holder);
    size_t appended = 0, refused = 0;
    // Rounds down, so an incomplete record at the end is never read.
    size_t whole = records.size() / WorldDecal::wireBytes;
    for (size_t i = 0; i < whole; i++) {
        if (append(WorldDecal::read(records.data() + i * WorldDecal::wireBytes)))
            appended++;
        else
            refused++;
    }
    trim(maximum);
    size_t cut = records.size() % WorldDecal::wireBytes;
    if (refused > 0 || cut > 0)
        error("Decal list: refused=" + std::to_string(refused) +
              " (not finite or no normal) cutBytes=" + std::to_string(cut) + " kept=" + std::to_string(appended));
    return appended;
}

void WorldDecals::clearType(uint16_t id) {
    std::erase_if(decals, [id](WorldDecal const& decal) { return decal.type == id; });
}

void WorldDecals::clear() { decals.clear(); }

void WorldDecals::trim(uint32_t maximum) {
    if (decals.size() > maximum)
        decals.erase(decals.begin(), decals.begin() + static_cast<std::ptrdiff_t>(decals.size() - maximum));
}

void WorldDecals::prune(bricks::BrickHolder const* holder) {
    if (!holder)
        return;
    std::erase_if(decals, [holder](WorldDecal const& decal) {
        // A brick of -1 marks a decal that is attached to no brick and so outlives them all.
        return decal.brick != -1 && !holder->find(static_cast<unsigned>(decal.brick));
    });
}

void WorldDecals::update(bricks::BrickHolder const* holder) {
    prune(holder);
    // Clears the ranges before the early return, so that render cannot draw ranges left from an
    // earlier update.
    typeDraws.assign(types.size(), TypeDraw{});
    if (decals.empty())
        return;
    // Grouped by type with one sort, not one walk over the decals per type: a server may name
    // type ids up to 65535. Ties go by index, so each type keeps the arrival order (and, unlike
    // a stable sort, this needs no scratch allocation).
    order.clear();
    for (size_t i = 0; i < decals.size(); i++) {
        uint16_t type = decals[i].type;
        if (type < types.size() && types[type].material)
            order.push_back(static_cast<uint32_t>(i));
    }
    std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
        return decals[a].type != decals[b].type ? decals[a].type < decals[b].type : a < b;
    });
    scratch.clear();
    // The inner loop advances k, at least once each time, because the decal at k has the type just
    // read from it.
    for (size_t k = 0; k < order.size();) {
        uint16_t type = decals[order[k]].type;
        TypeDraw& draw = typeDraws[type];
        // Counted in vertices, not floats: after a first type with two unclipped decals, 12
        // vertices or 216 floats, the next type starts at 12.
        draw.first = static_cast<int32_t>(scratch.size() / floatsPerVertex);
        for (; k < order.size() && decals[order[k]].type == type; k++) {
            WorldDecal const& decal = decals[order[k]];
            bricks::Brick const* brick = nullptr;
            if (holder && decal.brick != -1)
                brick = holder->find(static_cast<unsigned>(decal.brick));
            appendVertices(scratch, decal, brick);
        }
        draw.count = static_cast<int32_t>(scratch.size() / floatsPerVertex) - draw.first;
    }
    if (!vertexArray)
        makeBuffers();
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(scratch.size() * sizeof(float)), scratch.data(),
                 GL_STREAM_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void WorldDecals::render(std::shared_ptr<graphics::ShaderManager> const& shaders, glm::mat4 const* lightSpaceMatrices,
                         int shadowSoftness, bool coloredShadows) const {
    graphics::Program* program = shaders ? shaders->decal : nullptr;
    if (decals.empty() || !program || !program->compiled || !vertexArray)
        return;
    if (std::none_of(typeDraws.begin(), typeDraws.end(), [](TypeDraw const& draw) { return draw.count > 0; }))
        return;
    program->use(true);
    graphics::UniformMatArray("lightSpaceMatricies", program, lightSpaceMatrices, 3);
    glUniform1i(program->getUniformLocation("shadowSoftness"), shadowSoftness);
    glUniform1i(program->getUniformLocation("coloredShadows"), coloredShadows ? 1 : 0);
    shaders->basicUniforms.decalArea = glm::vec4(0.0f, 0.0f, 1.0f, 1.0f);

    bool culling = glIsEnabled(GL_CULL_FACE);
    if (culling)
        glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Decals are still tested against depth but do not write it, so overlapping ones blend instead
    // of hiding each other.
    glDepthMask(GL_FALSE);
    glEnable(GL_POLYGON_OFFSET_FILL);
    // Pulls the decals toward the viewer in depth, so they do not flicker against the surface they
    // lie on.
    glPolygonOffset(-1.0f, -1.0f);
    glBindVertexArray(vertexArray);
    // setType may have added types or dropped a material since the last update, hence this limit
    // and the material check below.
    size_t count = std::min(typeDraws.size(), types.size());
    for (size_t i = 0; i < count; i++) {
        if (typeDraws[i].count <= 0 || !types[i].material)
            continue;
        types[i].material->use(shaders);
        glDrawArrays(GL_TRIANGLES, typeDraws[i].first, typeDraws[i].count);
    }
    glBindVertexArray(0);
    glDisable(GL_POLYGON_OFFSET_FILL);
    // Depth writes must be on again, or later drawing and depth clears would leave the depth
    // buffer unchanged.
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    if (culling)
        glEnable(GL_CULL_FACE);
}

void WorldDecals::appendVertices(std::vector<float>& out, WorldDecal const& decal, bricks::Brick const* brick) {
    glm::vec3 n = unitNormal(decal.normal);
    glm::vec3 t, b;
    // The cross product with the up axis shrinks to nothing as the normal nears vertical, so
    // floors and ceilings start from the x axis instead. A normal of (0, 0, 1) gives t = (1, 0, 0)
    // and b = (0, 1, 0).
    if (std::abs(n.y) < 0.99f) {
        t = glm::normalize(glm::cross(glm::vec3(0.0f, 1.0f, 0.0f), n));
        b = glm::cross(n, t);
    } else {
        t = glm::vec3(1.0f, 0.0f, 0.0f);
        b = glm::cross(n, t);
    }
    // Turns both axes about the normal by roll, in radians.
    float cr = std::cos(decal.roll), sr = std::sin(decal.roll);
    glm::vec3 tangent = cr * t + sr * b;
    glm::vec3 bitangent = cr * b - sr * t;
    float h = decal.size / 2.0f;
    glm::vec3 middle = decal.position;

    glm::vec3 low(0.0f), high(0.0f);
    if (brick) {
        brickBox(*brick, low, high);
        // Slide the decal inside the face it lies on, along the axes the face spans.
        for (int a = 0; a < 3; a++)
            if (std::abs(n[a]) <= 0.5f && decal.size <= high[a] - low[a]) {
                // With a face from 0 to 4 and a decal of size 2, a middle of 0.3 moves to 1 and
                // one of 3.8 to 3. The roll is not considered here, so turned corners may still
                // stick out and are clipped below.
                middle[a] = std::max(middle[a], low[a] + h);
                middle[a] = std::min(middle[a], high[a] - h);
            }
    }

    // Kept per thread for the same reason as the vertex list: no allocation per decal.
    thread_local std::vector<DecalCorner> corners;
    corners.assign({{middle - h * tangent - h * bitangent, {0.0f, 0.0f}},
                    {middle + h * tangent - h * bitangent, {1.0f, 0.0f}},
                    {middle + h * tangent + h * bitangent, {1.0f, 1.0f}},
                    {middle - h * tangent + h * bitangent, {0.0f, 1.0f}}});
    if (brick)
        for (int axis = 0; axis < 3 && corners.size() >= 3; axis++) {
            // The 0.02 margin keeps a decal lying exactly on a face from being lost to rounding.
            clipToSide(corners, axis, low[axis] - 0.02f, false);
            if (corners.size() >= 3)
                clipToSide(corners, axis, high[axis] + 0.02f, true);
        }
    if (corners.size() < 3)
        return;

    glm::vec4 colour(1.0f);
    if (brick)
        colour = glm::vec4(brick->color.r / 255.0f, brick->color.g / 255.0f, brick->color.b / 255.0f, 1.0f);
    auto vertex = [&](DecalCorner const& corner) {
        // Lifted off the surface only after clipping, so the lift does not affect what is cut.
        glm::vec3 position = corner.position + 0.01f * n;
        float const values[floatsPerVertex] = {
            position.x,  position.y,  position.z,  n.x,         n.y,         n.z,      tangent.x, tangent.y, tangent.z,
            bitangent.x, bitangent.y, bitangent.z, corner.uv.x, corner.uv.y, colour.r, colour.g,  colour.b,  colour.a};
        out.insert(out.end(), values, values + floatsPerVertex);
    };
    // A fan from the first corner, which works because a clipped square stays convex. Four corners
    // give triangles 0 1 2 and 0 2 3.
    for (size_t k = 2; k < corners.size(); k++) {
        vertex(corners[0]);
        vertex(corners[k - 1]);
        vertex(corners[k]);
    }
}

void WorldDecals::clipToSide(std::vector<DecalCorner>& polygon, int axis, float bound, bool keepBelow) {
    thread_local std::vector<DecalCorner> kept;
    kept.clear();
    size_t count = polygon.size();
    for (size_t i = 0; i < count; i++) {
        DecalCorner const& from = polygon[i];
        DecalCorner const& to = polygon[(i + 1) % count];
        // Distances to the bound, zero or positive on the side that is kept.
        float di = keepBelow ? bound - from.position[axis] : from.position[axis] - bound;
        float dj = keepBelow ? bound - to.position[axis] : to.position[axis] - bound;
        if (di >= 0.0f)
            kept.push_back(from);
        if ((di >= 0.0f) != (dj >= 0.0f)) {
            // The two ends lie on different sides, so the divisor is not zero. Keeping below 1, an
            // edge from 0.5 to 2 has distances 0.5 and -1, so t is 1/3 and the new corner lies at
            // 1. The uv moves by the same fraction, so the image is cut and not squeezed.
            float t = di / (di - dj);
            kept.push_back({from.position + (to.position - from.position) * t, from.uv + (to.uv - from.uv) * t});
        }
    }
    // Swapping hands over the result without a copy and keeps both allocations for the next call.
    polygon.swap(kept);
}

} // namespace qvl::render

// The brick renderer's passes for views other than the camera's (sun cascades, point-light
// faces, masks and overhead maps), its shadow statistics and the shiny-spot query.
#include <algorithm>

#include <GL/glew.h>
#include <glm/gtc/type_ptr.hpp>

#include "render/InstancedBrickRenderer.h"

namespace qvl::render {

// Draws one shadow view in two stages: first the chunks in chunkList that pass the frustum test,
// then the moving groups in groupDraws, each under its own transform. The caller must already have
// bound the program that matches tint, since the uniform locations are chosen from it.
void InstancedBrickRenderer::renderShadowCascade(glm::mat4 const& viewProjection, bool opaque, bool translucent,
                                                 bool tint, std::vector<GroupDraw> const* groupDraws,
                                                 std::optional<glm::vec3> skipPoint, bool cullNear) {
    std::array<glm::vec4, 6> planes = frustumPlanes(viewProjection);
    // A plane of (0, 0, 0, 1) gives each point a distance of 1, so casters in front of the near
    // plane are kept.
    if (!cullNear)
        planes[4] = glm::vec4(0, 0, 0, 1);
    int32_t transformLocation = tint ? tintBrickTransform : cascadeBrickTransform;
    int32_t specialLocation = tint ? tintSpecialMesh : cascadeSpecialMesh;
    int32_t skipLocation = tint ? tintSkipPoint : cascadeSkipPoint;
    setBrickTransform(transformLocation, glm::mat4(1.0f));
    DrawPass const outerPass = currentPass;
    currentPass = shadowPass;
    // Refilled for each view and read by drawShadowLists; it stays empty when multiDraw is off,
    // because chunks are then drawn at once.
    shadowChunks.clear();
    for (ChunkBounds const& entry : chunkList) {
        if (outside(planes, entry.boundsMin, entry.boundsMax))
            continue;
        chunksDrawn++;
        if (multiDraw)
            shadowChunks.push_back(entry.chunk);
        else
            drawChunkShadow(entry.chunk, opaque, translucent, specialLocation);
    }
    chunksLookedAt += static_cast<int32_t>(chunkList.size());
    if (multiDraw)
        drawShadowLists(opaque, translucent, specialLocation);
    // Restored before the group draws, so those run under the caller's pass.
    currentPass = outerPass;

    if (!groupDraws)
        return;
    bool drewAny = false;
    for (GroupDraw const& draw : *groupDraws) {
        auto found = groups.find(draw.group);
        if (found == groups.end())
            continue;
        Chunk const* chunk = found->second->chunk.get();
        glm::vec3 low, high;
        // A group's chunk has bounds in its own space, so they are moved by the draw's transform
        // before meeting the planes.
        transformBounds(draw.transform, chunk->boundsMin, chunk->boundsMax, low, high);
        if (outside(planes, low, high))
            continue;
        drewAny = true;
        setBrickTransform(transformLocation, draw.transform);
        if (skipPoint) {
            // The skip point goes into the group's own space: with a group shifted by (10, 0, 0),
            // a point at (12, 0, 0) becomes (2, 0, 0).
            glm::vec3 local(glm::inverse(draw.transform) * glm::vec4(*skipPoint, 1.0f));
            glUniform3f(skipLocation, local.x, local.y, local.z);
        }
        drawChunkShadow(chunk, opaque, translucent, specialLocation);
    }
    // Puts back the identity transform and the untransformed skip point, or later draws with this
    // program would inherit the last group's.
    if (drewAny) {
        setBrickTransform(transformLocation, glm::mat4(1.0f));
        if (skipPoint)
            glUniform3f(skipLocation, skipPoint->x, skipPoint->y, skipPoint->z);
    }
}

// Expects shadowChunks to be filled and the brick transform to be the identity, as one call covers
// many chunks. Set 0 is opaque, set 1 translucent.
void InstancedBrickRenderer::drawShadowLists(bool opaque, bool translucent, int32_t specialMeshLocation) {
    // A view's depths (and tints, which multiply) come out the same in any order: every box of
    // the listed chunks in one call, then every special mesh in another.
    bool const chosen[2] = {opaque, translucent};
    for (Chunk const* chunk : shadowChunks)
        for (int set = 0; set < 2; set++)
            if (chosen[set] && chunk->instanceCount[set] > 0)
                addBoxCommand(boxSet(*chunk, set), allFaces);
    drawBoxCommands(boxArenaVao);
    for (Chunk const* chunk : shadowChunks)
        for (int set = 0; set < 2; set++) {
            if (!chosen[set])
                continue;
            for (SpecialRun const& run : chunk->specialRuns[set]) {
                if (run.type < 0 || static_cast<size_t>(run.type) >= uploadedMeshes.size())
                    continue;
                UploadedMesh const& mesh = uploadedMeshes[static_cast<size_t>(run.type)];
                // A run's first counts from the start of its chunk's set: with specialFirst 200
                // and first 5, the command starts at instance 205.
                if (mesh.vertexCount > 0)
                    addSpecialCommand(chunk->specialFirst[set] + run.first, run.count, mesh.start, mesh.vertexCount,
                                      false);
            }
        }
    if (!specialCommands.empty()) {
        // Culling goes off for special meshes only, and comes back only if it was on before.
        bool culling = glIsEnabled(GL_CULL_FACE);
        glUniform1i(specialMeshLocation, 1);
        glDisable(GL_CULL_FACE);
        drawSpecialCommands(specialArenaVao);
        glUniform1i(specialMeshLocation, 0);
        if (culling)
            glEnable(GL_CULL_FACE);
    }
    glBindVertexArray(0);
}

// Draws a single chunk immediately, under whatever brick transform is set; groups take this path
// even when multiDraw is on.
void InstancedBrickRenderer::drawChunkShadow(Chunk const* chunk, bool opaque, bool translucent,
                                             int32_t specialMeshLocation) {
    bool const chosen[2] = {opaque, translucent};
    for (int set = 0; set < 2; set++)
        if (chosen[set] && chunk->instanceCount[set] > 0)
            drawBoxes(boxSet(*chunk, set), allFaces);
    bool culling = glIsEnabled(GL_CULL_FACE);
    bool drewSpecial = false;
    for (int set = 0; set < 2; set++) {
        if (!chosen[set] || chunk->specialRuns[set].empty())
            continue;
        // Switches state at the first set that has special runs, so a chunk without them leaves
        // the uniform and culling alone.
        if (!drewSpecial) {
            glUniform1i(specialMeshLocation, 1);
            glDisable(GL_CULL_FACE);
            drewSpecial = true;
        }
        SpecialSet const special = specialSet(*chunk, set);
        glBindVertexArray(special.vao);
        // A vertex array object does not record the GL_ARRAY_BUFFER binding, so the buffer is
        // bound separately.
        glBindBuffer(GL_ARRAY_BUFFER, special.buffer);
        for (SpecialRun const& run : chunk->specialRuns[set]) {
            if (run.type < 0 || static_cast<size_t>(run.type) >= uploadedMeshes.size())
                continue;
            UploadedMesh const& mesh = uploadedMeshes[static_cast<size_t>(run.type)];
            if (mesh.vertexCount > 0)
                drawSpecialRun(special.base + run.first, run.count, mesh.start, mesh.vertexCount);
        }
    }
    if (drewSpecial) {
        glUniform1i(specialMeshLocation, 0);
        if (culling)
            glEnable(GL_CULL_FACE);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    glBindVertexArray(0);
}

// Both counts add up over calls to renderShadowCascade, and group draws enter neither: from zero,
// two views of 100 chunks drawing 30 and 50 give "80 chunks drawn of 200 looked at".
std::string InstancedBrickRenderer::getShadowStats() const {
    return std::to_string(chunksDrawn) + " chunks drawn of " + std::to_string(chunksLookedAt) + " looked at";
}

// Replaces the contents of out with the spots whose box touches the sphere around point, in
// chunkList order; spots of groups are not searched.
void InstancedBrickRenderer::findShiny(glm::vec3 const& point, float radius, std::vector<ShinySpot>& out) const {
    out.clear();
    for (ChunkBounds const& entry : chunkList) {
        if (entry.shininess <= 0)
            continue;
        for (ShinySpot const& spot : entry.chunk->shinySpots) {
            // Clamping gives the box's closest point, or point itself when inside. For a box
            // spanning 0 to 2 in x and a point level with it at x = 5, the distance is 3, and a
            // radius of exactly 3 still counts.
            glm::vec3 nearest = glm::clamp(point, spot.boundsMin, spot.boundsMax);
            if (radius >= glm::length(point - nearest))
                out.push_back(spot);
        }
    }
}

} // namespace qvl::render

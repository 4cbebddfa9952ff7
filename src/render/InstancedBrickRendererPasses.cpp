// The camera passes of the brick renderer: culling and ordering of chunks, the opaque,
// translucent and depth passes, groups, the ghost brick and loose bricks.
#include <algorithm>
#include <cmath>

#include <GL/glew.h>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>

#include "bricks/BrickTypes.h"
#include "bricks/SpecialBrickType.h"
#include "graphics/Material.h"
#include "graphics/Program.h"
#include "graphics/ShaderManager.h"
#include "graphics/TextureLocations.h"
#include "render/InstancedBrickRenderer.h"

namespace qvl::render {

using bricks::Brick;

namespace {

// Serves as the starting extreme when bounds are gathered; it is the largest finite float, so a
// coordinate within float range replaces it.
constexpr float passFloatMax = 3.4028235e38f;

// Clamping the point into the box gives the box's nearest point, so a point inside gets 0. From
// the origin to a box spanning (3,4,0) to (5,6,1), the nearest point is (3,4,0) and the result 25.
// It stays squared, so callers compare it with a squared limit.
float squaredDistance(glm::vec3 const& point, glm::vec3 const& boxMin, glm::vec3 const& boxMax) {
    glm::vec3 nearest = glm::clamp(point, boxMin, boxMax);
    glm::vec3 d = point - nearest;
    return glm::dot(d, d);
}

// One material's share of a box draw: the mask of directions it covers, the index into materials,
// and the value for the tileByStuds uniform. Box draws loop over these outermost, so each material
// is bound at most once per drawInstances call, however many sets there are.
struct FacePass {
    int faces;
    int material;
    int tileByStuds;
};
constexpr FacePass facePasses[3] = {{InstancedBrickRenderer::topFace, 0, 1},
                                    {InstancedBrickRenderer::bottomFace, 1, 1},
                                    {InstancedBrickRenderer::sideFaces, 2, 0}};

} // namespace

// Returns a mask with one bit per direction: 1 and 2 for up and down, 4 and 8 for +x and -x, 16
// and 32 for +z and -z. With the eye at (5,10,5) and bounds (0,0,0) to (16,4,16), only the
// downward bit drops out, giving 61. Between two opposite planes both bits stay set, so an eye
// inside the bounds gets all six.
int InstancedBrickRenderer::facesTowardEye(glm::vec3 const& eye, glm::vec3 const& boxMin, glm::vec3 const& boxMax) {
    // A top face lies at or above the bounds' floor, so an eye not above the floor sees every
    // top face from behind; likewise for the other five directions.
    int faces = 0;
    if (eye.y > boxMin.y)
        faces |= 1;
    if (eye.y < boxMax.y)
        faces |= 2;
    if (eye.x > boxMin.x)
        faces |= 4;
    if (eye.x < boxMax.x)
        faces |= 8;
    if (eye.z > boxMin.z)
        faces |= 16;
    if (eye.z < boxMax.z)
        faces |= 32;
    return faces;
}

// Returns the eye position when faces turned away from it may be left out, or nullopt, which
// callers answer by drawing all faces. It reads live GL state, so culling mode and winding must
// already be set as they will be for the draws.
std::optional<glm::vec3>
InstancedBrickRenderer::cullingEye(std::shared_ptr<graphics::ShaderManager> const& shaders) const {
    // Leaving faces out is only unseen where the rasteriser would drop them anyway: back faces
    // culled with counter-clockwise fronts, seen through an upright, unmirrored perspective.
    if (!faceCulling || !glIsEnabled(GL_CULL_FACE))
        return std::nullopt;
    GLint cullMode = 0, frontFace = 0;
    glGetIntegerv(GL_CULL_FACE_MODE, &cullMode);
    glGetIntegerv(GL_FRONT_FACE, &frontFace);
    if (cullMode != GL_BACK || frontFace != GL_CCW)
        return std::nullopt;
    graphics::CameraUniforms const& camera = shaders->cameraUniforms;
    glm::mat4 const& p = camera.projection;
    // glm indexes by column, then row. Positive diagonal terms mean no flip, zero cross terms mean
    // no roll or shear, and the last row (0,0,-1,0) makes w equal to -z, which is a perspective.
    // An orthographic matrix fails here, since its faces are not seen from a single point.
    bool upright = p[0][0] > 0 && p[1][1] > 0 && p[0][1] == 0 && p[1][0] == 0 && p[0][3] == 0 && p[1][3] == 0 &&
                   p[2][3] == -1.0f && p[3][3] == 0;
    // A view whose upper 3x3 part has a negative determinant mirrors the scene and reverses the
    // winding, so the rasteriser would keep the very faces that facesTowardEye leaves out.
    if (!upright || glm::determinant(glm::mat3(camera.view)) <= 0)
        return std::nullopt;
    // The view maps the eye to the origin, so the translation column of its inverse is the eye in
    // world space. Taking it from the matrix ties the result to the transform that decides the
    // winding.
    return glm::vec3(glm::inverse(camera.view)[3]);
}

// Builds the six clip planes from the rows of projection times view. A point is inside when -w <=
// x <= w, and likewise for y and z, so each sum or difference with row 3 is non-negative there.
// The planes are not normalised: their signs are usable, their values are not distances.
std::array<glm::vec4, 6> InstancedBrickRenderer::frustumPlanes(glm::mat4 const& m) {
    auto row = [&](int i) { return glm::vec4(m[0][i], m[1][i], m[2][i], m[3][i]); };
    glm::vec4 r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
    return {r3 + r0, r3 - r0, r3 + r1, r3 - r1, r3 + r2, r3 - r2};
}

// Tests for each plane the corner lying furthest along its normal; if even that one is behind, the
// whole box is. With plane (1,0,0,-10) and a box from x 2 to 8, the corner gives 8 - 10 = -2, so
// the box is outside. A box near a frustum edge can pass without being visible, which costs a draw
// but loses nothing.
bool InstancedBrickRenderer::outside(std::array<glm::vec4, 6> const& planes, glm::vec3 const& boxMin,
                                     glm::vec3 const& boxMax) {
    for (glm::vec4 const& plane : planes) {
        glm::vec3 far(plane.x > 0 ? boxMax.x : boxMin.x, plane.y > 0 ? boxMax.y : boxMin.y,
                      plane.z > 0 ? boxMax.z : boxMin.z);
        if (plane.x * far.x + plane.y * far.y + plane.z * far.z + plane.w < 0)
            return true;
    }
    return false;
}

// Moves all eight corners and encloses them again, so a rotated box gets looser bounds but is
// still fully contained. The w of the result is dropped, so the matrix must be affine.
void InstancedBrickRenderer::transformBounds(glm::mat4 const& m, glm::vec3 const& boxMin, glm::vec3 const& boxMax,
                                             glm::vec3& outMin, glm::vec3& outMax) {
    // The bounds start inside out, so the first corner sets both ends.
    outMin = glm::vec3(passFloatMax);
    outMax = glm::vec3(-passFloatMax);
    for (int i = 0; i < 8; i++) {
        // The three low bits of i choose max or min on x, y and z: i = 5 takes max x, min y, max
        // z.
        glm::vec3 corner((i & 1) ? boxMax.x : boxMin.x, (i & 2) ? boxMax.y : boxMin.y, (i & 4) ? boxMax.z : boxMin.z);
        glm::vec3 moved(m * glm::vec4(corner, 1.0f));
        outMin = glm::min(outMin, moved);
        outMax = glm::max(outMax, moved);
    }
}

// Makes the material at this index the one the next draws shade with. The fallback has to reset
// the shared basic uniforms and upload them, or the faces would keep the layers and albedo of
// whatever was used before.
void InstancedBrickRenderer::useMaterial(size_t kind, std::shared_ptr<graphics::ShaderManager> const& shaders) {
    graphics::Material const& material = *materials[kind];
    if (material.valid) {
        material.use(shaders);
        return;
    }
    // A material that did not load binds nothing: the faces take the plain brick colour.
    graphics::BasicUniforms& basic = shaders->basicUniforms;
    basic.materialLayers = glm::ivec4(-1);
    basic.occlusionLayer = -1;
    basic.albedo = glm::vec4(1.0f);
    shaders->updateBasicUBO();
}

// Writes to the program that is current, so the location must belong to that program. GL_FALSE
// fits because glm already stores matrices by column.
void InstancedBrickRenderer::setBrickTransform(int32_t location, glm::mat4 const& transform) {
    glUniformMatrix4fv(location, 1, GL_FALSE, glm::value_ptr(transform));
}

// Fills out with the chunks that have something in the chosen set, touch the frustum and lie
// within drawDistance, sorted by distance. The previous contents of out are dropped, so an empty
// result means there is nothing to draw.
void InstancedBrickRenderer::visibleChunks(std::shared_ptr<graphics::ShaderManager> const& shaders, bool translucent,
                                           std::vector<Chunk const*>& out) {
    graphics::CameraUniforms const& camera = shaders->cameraUniforms;
    std::array<glm::vec4, 6> planes = frustumPlanes(camera.projection * camera.view);
    glm::vec3 eye = camera.position;
    int set = translucent ? 1 : 0;
    float limit = drawDistance * drawDistance;
    scratchSorted.clear();
    for (ChunkBounds const& entry : chunkList) {
        Chunk const* chunk = entry.chunk;
        // Index 0 holds the opaque bricks and 1 the translucent ones. A chunk counts as empty for
        // a pass only when it has neither boxes nor special runs there.
        if (chunk->instanceCount[set] <= 0 && chunk->specialRuns[set].empty())
            continue;
        if (outside(planes, entry.boundsMin, entry.boundsMax))
            continue;
        // Distance is measured to the nearest point of the bounds, so a chunk stays until all of
        // it is out of range. With drawDistance 100 the limit is 10000, and a chunk 60 and 80 away
        // on two axes gives exactly 10000 and is kept.
        float d2 = squaredDistance(eye, entry.boundsMin, entry.boundsMax);
        // A drawDistance of zero or less means no limit. The sign must be tested separately,
        // because squaring would turn a negative value into a real limit.
        if (drawDistance > 0 && d2 > limit)
            continue;
        scratchSorted.push_back({d2, chunk});
    }
    // Blending needs what lies behind drawn first, so translucent chunks go far to near. Opaque
    // ones go near to far, which lets the depth test reject hidden fragments before they are
    // shaded. The order is per chunk; bricks inside a chunk are not sorted here.
    if (translucent)
        std::sort(scratchSorted.begin(), scratchSorted.end(),
                  [](auto const& a, auto const& b) { return a.first > b.first; });
    else
        std::sort(scratchSorted.begin(), scratchSorted.end(),
                  [](auto const& a, auto const& b) { return a.first < b.first; });
    out.clear();
    for (auto const& [d2, chunk] : scratchSorted)
        out.push_back(chunk);
}

// Draws one camera pass over the visible chunks. The brick program must be current on entry, as
// the transform is written to it and the other programs copy their uniforms from it; it is current
// again on return.
void InstancedBrickRenderer::render(std::shared_ptr<graphics::ShaderManager> const& shaders, bool translucent) {
    visibleChunks(shaders, translucent, scratchVisible);
    if (scratchVisible.empty())
        return;
    int set = translucent ? 1 : 0;
    std::optional<glm::vec3> eye = cullingEye(shaders);
    scratchInstances.clear();
    scratchSpecials.clear();
    for (Chunk const* chunk : scratchVisible) {
        // Without a usable eye every direction is drawn. The mask comes from the chunk's bounds,
        // so it holds for all its bricks at once.
        int faces = eye ? facesTowardEye(*eye, chunk->boundsMin, chunk->boundsMax) : allFaces;
        // Translucent boxes go out as one set per chunk, while cameraBoxSets, which reads only the
        // opaque set, may split a chunk into several.
        if (translucent && chunk->instanceCount[set] > 0 && faces != 0)
            scratchInstances.push_back(boxSet(*chunk, set, faces));
        else if (!translucent)
            cameraBoxSets(*chunk, faces, eye, scratchInstances);
        if (!chunk->specialRuns[set].empty())
            scratchSpecials.push_back(specialSet(*chunk, set, faces));
    }
    // countDraw books each draw under currentPass, so it is set before the first draw and put back
    // to otherPass at the end.
    currentPass = translucent ? translucentPass : opaquePass;
    // Chunk bricks need no group transform. This must come before the copy into the plain program
    // below, which would otherwise carry over the transform of an earlier draw.
    setBrickTransform(brickBrickTransform, glm::mat4(1.0f));
    // With no point light and no weather on the bricks, the plain programs draw the same picture.
    graphics::EnvironmentUniforms const& environment = shaders->environmentUniforms;
    bool plain = plainLighting && shaders->pointLightUniforms.lightCount <= 0 && environment.wetness <= 0.0f &&
                 environment.cover <= 0.0f;
    if (plain) {
        // litPair tells drawInstances and drawSpecial which programs to use, so it changes
        // together with the current program.
        litPair = litPlain;
        litPrograms[litPlain].program->use();
        litPrograms[litPlain].fromBrick.copy();
    }
    if (translucent) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        // Translucent bricks are still tested against the depth of opaque ones, but write none
        // themselves, so one does not hide another that is drawn after it.
        glDepthMask(GL_FALSE);
    }
    if (!scratchInstances.empty())
        drawInstances(shaders, scratchInstances, nullptr);
    drawSpecial(shaders, scratchSpecials, nullptr);
    // The group, ghost and loose draws write their transform through brickBrickTransform and use
    // whatever pair litPair names, so both the pair and the program have to return to the brick
    // ones here.
    if (plain) {
        litPair = litBrick;
        shaders->brick->use();
    }
    if (translucent) {
        glDepthMask(GL_TRUE);
        glDisable(GL_BLEND);
    }
    currentPass = otherPass;
}

// Narrows one direction's merged faces to the range on the eye's side, as first and count relative
// to the chunk's own faces. The binary searches rely on facePlanes being in ascending order within
// each direction.
std::pair<int32_t, int32_t> InstancedBrickRenderer::facesBeforeEye(Chunk const& chunk, int direction,
                                                                   glm::vec3 const& eye) {
    auto d = static_cast<size_t>(direction);
    int32_t first = chunk.faceFirst[d], count = chunk.faceCount[d];
    // If the plane list does not cover this direction's faces, the search has nothing to go by, so
    // the whole direction is drawn.
    if (chunk.facePlanes.size() < static_cast<size_t>(first) + static_cast<size_t>(count))
        return {first, count};
    // A face toward + faces the eye only while the eye is beyond its plane, one toward - while
    // the eye is short of it. Planes within a small margin of the eye stay (edge on, the
    // rasteriser drops them), so that rounding in the eye's position never loses a face.
    constexpr float margin = 0.01f;
    // Directions 0 and 1 lie on y, 2 and 3 on x, 4 and 5 on z; the even one of each pair faces
    // toward +.
    int axis = direction < 2 ? 1 : (direction < 4 ? 0 : 2);
    // Planes are stored as whole steps, 0.4 units high on y and 1 unit on x and z. The eye is
    // converted to steps instead of each plane to units: an eye at y = 4 is at step 10, and the
    // margin of 0.01 becomes a slack of 0.025.
    float scale = axis == 1 ? 0.4f : 1.0f;
    float eyePlane = eye[axis] / scale;
    float slack = margin / scale;
    auto begin = chunk.facePlanes.begin() + first, end = begin + count;
    // With eyePlane 10, slack 0.025 and upward planes 3, 10 and 11, the search stops at 11 and the
    // first two faces are kept.
    if ((direction & 1) == 0) {
        // Planes up to the eye's: the first faces of the direction.
        auto last = std::upper_bound(begin, end, eyePlane + slack,
                                     [](float value, int32_t plane) { return value < static_cast<float>(plane); });
        return {first, static_cast<int32_t>(last - begin)};
    }
    // The opposite case keeps the tail of the list. With the eye at x = 5 and planes 2, 5 and 9,
    // the search for 4.99 stops at 5, so first moves on by one and two faces remain.
    auto from = std::lower_bound(begin, end, eyePlane - slack,
                                 [](int32_t plane, float value) { return static_cast<float>(plane) < value; });
    return {first + static_cast<int32_t>(from - begin), static_cast<int32_t>(end - from)};
}

// Appends the opaque box sets of one chunk for this eye. An unmerged chunk gives a single set with
// all its boxes; a merged one gives up to one set per direction plus one for slot 6.
void InstancedBrickRenderer::cameraBoxSets(Chunk const& chunk, int faces, std::optional<glm::vec3> const& eye,
                                           std::vector<InstanceSet>& out) const {
    if (faces == 0 || chunk.instanceCount[0] <= 0)
        return;
    if (!chunk.merged) {
        out.push_back(boxSet(chunk, 0, faces));
        return;
    }
    // A merged direction is a list of single faces in the order of their planes: the faces on
    // the eye's side of it are one range, drawn whole.
    uint32_t texture = chunk.pulledFaces ? faceTexture : 0;
    for (int d = 0; d < 6; d++) {
        if (!(faces & (1 << d)))
            continue;
        // Without an eye the full range of the direction is taken.
        auto [first, count] =
            eye ? facesBeforeEye(chunk, d, *eye)
                : std::pair{chunk.faceFirst[static_cast<size_t>(d)], chunk.faceCount[static_cast<size_t>(d)]};
        // The set carries just its own direction bit, so the face passes give it the right
        // material. Ranges are relative to the chunk and faceBase moves them into the shared
        // arena: base 1000 with range 20, 5 gives first 1020, count 5.
        if (count > 0)
            out.push_back({boxArenaVao, count, 1 << d, boxArena.buffer, chunk.faceBase + first, texture});
    }
    // Slot 6 is not tied to one direction, so it keeps the whole mask and is drawn as instances,
    // without the face texture.
    if (chunk.faceCount[6] > 0)
        out.push_back({boxArenaVao, chunk.faceCount[6], faces, boxArena.buffer, chunk.faceBase + chunk.faceFirst[6]});
}

// Counts calls to GL, not commands, so a multi-draw call with many commands adds one.
void InstancedBrickRenderer::countDraw(bool special) {
    drawCalls++;
    passDrawCalls[static_cast<size_t>(currentPass)]++;
    if (special)
        specialDraws++;
}

// Leaves the buffer bound, because the multi-draw calls pass a null pointer that means offset 0 in
// it. The callers unbind it after drawing.
void InstancedBrickRenderer::uploadCommands(void const* data, size_t bytes) {
    if (indirectBuffer == 0)
        glGenBuffers(1, &indirectBuffer);
    glBindBuffer(GL_DRAW_INDIRECT_BUFFER, indirectBuffer);
    // A fresh store each call: the driver need not wait for the draws that read the last one.
    glBufferData(GL_DRAW_INDIRECT_BUFFER, static_cast<GLsizeiptr>(bytes), data, GL_STREAM_DRAW);
}

// Queues a set in the form drawBoxes would draw directly. Pulled faces become one instance with 6
// indices a face and a base vertex of 4 a face: first 20 and count 5 give 30 indices from vertex
// 80. Other sets use the vertices of the wanted faces, with set.first as base instance.
void InstancedBrickRenderer::addBoxCommand(InstanceSet const& set, int faces) {
    if (set.texture != 0)
        faceCommands.push_back({static_cast<uint32_t>(6 * set.count), 1, 0, 4 * set.first, 0});
    else
        boxCommands.push_back({static_cast<uint32_t>(boxFacesCount(faces)), static_cast<uint32_t>(set.count),
                               static_cast<uint32_t>(boxFacesFirst(faces)), static_cast<uint32_t>(set.first)});
}

// Queues one run of a special mesh. The index start is counted in elements here, whereas
// drawSpecialRun needs bytes. The positions-only indices lie specialMeshVertices elements after
// the ordinary ones.
void InstancedBrickRenderer::addSpecialCommand(int32_t instanceFirst, int32_t instances, int32_t first, int32_t count,
                                               bool positionsOnly) {
    int32_t element = first + (positionsOnly ? specialMeshVertices : 0);
    specialCommands.push_back({static_cast<uint32_t>(count), static_cast<uint32_t>(instances),
                               static_cast<uint32_t>(element), 0, static_cast<uint32_t>(instanceFirst)});
    // Uses first without the positions-only shift, so both kinds of draw record the same range.
    furthestSpecialVertex = std::max<int64_t>(furthestSpecialVertex, static_cast<int64_t>(first) + count);
}

// Issues the queued box commands as one call and empties the queue. They must all belong to the
// given vertex array, which collectBoxGroup ensures by ending a group when it changes.
void InstancedBrickRenderer::drawBoxCommands(uint32_t vao) {
    if (boxCommands.empty())
        return;
    glBindVertexArray(vao);
    uploadCommands(boxCommands.data(), boxCommands.size() * sizeof(ArraysCommand));
    if (drawObserver)
        drawObserver();
    // Stride 0 tells GL the commands are tightly packed, so ArraysCommand must have exactly GL's
    // layout, without padding.
    glMultiDrawArraysIndirect(GL_TRIANGLES, nullptr, static_cast<GLsizei>(boxCommands.size()), 0);
    glBindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
    boxCommands.clear();
    countDraw(false);
}

// Draws the queued merged faces, which must all read from this one buffer texture.
void InstancedBrickRenderer::drawFaceCommands(uint32_t texture) {
    if (faceCommands.empty())
        return;
    glBindVertexArray(pulledVao);
    glActiveTexture(GL_TEXTURE0 + graphics::BrickFaces);
    glBindTexture(GL_TEXTURE_BUFFER, texture);
    // Unit 0 is made active again so that later texture binds do not land on the BrickFaces unit.
    glActiveTexture(GL_TEXTURE0);
    drawElementCommands(faceCommands, false);
}

// Shared by merged faces and special meshes. The caller binds the vertex array, whose element
// buffer supplies the indices, and makes sure the list is not empty; the list is cleared for the
// next group.
void InstancedBrickRenderer::drawElementCommands(std::vector<ElementsCommand>& commands, bool special) {
    uploadCommands(commands.data(), commands.size() * sizeof(ElementsCommand));
    if (drawObserver)
        drawObserver();
    glMultiDrawElementsIndirect(GL_TRIANGLES, GL_UNSIGNED_INT, nullptr, static_cast<GLsizei>(commands.size()), 0);
    glBindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
    commands.clear();
    countDraw(special);
}

void InstancedBrickRenderer::drawSpecialCommands(uint32_t vao) {
    if (specialCommands.empty())
        return;
    glBindVertexArray(vao);
    drawElementCommands(specialCommands, true);
}

// Queues sets from start onward that can share one call, and returns where to go on. Sets of the
// other kind, or without a wanted face, are passed over. With vertex arrays 7, 7, 9 the first call
// queues two and returns 2 with key 7, the second returns 3 with key 9, and the third leaves key
// 0, which ends the caller's loop. Each group must be drawn before the next is collected.
size_t InstancedBrickRenderer::collectBoxGroup(std::vector<InstanceSet> const& sets, size_t start, bool pulled,
                                               int passFaces, uint32_t& key) {
    key = 0;
    size_t i = start;
    for (; i < sets.size(); i++) {
        InstanceSet const& set = sets[i];
        int faces = set.faces & passFaces;
        if (faces == 0 || (set.texture != 0) != pulled)
            continue;
        // Zero can mean "no group yet" because GL does not hand out 0 as an object name.
        uint32_t setKey = pulled ? set.texture : set.vao;
        if (key != 0 && setKey != key)
            break;
        key = setKey;
        addBoxCommand(set, faces);
    }
    return i;
}

// Draws one set at once, for the path without multi-draw calls and for draws with a callback. The
// matching program must already be current.
void InstancedBrickRenderer::drawBoxes(InstanceSet const& set, int faces) {
    if (set.texture != 0) {
        // One direction's merged faces, read by the vertex shader: four corners a face, joined
        // into two triangles by the shared element list (coverFaceIndices), whose vertex numbers
        // start at the first face's corners.
        glBindVertexArray(pulledVao);
        glActiveTexture(GL_TEXTURE0 + graphics::BrickFaces);
        glBindTexture(GL_TEXTURE_BUFFER, set.texture);
        glActiveTexture(GL_TEXTURE0);
        if (drawObserver)
            drawObserver();
        glDrawElementsBaseVertex(GL_TRIANGLES, 6 * set.count, GL_UNSIGNED_INT, nullptr, 4 * set.first);
        countDraw(false);
        return;
    }
    // Plain rather than indexed draws: the software rasteriser's indexed instanced path costs
    // more than shading the shared corners twice.
    glBindVertexArray(set.vao);
    if (drawObserver)
        drawObserver();
    // Three ways to start at set.first: nothing special when it is 0, a base instance where
    // available, or else moving the instance attributes. The vertex array remembers moved
    // attributes, so they go back to 0 after the draw, or the next draw from it would start at the
    // wrong brick.
    if (set.first == 0) {
        glDrawArraysInstanced(GL_TRIANGLES, boxFacesFirst(faces), boxFacesCount(faces), set.count);
    } else if (baseInstances) {
        glDrawArraysInstancedBaseInstance(GL_TRIANGLES, boxFacesFirst(faces), boxFacesCount(faces), set.count,
                                          static_cast<GLuint>(set.first));
    } else {
        glBindBuffer(GL_ARRAY_BUFFER, set.buffer);
        pointBoxInstances(set.first);
        glDrawArraysInstanced(GL_TRIANGLES, boxFacesFirst(faces), boxFacesCount(faces), set.count);
        pointBoxInstances(0);
    }
    countDraw(false);
}

void InstancedBrickRenderer::multiDrawInstances(std::shared_ptr<graphics::ShaderManager> const& shaders,
                                                std::vector<InstanceSet> const& sets) {
    // As drawInstances, but in each face pass the merged faces that the vertex shader reads go
    // first, all in one call, then the sets drawn as instances, one call per vertex array; the
    // order of the sets of each kind is kept.
    LitState state;
    for (FacePass const& pass : facePasses) {
        state.started = false;
        for (bool pulled : {true, false}) {
            size_t next = 0;
            uint32_t key = 0;
            // The comma expression first moves next on, then tests key, so the loop ends when no
            // set is left for this kind and pass.
            while ((next = collectBoxGroup(sets, next, pulled, pass.faces, key), key != 0)) {
                prepareBoxDraw(shaders, state, pass.material, pass.tileByStuds, pulled);
                if (pulled)
                    drawFaceCommands(key);
                else
                    drawBoxCommands(key);
            }
        }
    }
    // Callers expect the pair's first program to be current on return.
    if (state.facesCurrent)
        litPrograms[static_cast<size_t>(litPair)].program->use();
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
}

// Brings material, program and tiling up to date before a draw, changing just what differs from
// the last one recorded in state. The material waits for the first real draw, so a face pass
// without visible faces binds nothing.
void InstancedBrickRenderer::prepareBoxDraw(std::shared_ptr<graphics::ShaderManager> const& shaders, LitState& state,
                                            int material, int tileByStuds, bool pulled) {
    if (!state.started) {
        useMaterial(static_cast<size_t>(material), shaders);
        state.started = true;
    }
    // The faces program sits directly after its pair's first program.
    LitProgram const& lit = litPrograms[static_cast<size_t>(litPair + (pulled ? 1 : 0))];
    if (pulled != state.facesCurrent) {
        state.facesCurrent = pulled;
        lit.program->use();
        // The copy runs once per LitState, at the first switch to the faces program. It may
        // overwrite that program's tileByStuds, so the remembered value is invalidated and the
        // uniform is written again below.
        if (pulled && !state.mirrored) {
            lit.fromBrick.copy();
            state.mirrored = true;
            state.tile[1] = -1;
        }
    }
    // The value is remembered per program, since each has its own uniforms. The write must follow
    // the switch above, because glUniform acts on the current program.
    if (state.tile[pulled] != tileByStuds) {
        state.tile[pulled] = tileByStuds;
        glUniform1i(lit.tileByStuds, tileByStuds);
    }
}

void InstancedBrickRenderer::drawInstances(std::shared_ptr<graphics::ShaderManager> const& shaders,
                                           std::vector<InstanceSet> const& sets, SetCallback const& callback) {
    // A callback changes buffers or uniforms between sets, which cannot happen inside one
    // multi-draw call, so such draws go set by set.
    if (multiDraw && !callback) {
        multiDrawInstances(shaders, sets);
        return;
    }
    // Merged faces read by the vertex shader draw with the pair's faces program, which takes the
    // brick program's uniforms when first needed; everything else with the pair's first
    // program, current on entry and again on return. The order of the sets is kept.
    LitState state;
    for (FacePass const& pass : facePasses) {
        state.started = false;
        for (size_t i = 0; i < sets.size(); i++) {
            int faces = sets[i].faces & pass.faces;
            if (faces == 0)
                continue;
            prepareBoxDraw(shaders, state, pass.material, pass.tileByStuds, sets[i].texture != 0);
            // Runs before every draw of the set, once for each face pass that has faces in it. A
            // set with all directions gets it three times, so the callback must be repeatable.
            if (callback)
                callback(i);
            drawBoxes(sets[i], faces);
        }
    }
    if (state.facesCurrent)
        litPrograms[static_cast<size_t>(litPair)].program->use();
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
}

// Draws one run of instances of one mesh part directly, for when commands are not batched.
void InstancedBrickRenderer::drawSpecialRun(int32_t instanceFirst, int32_t instances, int32_t first, int32_t count,
                                            bool positionsOnly) {
    // `first` and `count` come from uploadedMeshes, which describe the buffer as uploaded.
    // The caller has the run's instance buffer and a special vertex array bound.
    if (drawObserver)
        drawObserver();
    size_t element = static_cast<size_t>(first) + (positionsOnly ? static_cast<size_t>(specialMeshVertices) : 0);
    // GL takes the index start as a byte offset into the bound element buffer: element 300 becomes
    // 1200.
    auto const* offset = reinterpret_cast<void const*>(element * sizeof(uint32_t));
    if (instanceFirst == 0) {
        glDrawElementsInstanced(GL_TRIANGLES, count, GL_UNSIGNED_INT, offset, instances);
    } else if (baseInstances) {
        glDrawElementsInstancedBaseInstance(GL_TRIANGLES, count, GL_UNSIGNED_INT, offset, instances,
                                            static_cast<GLuint>(instanceFirst));
    } else {
        pointSpecialInstances(instanceFirst);
        glDrawElementsInstanced(GL_TRIANGLES, count, GL_UNSIGNED_INT, offset, instances);
        pointSpecialInstances(0);
    }
    furthestSpecialVertex = std::max<int64_t>(furthestSpecialVertex, static_cast<int64_t>(first) + count);
    countDraw(true);
}

// Draws special meshes one kind of face at a time, so a material is bound at most once per kind.
// The first program of the current litPair must be current, as its uniforms are written directly.
void InstancedBrickRenderer::drawSpecial(std::shared_ptr<graphics::ShaderManager> const& shaders,
                                         std::vector<SpecialSet> const& sets, SetCallback const& callback) {
    if (sets.empty())
        return;
    LitProgram const& lit = litPrograms[static_cast<size_t>(litPair)];
    glUniform1i(lit.specialMesh, 1);
    glUniform1i(lit.tileByStuds, 0);
    // With multi-draw calls, the runs of consecutive sets that share a vertex array are one call.
    bool batched = multiDraw && !callback;
    for (int kind = 0; kind < 5; kind++) {
        glUniform1i(lit.printFace, kind == 4 ? 1 : 0);
        bool started = false;
        for (size_t j = 0; j < sets.size(); j++) {
            // Called for each set in each of the five kinds, even when that kind then has nothing
            // to draw, so the callback must be repeatable.
            if (callback)
                callback(j);
            if (batched) {
                // Queued runs belong to the previous set's vertex array, so they are drawn before
                // runs of another one join the queue.
                if (j > 0 && sets[j].vao != sets[j - 1].vao)
                    drawSpecialCommands(sets[j - 1].vao);
            } else {
                glBindVertexArray(sets[j].vao);
                glBindBuffer(GL_ARRAY_BUFFER, sets[j].buffer);
            }
            for (SpecialRun const& run : *sets[j].runs) {
                // A type without an uploaded mesh is skipped, as it would index past the list.
                if (run.type < 0 || static_cast<size_t>(run.type) >= uploadedMeshes.size())
                    continue;
                UploadedMesh const& mesh = uploadedMeshes[static_cast<size_t>(run.type)];
                int32_t count = mesh.kindCount[static_cast<size_t>(kind)];
                // Kinds that are flat in this mesh and whose direction is turned away from the
                // eye. Only top and bottom are dropped this way; a top that is not flat may still
                // show from below.
                int skipped = mesh.flatKinds & ~sets[j].faces;
                if (count == 0 || (kind == static_cast<int>(bricks::faceTop) && (skipped & topFace)) ||
                    (kind == static_cast<int>(bricks::faceBottom) && (skipped & bottomFace)))
                    continue;
                if (!started) {
                    // Set before useMaterial, whose fallback uploads basicUniforms. The area spans
                    // the full 0 to 1 range in both directions.
                    if (kind == 4)
                        shaders->basicUniforms.decalArea = glm::vec4(0.0f, 0.0f, 1.0f, 1.0f);
                    useMaterial(static_cast<size_t>(kind), shaders);
                    started = true;
                }
                int32_t first = mesh.start + mesh.kindFirst[static_cast<size_t>(kind)];
                if (batched)
                    addSpecialCommand(sets[j].base + run.first, run.count, first, count, false);
                else
                    drawSpecialRun(sets[j].base + run.first, run.count, first, count);
            }
        }
        // Draws what the last vertex array still has queued, before the next kind changes material
        // and printFace.
        if (batched)
            drawSpecialCommands(sets.back().vao);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    // Boxes draw with the same program, so the special mesh switches are cleared again.
    glUniform1i(lit.specialMesh, 0);
    glUniform1i(lit.printFace, 0);
}

// Writes depth alone for the opaque chunks. The brickDepth program must be current on entry, since
// it is selected again only after merged faces were drawn.
void InstancedBrickRenderer::renderDepth(std::shared_ptr<graphics::ShaderManager> const& shaders) {
    visibleChunks(shaders, false, scratchVisible);
    if (scratchVisible.empty())
        return;
    // The same faces as the opaque pass draws after it, so that its depths match them exactly.
    // Depths are the nearest whatever the order, so the merged faces of every chunk go first,
    // in their own program, and one switch back serves the rest.
    std::optional<glm::vec3> eye = cullingEye(shaders);
    scratchInstances.clear();
    for (Chunk const* chunk : scratchVisible)
        cameraBoxSets(*chunk, eye ? facesTowardEye(*eye, chunk->boundsMin, chunk->boundsMax) : allFaces, eye,
                      scratchInstances);
    currentPass = depthPass;
    bool anyPulled = false;
    for (InstanceSet const& set : scratchInstances)
        anyPulled = anyPulled || set.texture != 0;
    // Every kind's sets through the current program: one call per group, or one draw a set.
    auto drawKind = [&](bool pulled) {
        if (!multiDraw) {
            for (InstanceSet const& set : scratchInstances)
                if ((set.texture != 0) == pulled)
                    drawBoxes(set, set.faces);
            return;
        }
        size_t next = 0;
        uint32_t key = 0;
        while ((next = collectBoxGroup(scratchInstances, next, pulled, allFaces, key), key != 0)) {
            if (pulled)
                drawFaceCommands(key);
            else
                drawBoxCommands(key);
        }
    };
    if (anyPulled) {
        shaders->brickFacesDepth->use();
        setBrickTransform(facesDepthBrickTransform, glm::mat4(1.0f));
        drawKind(true);
        shaders->brickDepth->use();
    }
    // Set after the switch back, because the uniform belongs to brickDepth and would otherwise go
    // to the faces program.
    setBrickTransform(depthBrickTransform, glm::mat4(1.0f));
    drawKind(false);
    glUniform1i(depthSpecialMesh, 1);
    bool bound = false;
    for (Chunk const* chunk : scratchVisible) {
        if (chunk->specialRuns[0].empty())
            continue;
        int faces = eye ? facesTowardEye(*eye, chunk->boundsMin, chunk->boundsMax) : allFaces;
        SpecialSet const set = specialSet(*chunk, 0, faces);
        // Direct draws bind the vertex array and buffer once, for the first chunk with specials,
        // and the later chunks reuse them.
        if (!multiDraw && !bound) {
            glBindVertexArray(set.vao);
            glBindBuffer(GL_ARRAY_BUFFER, set.buffer);
            bound = true;
        }
        for (SpecialRun const& run : chunk->specialRuns[0]) {
            if (run.type < 0 || static_cast<size_t>(run.type) >= uploadedMeshes.size())
                continue;
            // Gets one index range for the visible faces of the mesh, where drawSpecial goes kind
            // by kind for the materials.
            auto [first, count] = specialRange(uploadedMeshes[static_cast<size_t>(run.type)], faces);
            if (count <= 0)
                continue;
            if (multiDraw)
                addSpecialCommand(set.base + run.first, run.count, first, count, true);
            else
                drawSpecialRun(set.base + run.first, run.count, first, count, true);
        }
    }
    // With multi-draw calls this draws the runs of all chunks at once; otherwise the queue is
    // empty and it does nothing.
    drawSpecialCommands(specialArenaVao);
    glUniform1i(depthSpecialMesh, 0);
    currentPass = otherPass;
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
}

// Draws separately placed groups, each with its own transform. They are drawn in the order of the
// list, without sorting, so the caller's order decides how translucent groups blend.
void InstancedBrickRenderer::renderGroups(std::shared_ptr<graphics::ShaderManager> const& shaders,
                                          std::vector<GroupDraw> const& draws, bool translucent) {
    graphics::CameraUniforms const& camera = shaders->cameraUniforms;
    std::array<glm::vec4, 6> planes = frustumPlanes(camera.projection * camera.view);
    int set = translucent ? 1 : 0;
    bool drewAny = false;
    for (GroupDraw const& draw : draws) {
        // A draw that names an unknown group is skipped.
        auto found = groups.find(draw.group);
        if (found == groups.end())
            continue;
        Chunk const* chunk = found->second->chunk.get();
        if (chunk->instanceCount[set] <= 0 && chunk->specialRuns[set].empty())
            continue;
        glm::vec3 low, high;
        // Group bounds are in the group's own space, so they are moved to world space before the
        // frustum and distance tests.
        transformBounds(draw.transform, chunk->boundsMin, chunk->boundsMax, low, high);
        if (outside(planes, low, high))
            continue;
        if (drawDistance > 0 && squaredDistance(camera.position, low, high) > drawDistance * drawDistance)
            continue;
        // Blend state changes just before the first group that is really drawn, and is restored
        // below under the same condition.
        if (!drewAny && translucent) {
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glDepthMask(GL_FALSE);
        }
        drewAny = true;
        setBrickTransform(brickBrickTransform, draw.transform);
        if (chunk->instanceCount[set] > 0) {
            scratchInstances.assign(1, boxSet(*chunk, set));
            drawInstances(shaders, scratchInstances, nullptr);
        }
        if (!chunk->specialRuns[set].empty()) {
            scratchSpecials.assign(1, specialSet(*chunk, set));
            drawSpecial(shaders, scratchSpecials, nullptr);
        }
    }
    if (drewAny) {
        setBrickTransform(brickBrickTransform, glm::mat4(1.0f));
        if (translucent) {
            glDepthMask(GL_TRUE);
            glDisable(GL_BLEND);
        }
    }
}

// Draws a single brick half transparent. Strength is held to 0 to 1 and raises glow and alpha
// together: 0.5 gives glow 0.175 and alpha 0.525, while anything above 1 stays at 0.35 and 0.7.
void InstancedBrickRenderer::renderGhost(std::shared_ptr<graphics::ShaderManager> const& shaders, Brick const& brick,
                                         float strength) {
    float glow, alpha;
    if (strength < 0) {
        alpha = 0.35f;
        glow = 0.0f;
    } else if (strength > 1) {
        alpha = 0.7f;
        glow = 0.35f;
    } else {
        glow = 0.35f * strength;
        alpha = 0.35f + glow;
    }
    setBrickTransform(brickBrickTransform, glm::mat4(1.0f));
    // The added 0.1 keeps some glow even at strength 0.
    glUniform1f(brickGlow, glow + 0.1f);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
    glm::vec3 position(brick.x, brick.y, brick.z);
    if (specialType(brick)) {
        uploadSingleSpecialInstance(position, brick, alpha);
        // Brick types of special bricks count from 1, the uploaded meshes from 0. The run is kept
        // in a member because the set stores its address.
        looseRuns.assign(1, {brick.type - 1, 0, 1});
        scratchSpecials.assign(1, {singleSpecialVao, singleSpecialBuffer, &looseRuns});
        drawSpecial(shaders, scratchSpecials, nullptr);
    } else {
        uploadSingleInstance(position, brick, alpha);
        scratchInstances.assign(1, {singleInstanceVao, 1});
        drawInstances(shaders, scratchInstances, nullptr);
    }
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glUniform1f(brickGlow, 0.0f);
}

// Draws bricks that each have their own transform and alpha. All share one single-instance buffer,
// so the callbacks refill it before each draw. Depth writes are not switched off here, unlike in
// the ghost and translucent passes.
void InstancedBrickRenderer::renderLoose(std::shared_ptr<graphics::ShaderManager> const& shaders,
                                         std::vector<LooseBrick> const& loose) {
    if (loose.empty())
        return;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    std::vector<LooseBrick const*>& boxes = looseBoxes;
    std::vector<LooseBrick const*>& specials = looseSpecials;
    boxes.clear();
    specials.clear();
    for (LooseBrick const& entry : loose) {
        if (!entry.brick)
            continue;
        (specialType(*entry.brick) ? specials : boxes).push_back(&entry);
    }
    if (!boxes.empty()) {
        // The sets are identical; what differs between the bricks comes from the callback, which
        // uses the set's index to find its brick.
        scratchInstances.assign(boxes.size(), {singleInstanceVao, 1});
        drawInstances(shaders, scratchInstances, [&](size_t i) {
            Brick const& brick = *boxes[i]->brick;
            // Moves the brick's middle to the origin, so the transform turns it about its centre.
            // Extents of 4 and 2 with height 3 give an offset of (-2,-1.5,-1).
            glm::vec3 offset(-brick.xExtent() / 2.0f, -brick.height / 2.0f, -brick.zExtent() / 2.0f);
            uploadSingleInstance(offset, brick, boxes[i]->alpha);
            setBrickTransform(brickBrickTransform, boxes[i]->transform);
        });
    }
    if (!specials.empty()) {
        // One single-run list for each special brick, kept between frames.
        if (looseRunLists.size() < specials.size())
            looseRunLists.resize(specials.size());
        scratchSpecials.clear();
        for (size_t j = 0; j < specials.size(); j++) {
            looseRunLists[j].assign(1, {specials[j]->brick->type - 1, 0, 1});
            scratchSpecials.push_back({singleSpecialVao, singleSpecialBuffer, &looseRunLists[j]});
        }
        drawSpecial(shaders, scratchSpecials, [&](size_t j) {
            Brick copy = *specials[j]->brick;
            // The angle is cleared on a copy, leaving the caller's brick alone, so that width and
            // length can serve as the x and z sizes in the offset.
            copy.angle = 0;
            glm::vec3 offset(-copy.width / 2.0f, -copy.height / 2.0f, -copy.length / 2.0f);
            uploadSingleSpecialInstance(offset, copy, specials[j]->alpha);
            setBrickTransform(brickBrickTransform, specials[j]->transform);
            glBindBuffer(GL_ARRAY_BUFFER, singleSpecialBuffer);
        });
    }
    // The transform stays in the program after the draw, so it returns to identity for whatever
    // draws next.
    setBrickTransform(brickBrickTransform, glm::mat4(1.0f));
    glDisable(GL_BLEND);
}

// Reports whether any chunk or group holds translucent boxes or specials, regardless of whether
// they are in view.
bool InstancedBrickRenderer::hasTransparentBricks() const {
    for (ChunkBounds const& entry : chunkList)
        if (entry.chunk->instanceCount[1] > 0 || !entry.chunk->specialRuns[1].empty())
            return true;
    for (auto const& [id, group] : groups)
        if (group->chunk->instanceCount[1] > 0 || !group->chunk->specialRuns[1].empty())
            return true;
    return false;
}

} // namespace qvl::render

/*
 * Keeps the bricks in GPU buffers, grouped into chunks of 64 grid units a side. Adding, changing
 * or removing a brick only edits lists and marks chunks dirty; rebuildDirty later turns dirty
 * chunks into instance data within a time budget, and merges faces once no chunk is dirty. Each
 * chunk has two sets, 0 for opaque and 1 for translucent bricks, with boxes and special meshes in
 * separate arenas. Brick groups take the same upload path but stay out of the chunk list, which a
 * negative listIndex shows. After any arena allocation followArenas must run, since the buffer may
 * have been replaced.
 */
#include "render/InstancedBrickRenderer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>

#include <GL/glew.h>
#include <glm/geometric.hpp>

#include "bricks/BrickHolder.h"
#include "bricks/BrickTypes.h"
#include "bricks/PrintTypes.h"
#include "bricks/SpecialBrickType.h"
#include "core/GlobalStartup.h"
#include "core/Logger.h"
#include "graphics/GlFeatures.h"
#include "graphics/Material.h"
#include "graphics/ShaderManager.h"
#include "graphics/TextureLocations.h"
#include "graphics/TextureManager.h"

namespace qvl::render {

using bricks::Brick;

namespace {

constexpr float floatMax = 3.4028235e38f;

// floor(v / 64) for any int.
int64_t cellOf(int v) { return v >= 0 ? (v >> 6) : -((63 - static_cast<int64_t>(v)) >> 6); }

// Rounds towards negative infinity, so that cells are equally wide on both sides of zero: -1 and
// -16 give -1, -17 gives -2. Plain division would put -1 into cell 0 together with 0 to 15.
int floorDiv16(int v) { return v >= 0 ? v / 16 : -((15 - v) / 16); }

// A brick's box in grid units; x2, y2 and z2 are one past its last unit, so two bricks touch when
// one's end equals the other's start. A unit of y is 0.4 high in the world, against 1 for x and z.
struct Box {
    int x, y, z, x2, y2, z2;
};

Box boxOf(Brick const& brick) {
    return {brick.x, brick.y, brick.z, brick.x + brick.xExtent(), brick.y + brick.height, brick.z + brick.zExtent()};
}

// The budget's clock: the program's tick counter counts whole milliseconds, too coarse for a
// budget of a few of them (a reading can lag by almost one).
double fineMilliseconds() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

InstancedBrickRenderer::InstancedBrickRenderer(std::shared_ptr<graphics::ShaderManager> const& shaders,
                                               std::shared_ptr<graphics::TextureManager> const& textures,
                                               bricks::BrickTypes const* types, bricks::PrintTypes const* prints)
    : brickTypes(types), printTypes(prints), clock(fineMilliseconds) {
    baseInstances = graphics::GlFeatures::baseInstance();
    multiDraw = graphics::GlFeatures::multiDrawIndirect();
    glGenVertexArrays(1, &pulledVao);
    GLint texels = 0;
    glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &texels);
    // The most texels a buffer texture can address; uploadMergedFaces checks each chunk's face
    // range against it.
    maxFaceTexels = texels;
    std::vector<float> box = boxFaceSets();
    glGenBuffers(1, &boxVertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, boxVertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(box.size() * sizeof(float)), box.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    glGenBuffers(1, &specialMeshBuffer);
    glGenBuffers(1, &specialIndexBuffer);
    uploadSpecialMeshes();

    // The vertex arrays record the mesh and index buffers by name, so those buffers have to exist
    // before this point.
    createInstancedVao(singleInstanceVao, singleInstanceBuffer);
    createSpecialVao(singleSpecialVao, singleSpecialBuffer);
    // followArenas skips an arena without a buffer, so both get one first; otherwise the arena
    // vertex arrays would not exist until the first upload.
    boxArena.ensureBuffer();
    specialArena.ensureBuffer();
    followArenas();

    materials[0] = std::make_unique<graphics::Material>("Assets/brick/studs.txt", textures);
    materials[1] = std::make_unique<graphics::Material>("Assets/brick/bottoms.txt", textures);
    materials[2] = std::make_unique<graphics::Material>("Assets/brick/sides.txt", textures);
    materials[3] = std::make_unique<graphics::Material>("Assets/brick/ramps.txt", textures);
    // The print's roughness comes from the scuffed plastic map; prints are plastic, not metal.
    materials[4] =
        std::make_unique<graphics::Material>("BrickPrintPlain", "", "Assets/brick/printNormal.png",
                                             "Assets/brick/scuffed-plastic-rough.png", "", "", textures, false);
    for (auto const& material : materials)
        if (!material->valid) {
            error("Could not load brick materials from Assets/brick/");
            break;
        }

    if (shaders) {
        brickBrickTransform = shaders->brick->getUniformLocation("brickTransform");
        brickGlow = shaders->brick->getUniformLocation("glow");
        depthSpecialMesh = shaders->brickDepth->getUniformLocation("specialMesh");
        depthBrickTransform = shaders->brickDepth->getUniformLocation("brickTransform");
        cascadeSpecialMesh = shaders->brickShadowCascade->getUniformLocation("specialMesh");
        cascadeBrickTransform = shaders->brickShadowCascade->getUniformLocation("brickTransform");
        cascadeSkipPoint = shaders->brickShadowCascade->getUniformLocation("skipPoint");
        tintSpecialMesh = shaders->brickShadowTint->getUniformLocation("specialMesh");
        tintBrickTransform = shaders->brickShadowTint->getUniformLocation("brickTransform");
        tintSkipPoint = shaders->brickShadowTint->getUniformLocation("skipPoint");
        // The order must agree with the index names of litPrograms: the entry at litBrick is the
        // source that the others mirror their uniforms from, so it gets no mirror itself.
        graphics::Program* lit[4] = {shaders->brick, shaders->brickFaces, shaders->brickPlain,
                                     shaders->brickFacesPlain};
        for (size_t i = 0; i < litPrograms.size(); i++) {
            LitProgram& entry = litPrograms[i];
            entry.program = lit[i];
            entry.tileByStuds = lit[i]->getUniformLocation("tileByStuds");
            entry.printFace = lit[i]->getUniformLocation("printFace");
            entry.specialMesh = lit[i]->getUniformLocation("specialMesh");
            if (i != litBrick)
                entry.fromBrick = graphics::UniformMirror(*shaders->brick, *lit[i]);
        }
        facesDepthBrickTransform = shaders->brickFacesDepth->getUniformLocation("brickTransform");
        // Without the merged faces' own programs, merged faces are drawn as instances; without
        // the plain ones, every pass lights with everything.
        if (!shaders->brickFaces->compiled || !shaders->brickFacesDepth->compiled)
            pullFaces = false;
        if (!shaders->brickPlain->compiled || !shaders->brickFacesPlain->compiled)
            plainLighting = false;
    }
}

InstancedBrickRenderer::~InstancedBrickRenderer() {
    if (brickHolder)
        brickHolder->setRenderer(nullptr);
    forgetMerges();
    for (auto& [key, chunk] : chunks)
        destroyChunk(chunk);
    chunks.clear();
    for (auto& [id, group] : groups) {
        // The chunk is released from its owning pointer because destroyChunk deletes it; leaving
        // it owned would delete it twice when the group goes.
        destroyChunk(group->chunk.release());
        delete group;
    }
    groups.clear();
    // OpenGL ignores the name 0 in these calls, so objects that were never made need no check.
    glDeleteVertexArrays(1, &pulledVao);
    glDeleteBuffers(1, &faceIndexBuffer);
    glDeleteVertexArrays(1, &boxArenaVao);
    glDeleteVertexArrays(1, &specialArenaVao);
    glDeleteTextures(1, &faceTexture);
    glDeleteBuffers(1, &indirectBuffer);
    glDeleteVertexArrays(1, &singleInstanceVao);
    glDeleteBuffers(1, &singleInstanceBuffer);
    glDeleteVertexArrays(1, &singleSpecialVao);
    glDeleteBuffers(1, &singleSpecialBuffer);
    glDeleteBuffers(1, &boxVertexBuffer);
    glDeleteBuffers(1, &specialMeshBuffer);
    glDeleteBuffers(1, &specialIndexBuffer);
}

// The unit box as 36 vertices of 14 floats: position, normal, the face's u and v directions and
// the corner's s and t. The faces come in the order +y, -y, +x, -x, +z, -z, the same as the mask
// bits of coveredFaces, so bit i always means face i.
std::vector<float> InstancedBrickRenderer::boxVertices() {
    struct Face {
        glm::vec3 o, u, v;
    };
    Face const faces[6] = {
        {{0, 1, 1}, {1, 0, 0}, {0, 0, -1}}, {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{1, 0, 1}, {0, 0, -1}, {0, 1, 0}},
        {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}},  {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}},
    };
    float const corners[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    std::vector<float> out;
    out.reserve(36 * 14);
    for (Face const& face : faces) {
        // Each u and v pair is chosen so that the cross product points outwards: for the first
        // face, (1, 0, 0) and (0, 0, -1) give (0, 1, 0).
        glm::vec3 normal = glm::cross(face.u, face.v);
        for (auto const& st : corners) {
            glm::vec3 p = face.o + st[0] * face.u + st[1] * face.v;
            out.insert(out.end(), {p.x, p.y, p.z, normal.x, normal.y, normal.z, face.u.x, face.u.y, face.u.z, face.v.x,
                                   face.v.y, face.v.z, st[0], st[1]});
        }
    }
    return out;
}

namespace {

// The first vertex of every set of box faces in boxFaceSets: the sets one after another from the
// whole box (63) down to a single top face (1), six vertices a face.
std::array<int32_t, 64> const& faceSetFirsts() {
    static std::array<int32_t, 64> const firsts = [] {
        // Set 63 starts at 0, set 62 at 36 after the six faces of 63, and set 61 at 66 after the
        // five of 62. Set 0 keeps first 0, harmless because its count is 0.
        std::array<int32_t, 64> out{};
        int32_t next = 0;
        for (int faces = 63; faces > 0; faces--) {
            out[static_cast<size_t>(faces)] = next;
            next += InstancedBrickRenderer::boxFacesCount(faces);
        }
        return out;
    }();
    return firsts;
}

} // namespace

int32_t InstancedBrickRenderer::boxFacesCount(int faces) {
    // Six vertices for each bit set among the low six: mask 5, top and +x, gives 12.
    return 6 * std::popcount(static_cast<unsigned>(faces & 63));
}

int32_t InstancedBrickRenderer::boxFacesFirst(int faces) { return faceSetFirsts()[static_cast<size_t>(faces & 63)]; }

// Writes the vertices of every non-empty set of faces, so that a box with some faces left out is
// still one contiguous draw. The loop has to count down from 63 exactly as faceSetFirsts does, or
// the first vertices it gives would point into other sets.
std::vector<float> InstancedBrickRenderer::boxFaceSets() {
    constexpr size_t faceFloats = 6 * 14;
    std::vector<float> box = boxVertices();
    std::vector<float> out;
    // Set 1 is last and has one face, so its first vertex plus 6 is the total: 1146 + 6 = 1152
    // vertices.
    out.reserve(static_cast<size_t>(faceSetFirsts()[1] + 6) * 14);
    for (int faces = 63; faces > 0; faces--)
        for (size_t face = 0; face < 6; face++)
            if (faces & (1 << face))
                out.insert(out.end(), box.begin() + static_cast<long>(face * faceFloats),
                           box.begin() + static_cast<long>((face + 1) * faceFloats));
    return out;
}

// ---- Chunk store ----

uint64_t InstancedBrickRenderer::chunkKey(int x, int y, int z) {
    // Each axis keeps the low 21 bits of its cell number, so cell -1 becomes 2097151. Keys are
    // unique as long as the world spans no more than 2^21 cells, or 2^27 units, along an axis.
    constexpr uint64_t mask = (1u << 21) - 1;
    return (static_cast<uint64_t>(cellOf(x)) & mask) << 42 | (static_cast<uint64_t>(cellOf(y)) & mask) << 21 |
           (static_cast<uint64_t>(cellOf(z)) & mask);
}

InstancedBrickRenderer::Chunk* InstancedBrickRenderer::newChunk(uint64_t key) {
    Chunk* chunk = new Chunk;
    chunk->key = key;
    return chunk;
}

// Finds the brick's chunk or makes it. A new chunk enters the map and the list together, and its
// bounds in the list mean nothing until its first upload fills them.
InstancedBrickRenderer::Chunk* InstancedBrickRenderer::getChunk(Brick const* brick) {
    uint64_t key = chunkKey(*brick);
    auto found = chunks.find(key);
    if (found != chunks.end())
        return found->second;
    Chunk* chunk = newChunk(key);
    chunks.emplace(key, chunk);
    addToList(chunk);
    return chunk;
}

void InstancedBrickRenderer::addToList(Chunk* chunk) {
    // The chunk remembers its place, so that upload can refresh its entry and removeFromList can
    // drop it without a search.
    chunk->listIndex = static_cast<int32_t>(chunkList.size());
    chunkList.push_back({chunk->boundsMin, chunk->boundsMax, chunk, 0.0f});
}

void InstancedBrickRenderer::removeFromList(Chunk* chunk) {
    if (chunk->listIndex < 0)
        return;
    size_t index = static_cast<size_t>(chunk->listIndex);
    // The last entry fills the gap and is told its new index. When the chunk is itself the last,
    // that writes its own old index back, so the -1 has to be set afterwards.
    chunkList[index] = chunkList.back();
    chunkList[index].chunk->listIndex = static_cast<int32_t>(index);
    chunkList.pop_back();
    chunk->listIndex = -1;
}

// The flag keeps a chunk in the dirty list at most once. rebuildDirty depends on that, since it
// may delete the chunk it takes out, and a second entry would then point at freed memory.
void InstancedBrickRenderer::markDirty(Chunk* chunk) {
    if (chunk->dirty)
        return;
    chunk->dirty = true;
    dirtyChunks.push_back(chunk);
}

// Marks the chunks of translucent boxes next to this brick, because their instances store which
// faces their neighbours cover. Opaque bricks and special ones store no such mask, so a change
// beside them leaves their data valid.
void InstancedBrickRenderer::markNeighboursDirty(Brick const* brick) {
    if (!brickHolder)
        return;
    Box b = boxOf(*brick);
    // Reaches one unit out on each side; x2, y2 and z2 are already one past the brick.
    brickHolder->forEachInBox({b.x - 1, b.y - 1, b.z - 1}, {b.x2, b.y2, b.z2}, [&](Brick* other) {
        if (other == brick || other->type != 0 || other->color.a == 255)
            return;
        auto found = chunks.find(chunkKey(*other));
        if (found != chunks.end())
            markDirty(found->second);
    });
}

// Appends the brick and stores its slot in chunkIndex for removal without a search. The chunk is
// found from the brick's position, so a stored brick has to be removed before it moves to another
// chunk; looked up from the new position, its old entry would not be found.
void InstancedBrickRenderer::addBrick(Brick* brick) {
    Chunk* chunk = getChunk(brick);
    brick->chunkIndex = static_cast<uint32_t>(chunk->bricks.size());
    chunk->bricks.push_back(brick);
    markDirty(chunk);
    markNeighboursDirty(brick);
}

void InstancedBrickRenderer::updateBrick(Brick* brick) {
    auto found = chunks.find(chunkKey(*brick));
    if (found != chunks.end())
        markDirty(found->second);
    markNeighboursDirty(brick);
}

void InstancedBrickRenderer::removeBrick(Brick* brick) {
    auto found = chunks.find(chunkKey(*brick));
    if (found == chunks.end())
        return;
    Chunk* chunk = found->second;
    uint32_t index = brick->chunkIndex;
    // The slot is checked before use: a brick that was never added, or whose position changed,
    // could otherwise push out another brick.
    if (index >= chunk->bricks.size() || chunk->bricks[index] != brick) {
        error("InstancedBrickRenderer::removeBrick: brick " + std::to_string(brick->id) + " is not in its chunk");
        return;
    }
    // Removal by swapping: from A, B, C, taking out A leaves C, B, with C told that it is now in
    // slot 0. A chunk left empty stays until rebuildDirty deletes it.
    chunk->bricks[index] = chunk->bricks.back();
    chunk->bricks[index]->chunkIndex = index;
    chunk->bricks.pop_back();
    markDirty(chunk);
    markNeighboursDirty(brick);
}

// Drops all chunks but keeps the brick groups. The list and the dirty list hold plain pointers to
// the chunks, so they must be emptied along with the map.
void InstancedBrickRenderer::clear() {
    forgetMerges();
    for (auto& [key, chunk] : chunks)
        destroyChunk(chunk);
    chunks.clear();
    chunkList.clear();
    dirtyChunks.clear();
}

// Empties the queue in one pass. Called before many chunks are destroyed, so that destroyChunk
// finds no waiting flag and does not search the queue for each of them.
void InstancedBrickRenderer::forgetMerges() {
    for (Chunk* chunk : mergeQueue)
        chunk->mergeWaiting = false;
    mergeQueue.clear();
}

// Gives back what the chunk holds in shared state: its place in the merge queue, its print counts
// and its arena ranges. The caller has to take it out of the map, the chunk list and the dirty
// list.
void InstancedBrickRenderer::destroyChunk(Chunk* chunk) {
    if (chunk->mergeWaiting)
        mergeQueue.erase(std::find(mergeQueue.begin(), mergeQueue.end(), chunk));
    // Replacing the counts with none takes the chunk's prints out of the totals.
    countPrints(chunk, {});
    for (int set = 0; set < 2; set++) {
        boxArena.release(chunk->instanceFirst[set], chunk->instanceRoom[set]);
        specialArena.release(chunk->specialFirst[set], chunk->specialRoom[set]);
    }
    boxArena.release(chunk->faceBase, chunk->faceRoom);
    delete chunk;
}

// Swaps the chunk's old print counts for the new ones in the totals over all chunks. If the total
// for a print is 5 and the chunk goes from 2 uses to 1, it drops to 3 and ends at 4. Entries that
// reach 0 are erased, so the keys of printUsage are the prints in use.
void InstancedBrickRenderer::countPrints(Chunk* chunk, std::vector<std::pair<uint16_t, int32_t>> const& counts) {
    for (auto const& [print, n] : chunk->printCounts) {
        auto found = printUsage.find(print);
        if (found == printUsage.end())
            continue;
        found->second -= n;
        if (found->second < 1)
            printUsage.erase(found);
    }
    for (auto const& [print, n] : counts)
        printUsage[print] += n;
    chunk->printCounts = counts;
}

// Rebuilds dirty chunks, newest first, until the list is empty or the budget in milliseconds is
// spent. The time is checked only after a chunk is done, so each call with work makes progress
// even when a single chunk exceeds the budget.
void InstancedBrickRenderer::rebuildDirty(float budget) {
    double start = clock();
    // After a catalogue reload the store renumbers its bricks' types (dirtying their chunks)
    // before anything here reads them.
    if (brickHolder)
        brickHolder->followCatalogue();
    size_t bricksBuilt = 0;
    while (!dirtyChunks.empty()) {
        Chunk* chunk = dirtyChunks.back();
        dirtyChunks.pop_back();
        chunk->dirty = false;
        rebuildCount++;
        bricksBuilt += chunk->bricks.size();
        if (chunk->bricks.empty()) {
            // The key is read from the chunk, so the map entry goes before the chunk is deleted.
            chunks.erase(chunk->key);
            removeFromList(chunk);
            destroyChunk(chunk);
        } else {
            upload(chunk);
        }
        double elapsed = clock() - start;
        if (elapsed > budget)
            return;
        if (dirtyChunks.empty())
            break;
        // A large chunk takes long: the next one is left for a later frame when, at the pace of
        // this call's bricks, it would end past the budget.
        double perBrick = elapsed / static_cast<double>(std::max<size_t>(bricksBuilt, 1));
        // For example, 200 bricks built in 4 ms make 0.02 ms a brick; a next chunk of 300 would
        // end at 10 ms and is put off under a budget of 8.
        if (elapsed + perBrick * static_cast<double>(dirtyChunks.back()->bricks.size()) > budget)
            return;
    }
    // Reached only when no chunk is dirty, so no merge is spent on a chunk that is about to be
    // rebuilt.
    mergeWaitingChunks(start, budget, bricksBuilt > 0);
}

void InstancedBrickRenderer::mergeWaitingChunks(double start, float budget, bool rebuiltAny) {
    // Merging costs several times the plain rebuild of a chunk, so it waits for the budget that
    // the rebuilds leave, and a large chunk's merge gets a frame of its own.
    bool mergedAny = false;
    while (!mergeQueue.empty()) {
        Chunk* chunk = mergeQueue.back();
        double bricks = static_cast<double>(chunk->bricks.size());
        double began = clock();
        // The first merge of a call that rebuilt no bricks skips this test; without that exception
        // a chunk whose estimate exceeds the whole budget would wait forever.
        if ((rebuiltAny || mergedAny) && began - start + mergeMsPerBrick * bricks > budget)
            return;
        mergeQueue.pop_back();
        chunk->mergeWaiting = false;
        uploadMergedFaces(chunk);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        // The last merge's pace becomes the estimate for the next one. Without bricks there is no
        // pace to measure, and the division would be by zero.
        if (bricks > 0)
            mergeMsPerBrick = (clock() - began) / bricks;
        mergedAny = true;
    }
}

// Returns a mask of the faces of `s` that neighbours hide completely, with bits in the face order
// of boxVertices. For each face it adds up the areas where touching boxes overlap it: a 4 by 4 top
// under two 2 by 4 bricks gets 8 + 8 = 16 of 16, so bit 0 is set. An area counts once per
// neighbour, so the sum is exact only while the neighbours do not overlap each other.
int InstancedBrickRenderer::coveredFaces(Brick const& s, std::vector<Brick*> const& candidates) {
    Box a = boxOf(s);
    int64_t covered[6] = {0, 0, 0, 0, 0, 0};
    auto overlap = [](int start1, int end1, int start2, int end2) {
        return static_cast<int64_t>(std::min(end1, end2) - std::max(start1, start2));
    };
    bool sUndulo = s.material == bricks::materialUndulo;
    // Bouncy bricks neither hide a face nor have one hidden.
    if (s.material == bricks::materialBouncy)
        return 0;
    for (Brick const* r : candidates) {
        if (r == &s || r->type != 0 || r->material == bricks::materialBouncy)
            continue;
        // An undulo brick only hides faces of another undulo brick, and other bricks only hide
        // each other's.
        if (sUndulo != (r->material == bricks::materialUndulo))
            continue;
        // An opaque neighbour hides a face whatever its colour, unless it is a hologram. A
        // translucent one must match in colour, alpha and material, so the faces between red and
        // blue glass are still drawn while those inside a block of one glass are not.
        if (r->color.a == 255) {
            if (r->material == bricks::materialHologram)
                continue;
        } else if (r->color != s.color || r->material != s.material) {
            continue;
        }
        Box b = boxOf(*r);
        int64_t ox = overlap(a.x, a.x2, b.x, b.x2), oy = overlap(a.y, a.y2, b.y, b.y2),
                oz = overlap(a.z, a.z2, b.z, b.z2);
        auto add = [&](int face, bool touches, int64_t first, int64_t second) {
            // Both overlaps must be positive: for a box that lies off diagonally they are both
            // negative, and -2 times -3 would count as an area of 6.
            if (touches && first > 0 && second > 0)
                covered[face] += first * second;
        };
        add(0, b.y == a.y2, ox, oz);
        add(1, b.y2 == a.y, ox, oz);
        add(2, b.x == a.x2, oz, oy);
        add(3, b.x2 == a.x, oz, oy);
        add(4, b.z == a.z2, ox, oy);
        add(5, b.z2 == a.z, ox, oy);
    }
    int64_t sx = a.x2 - a.x, sy = a.y2 - a.y, sz = a.z2 - a.z;
    int64_t const areas[6] = {sx * sz, sx * sz, sz * sy, sz * sy, sx * sy, sx * sy};
    int mask = 0;
    for (int i = 0; i < 6; i++)
        if (covered[i] >= areas[i])
            mask |= 1 << i;
    return mask;
}

// Builds all instance data of one chunk: sorts its bricks into opaque and translucent, boxes and
// specials, works out bounds, shiny spots and print use on the way, and sends the sets to the
// arenas. Face merging is queued for a chunk in the list and settled at once for a group.
void InstancedBrickRenderer::upload(Chunk* chunk) {
    glm::vec3 low(floatMax), high(-floatMax);
    bool undulo = false;
    float shininess = 0.0f;
    for (auto& floats : scratchFloats)
        floats.clear();
    for (auto& pairs : scratchSpecialPairs)
        pairs.clear();
    scratchPrints.clear();
    scratchShiny.clear();

    for (Brick* brick : chunk->bricks) {
        Box b = boxOf(*brick);
        float top = static_cast<float>(b.y2);
        if (brick->material == bricks::materialChrome || brick->material == bricks::materialPearl ||
            brick->material == bricks::materialFoil) {
            float factor = brick->material == bricks::materialChrome ? 2.0f : 1.2f;
            float sx = static_cast<float>(b.x2 - b.x), sz = static_cast<float>(b.z2 - b.z),
                  h = static_cast<float>(brick->height);
            // The top plus one side along each axis, in world units: a chrome brick of 2 by 2 and
            // height 3 gives (4 + 2.4 + 2.4) times 2 = 17.6.
            float shine = (sx * sz + 0.4f * h * sx + 0.4f * h * sz) * factor;
            scratchShiny.push_back(
                {floorDiv16(b.x) * 4096 + floorDiv16(b.z), {b.x, b.y, b.z}, {b.x2, b.y2, b.z2}, shine});
            shininess += shine;
        }
        // The bounds take a bouncy brick as 1.35 times its height.
        if (brick->material == bricks::materialBouncy)
            top = static_cast<float>(brick->y) + 1.35f * static_cast<float>(brick->height);
        if (brick->material == bricks::materialUndulo)
            undulo = true;
        low = glm::min(low, glm::vec3(b.x, b.y, b.z));
        high = glm::max(high, glm::vec3(b.x2, top, b.z2));

        if (bricks::SpecialBrickType const* type = specialType(*brick)) {
            // A print counts only when the special mesh has print faces to show it on.
            if (brick->print != 0 && type->faceVertexCount[bricks::facePrint] > 0) {
                auto found = std::find_if(scratchPrints.begin(), scratchPrints.end(),
                                          [&](auto const& pair) { return pair.first == brick->print; });
                if (found == scratchPrints.end())
                    scratchPrints.push_back({brick->print, 1});
                else
                    found->second++;
            }
            // A special brick of opaque colour still goes into the translucent set when its mesh
            // has translucent vertices of its own.
            int set = brick->color.a != 255 ? 1 : (type->hasTranslucentVertices ? 1 : 0);
            scratchSpecialPairs[set].push_back({brick->type - 1, brick});
        } else if (brick->color.a == 255) {
            appendInstance(scratchFloats[0], glm::vec3(b.x, b.y, b.z), *brick, 1.0f);
            // The twelfth float is the covered-face mask, which stays 0 for opaque boxes.
            scratchFloats[0].push_back(0.0f);
        } else {
            scratchCandidates.clear();
            // A group's bricks are not taken from the brick store, so their neighbours are looked
            // for within the group. The comparisons include equality, because bricks that merely
            // touch are the ones that hide faces.
            if (chunk->listIndex < 0) {
                for (Brick* r : chunk->bricks) {
                    Box o = boxOf(*r);
                    if (b.x2 >= o.x && b.y2 >= o.y && b.z2 >= o.z && o.x2 >= b.x && o.y2 >= b.y && o.z2 >= b.z)
                        scratchCandidates.push_back(r);
                }
            } else if (brickHolder) {
                brickHolder->forEachInBox({b.x - 1, b.y - 1, b.z - 1}, {b.x2, b.y2, b.z2},
                                          [&](Brick* r) { scratchCandidates.push_back(r); });
            }
            int mask = coveredFaces(*brick, scratchCandidates);
            appendInstance(scratchFloats[1], glm::vec3(b.x, b.y, b.z), *brick, brick->color.a / 255.0f);
            scratchFloats[1].push_back(static_cast<float>(mask));
        }
    }
    countPrints(chunk, scratchPrints);

    float margin = 0.0f;
    if (undulo) {
        low.x -= 0.3f;
        low.z -= 0.3f;
        margin = 0.3f;
    }
    // An empty chunk keeps its old bounds, as low and high would still be the extreme start
    // values.
    if (!chunk->bricks.empty()) {
        // Converts to world units: y from 10 to 13 becomes 4.0 to 5.2, or 3.7 to 5.5 with the
        // undulo margin. Low x and z had the margin taken off above, so it is not taken again
        // here.
        chunk->boundsMin = {low.x, 0.4f * low.y - margin, low.z};
        chunk->boundsMax = {high.x + margin, 0.4f * high.y + margin, high.z + margin};
    }
    makeShinySpots(chunk);
    // The list holds its own copies of the bounds and the shininess, which would go stale without
    // this.
    if (chunk->listIndex >= 0) {
        ChunkBounds& entry = chunkList[static_cast<size_t>(chunk->listIndex)];
        entry.boundsMin = chunk->boundsMin;
        entry.boundsMax = chunk->boundsMax;
        entry.shininess = shininess;
    }
    for (int set = 0; set < 2; set++)
        uploadSet(chunk, set, scratchFloats[set], scratchSpecialPairs[set]);
    // The boxes are drawn whole until the merge, which waits for budget (rebuildDirty).
    if (faceMerging && chunk->listIndex >= 0 && chunk->instanceCount[0] > 0) {
        // Faces merged earlier describe the old bricks, so the chunk goes back to its instances,
        // which were just uploaded.
        chunk->merged = false;
        if (!chunk->mergeWaiting) {
            chunk->mergeWaiting = true;
            mergeQueue.push_back(chunk);
        }
    } else {
        uploadMergedFaces(chunk);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    chunk->uploaded = true;
}

// Replaces the chunk's range of merged faces, or frees it when the chunk does not merge. The range
// holds the merged faces sorted by direction, followed by the bricks the merger left whole, all in
// the twelve-float layout of box instances so that both ways of drawing can read it.
void InstancedBrickRenderer::uploadMergedFaces(Chunk* chunk) {
    // Groups are few and small and drawn whole; only the store's chunks merge their faces.
    chunk->merged = faceMerging && chunk->listIndex >= 0 && chunk->instanceCount[0] > 0;
    if (!chunk->merged) {
        chunk->faceCount.fill(0);
        chunk->facePlanes.clear();
        place(boxArena, chunk->faceBase, chunk->faceRoom, nullptr, 0);
        return;
    }
    merger.merge(chunk->bricks);
    int32_t faces = static_cast<int32_t>(merger.faces.size() + merger.whole.size());
    // Space is taken before the floats exist, because their last value depends on pulledFaces, and
    // that depends on where in the buffer the range ends up.
    place(boxArena, chunk->faceBase, chunk->faceRoom, nullptr, faces);
    // Three texels of four floats a face; past the buffer texture's limit the faces are instances.
    int64_t texels = (static_cast<int64_t>(chunk->faceBase) + faces) * boxFloats / 4;
    // For example, 200 faces at base 1000 end at texel 1200 times 3 = 3600, and that end has to
    // fit, not just the 200 faces.
    chunk->pulledFaces = pullFaces && texels <= std::max(maxFaceTexels, 0);
    scratchFaceFloats.clear();
    chunk->facePlanes.clear();
    for (BrickFaceMerger::Face const& face : merger.faces) {
        chunk->facePlanes.push_back(BrickFaceMerger::facePlane(face));
        glm::vec3 size(face.size);
        // The last float is the covered-face mask of an instance, none for an opaque face; a
        // face read from the texture takes it as its direction instead.
        float last = chunk->pulledFaces ? static_cast<float>(face.direction) : 0.0f;
        scratchFaceFloats.insert(scratchFaceFloats.end(),
                                 {static_cast<float>(face.position.x), static_cast<float>(face.position.y),
                                  static_cast<float>(face.position.z), size.x, size.y, size.z, face.color.r / 255.0f,
                                  face.color.g / 255.0f, face.color.b / 255.0f, 1.0f, static_cast<float>(face.material),
                                  last});
    }
    for (Brick const* brick : merger.whole) {
        appendInstance(scratchFaceFloats, glm::vec3(brick->x, brick->y, brick->z), *brick, 1.0f);
        scratchFaceFloats.push_back(0.0f);
    }
    for (size_t d = 0; d < 6; d++) {
        // Slots 0 to 5 are the directions and slot 6 the whole bricks. The first values count from
        // faceBase, so moving the range does not change them.
        chunk->faceFirst[d] = merger.directionFirst[d];
        chunk->faceCount[d] = merger.directionFirst[d + 1] - merger.directionFirst[d];
    }
    chunk->faceFirst[6] = static_cast<int32_t>(merger.faces.size());
    // Only merged faces are read from the texture, so the whole bricks need no indices.
    if (chunk->pulledFaces)
        coverFaceIndices(static_cast<int64_t>(merger.faces.size()));
    chunk->faceCount[6] = static_cast<int32_t>(merger.whole.size());
    boxArena.write(chunk->faceBase, scratchFaceFloats.data(), faces);
}

// Puts `count` instances into the range described by `first` and `room`, moving it if needed. A
// moved range does not keep its contents, so callers write the whole of it, either through `data`
// or afterwards as uploadMergedFaces does.
void InstancedBrickRenderer::place(InstanceArena& arena, int32_t& first, int32_t& room, float const* data,
                                   int32_t count) {
    // A range kept while it fits and is not four times too large: chunks rebuilt a brick at a
    // time write in place.
    if (count > room || count * 4 < room) {
        // Released before allocating, so that the new range may reuse the space of the old one.
        arena.release(first, room);
        first = 0;
        room = 0;
        if (count > 0) {
            first = arena.allocate(count);
            room = count;
        }
        // The allocation may have replaced the arena's buffer, and the next draw must not use the
        // old one.
        followArenas();
    }
    if (data)
        arena.write(first, data, count);
}

// Points the vertex arrays and the face texture at an arena's new buffer. Both keep naming the
// buffer they were set up with, so after the arena grows they would refer to a deleted one. The
// stored generation makes the call cheap when nothing changed.
void InstancedBrickRenderer::followArenas() {
    if (boxArena.buffer != 0 && boxGeneration != boxArena.generation) {
        boxGeneration = boxArena.generation;
        if (boxArenaVao == 0)
            glGenVertexArrays(1, &boxArenaVao);
        boxVaoLayout(boxArenaVao, boxArena.buffer);
        if (faceTexture == 0)
            glGenTextures(1, &faceTexture);
        // Bound on the unit set aside for brick faces, so the textures on other units stay as they
        // are; unit 0 is made active again at the end.
        glActiveTexture(GL_TEXTURE0 + graphics::BrickFaces);
        glBindTexture(GL_TEXTURE_BUFFER, faceTexture);
        glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, boxArena.buffer);
        glBindTexture(GL_TEXTURE_BUFFER, 0);
        glActiveTexture(GL_TEXTURE0);
    }
    if (specialArena.buffer != 0 && specialGeneration != specialArena.generation) {
        specialGeneration = specialArena.generation;
        if (specialArenaVao == 0)
            glGenVertexArrays(1, &specialArenaVao);
        specialVaoLayout(specialArenaVao, specialArena.buffer);
    }
}

InstancedBrickRenderer::InstanceSet InstancedBrickRenderer::boxSet(Chunk const& chunk, int set, int faces) const {
    return {boxArenaVao, chunk.instanceCount[set], faces, boxArena.buffer, chunk.instanceFirst[set]};
}

InstancedBrickRenderer::SpecialSet InstancedBrickRenderer::specialSet(Chunk const& chunk, int set, int faces) const {
    // The set borrows the chunk's run list by address, so it must not outlive the chunk, and its
    // contents change with the next upload.
    return {specialArenaVao, specialArena.buffer, &chunk.specialRuns[set], faces, chunk.specialFirst[set]};
}

// Reads a set's floats back from the GPU, which makes the caller wait until pending writes to the
// buffer are done.
std::vector<float> InstancedBrickRenderer::storedInstances(Chunk const& chunk, int set, bool special) const {
    InstanceArena const& arena = special ? specialArena : boxArena;
    int32_t first = special ? chunk.specialFirst[set] : chunk.instanceFirst[set];
    int32_t count = chunk.instanceCount[set];
    if (special) {
        // instanceCount counts only boxes, so the special instances are added up from the runs.
        count = 0;
        for (SpecialRun const& run : chunk.specialRuns[set])
            count += run.count;
    }
    std::vector<float> floats(static_cast<size_t>(count) * static_cast<size_t>(arena.stride()) / sizeof(float));
    if (floats.empty())
        return floats;
    glBindBuffer(GL_COPY_READ_BUFFER, arena.buffer);
    glGetBufferSubData(GL_COPY_READ_BUFFER, static_cast<GLintptr>(first) * arena.stride(),
                       static_cast<GLsizeiptr>(floats.size() * sizeof(float)), floats.data());
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    return floats;
}

// Makes sure the shared index buffer covers at least `faces` quads of four corners. Quad 1 uses 4,
// 5, 6 and 4, 6, 7. The indices do not depend on the chunk, so one buffer serves all.
void InstancedBrickRenderer::coverFaceIndices(int64_t faces) {
    if (faces <= faceIndexFaces)
        return;
    // At least doubled, so that slowly growing chunks seldom cause a new upload: with 1000
    // covered, asking for 1200 makes 2000.
    faceIndexFaces = std::max<int64_t>(faces, 2 * faceIndexFaces);
    std::vector<uint32_t> indices;
    indices.reserve(static_cast<size_t>(faceIndexFaces) * 6);
    for (uint32_t f = 0; f < static_cast<uint32_t>(faceIndexFaces); f++)
        for (uint32_t corner : {0u, 1u, 2u, 0u, 2u, 3u})
            indices.push_back(4 * f + corner);
    if (faceIndexBuffer == 0)
        glGenBuffers(1, &faceIndexBuffer);
    // The element buffer binding belongs to the vertex array, so pulledVao must be bound first or
    // another one would be changed.
    glBindVertexArray(pulledVao);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, faceIndexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint32_t)), indices.data(),
                 GL_STATIC_DRAW);
    glBindVertexArray(0);
}

// Uploads one set's boxes and special bricks. `specials` is sorted in place, so that each type
// forms a single run.
void InstancedBrickRenderer::uploadSet(Chunk* chunk, int set, std::vector<float> const& boxes,
                                       std::vector<std::pair<int32_t, Brick const*>>& specials) {
    chunk->instanceCount[set] = static_cast<int32_t>(boxes.size() / boxFloats);
    place(boxArena, chunk->instanceFirst[set], chunk->instanceRoom[set], boxes.data(), chunk->instanceCount[set]);

    std::sort(specials.begin(), specials.end(), [](auto const& a, auto const& b) { return a.first < b.first; });
    std::vector<SpecialRun>& runs = chunk->specialRuns[set];
    runs.clear();
    scratchSpecialFloats.clear();
    for (size_t i = 0; i < specials.size(); i++) {
        auto const& [type, brick] = specials[i];
        // Sorted types 2, 2, 5 give the runs (2, from 0, 2 instances) and (5, from 2, 1 instance).
        // A run's first counts from the chunk's specialFirst, not from the start of the arena.
        if (runs.empty() || runs.back().type != type)
            runs.push_back({type, static_cast<int32_t>(i), 0});
        runs.back().count++;
        appendInstance(scratchSpecialFloats, glm::vec3(brick->x, brick->y, brick->z), *brick, brick->color.a / 255.0f);
        // The angle and the print layer bring a special instance to thirteen floats, in the order
        // pointSpecialInstances expects.
        scratchSpecialFloats.push_back(static_cast<float>(brick->angle));
        scratchSpecialFloats.push_back(static_cast<float>(printLayer(*brick)));
    }
    place(specialArena, chunk->specialFirst[set], chunk->specialRoom[set], scratchSpecialFloats.data(),
          static_cast<int32_t>(specials.size()));
}

// Joins shiny bricks that touch into spots, each with common bounds and summed shininess. The
// bricks are sorted by their 16-unit column and joined only within it, so a large shiny floor
// becomes several local spots instead of one huge one.
void InstancedBrickRenderer::makeShinySpots(Chunk* chunk) {
    chunk->shinySpots.clear();
    std::sort(scratchShiny.begin(), scratchShiny.end(),
              [](ShinyBrick const& a, ShinyBrick const& b) { return a.cellKey < b.cellKey; });
    std::vector<int> parent;
    std::vector<int> spotOf;
    for (size_t start = 0; start < scratchShiny.size();) {
        size_t end = start;
        while (end < scratchShiny.size() && scratchShiny[end].cellKey == scratchShiny[start].cellKey)
            end++;
        size_t n = end - start;
        parent.assign(n, 0);
        // Past 256 bricks in a column all get parent 0 and form one spot without comparing pairs,
        // which keeps the work to at most 32640 pairs a column.
        for (size_t i = 0; i < n; i++)
            parent[i] = n > 256 ? 0 : static_cast<int>(i);
        auto root = [&](int i) {
            while (parent[static_cast<size_t>(i)] != i) {
                // Points each visited entry at its grandparent, which shortens the path for later
                // lookups.
                parent[static_cast<size_t>(i)] = parent[static_cast<size_t>(parent[static_cast<size_t>(i)])];
                i = parent[static_cast<size_t>(i)];
            }
            return i;
        };
        if (n <= 256)
            for (size_t i = 0; i < n; i++)
                for (size_t j = i + 1; j < n; j++) {
                    ShinyBrick const& a = scratchShiny[start + i];
                    ShinyBrick const& b = scratchShiny[start + j];
                    // Touching counts as well as overlapping. It carries over through the roots:
                    // if A touches B and B touches C, all three share a spot even when A and C are
                    // apart.
                    if (a.max.x >= b.min.x && b.max.x >= a.min.x && a.max.y >= b.min.y && b.max.y >= a.min.y &&
                        a.max.z >= b.min.z && b.max.z >= a.min.z)
                        parent[static_cast<size_t>(root(static_cast<int>(i)))] = root(static_cast<int>(j));
                }
        // Maps a root to its spot, with -1 until the first brick of that root makes one.
        spotOf.assign(n, -1);
        for (size_t i = 0; i < n; i++) {
            ShinyBrick const& brick = scratchShiny[start + i];
            size_t r = static_cast<size_t>(root(static_cast<int>(i)));
            glm::vec3 low(brick.min.x, 0.4f * brick.min.y, brick.min.z);
            glm::vec3 high(brick.max.x, 0.4f * brick.max.y, brick.max.z);
            if (spotOf[r] < 0) {
                spotOf[r] = static_cast<int>(chunk->shinySpots.size());
                chunk->shinySpots.push_back({low, high, brick.shininess, chunk->key, brick.cellKey, brick.min});
            } else {
                ShinySpot& spot = chunk->shinySpots[static_cast<size_t>(spotOf[r])];
                spot.boundsMin = glm::min(spot.boundsMin, low);
                spot.boundsMax = glm::max(spot.boundsMax, high);
                spot.shininess += brick.shininess;
                spot.gridCorner = glm::min(spot.gridCorner, brick.min);
            }
        }
        start = end;
    }
}

// Copies the bricks into a group of its own and uploads them at once, outside the budget of
// rebuildDirty. The returned id is the handle for removeBrickGroup.
int32_t InstancedBrickRenderer::addBrickGroup(std::vector<Brick> const& groupBricks) {
    BrickGroup* group = new BrickGroup;
    group->bricks = groupBricks;
    group->chunk.reset(newChunk(0));
    for (Brick& brick : group->bricks)
        group->chunk->bricks.push_back(&brick);
    if (!group->bricks.empty())
        upload(group->chunk.get());
    int32_t id = nextGroupId++;
    rebuildCount++;
    groups.emplace(id, group);
    return id;
}

void InstancedBrickRenderer::removeBrickGroup(int32_t id) {
    auto found = groups.find(id);
    if (found == groups.end())
        return;
    destroyChunk(found->second->chunk.release());
    delete found->second;
    groups.erase(found);
    rebuildCount++;
}

// ---- Resources ----

void InstancedBrickRenderer::uploadSpecialMeshes() {
    // Both lists get one entry for each type, even for a missing one, so that index k is always
    // type k.
    specialMeshStarts.clear();
    uploadedMeshes.clear();
    std::vector<float> all;
    size_t count = brickTypes ? brickTypes->specials.size() : 0;
    // Top first and bottom last (see UploadedMesh).
    constexpr std::array<size_t, 5> order = {bricks::faceTop, bricks::faceSide, bricks::faceRamp, bricks::facePrint,
                                             bricks::faceBottom};
    for (size_t k = 0; k < count; k++) {
        bricks::SpecialBrickType const* type = brickTypes->getSpecial(static_cast<int>(k));
        int32_t start = static_cast<int32_t>(all.size() / bricks::floatsPerBrickVertex);
        specialMeshStarts.push_back(start);
        UploadedMesh mesh;
        mesh.start = start;
        if (type) {
            size_t vertices = type->meshVertices.size() / bricks::floatsPerBrickVertex;
            for (size_t kind : order) {
                // A face range that does not lie inside the type's own mesh is drawn as nothing.
                uint64_t first = type->faceFirstVertex[kind];
                uint64_t n = type->faceVertexCount[kind];
                if (first + n > vertices)
                    continue;
                // Counted from the mesh's own start in the reordered buffer, not from the range in
                // the type's source mesh.
                mesh.kindFirst[kind] = mesh.vertexCount;
                mesh.kindCount[kind] = static_cast<int32_t>(n);
                mesh.vertexCount += static_cast<int32_t>(n);
                auto begin = type->meshVertices.begin() + static_cast<long>(first * bricks::floatsPerBrickVertex);
                all.insert(all.end(), begin, begin + static_cast<long>(n * bricks::floatsPerBrickVertex));
            }
            mesh.flatKinds = flatKinds(*type);
        }
        uploadedMeshes.push_back(mesh);
    }
    specialMeshVertices = static_cast<int32_t>(all.size() / bricks::floatsPerBrickVertex);
    glBindBuffer(GL_ARRAY_BUFFER, specialMeshBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(all.size() * sizeof(float)), all.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    std::vector<uint32_t> indices = specialMeshIndices(all, uploadedMeshes);
    // Filled through the copy target, because binding it as an element buffer would change
    // whichever vertex array is bound.
    glBindBuffer(GL_COPY_WRITE_BUFFER, specialIndexBuffer);
    glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint32_t)), indices.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    info("Uploaded " + std::to_string(specialMeshVertices) + " vertices for " + std::to_string(count) +
         " special brick types");
}

std::vector<uint32_t> InstancedBrickRenderer::specialMeshIndices(std::vector<float> const& vertices,
                                                                 std::vector<UploadedMesh> const& meshes) {
    // Element i names the first vertex of i's mesh that is bit for bit the same as vertex i: the
    // same triangles in the same order, each distinct corner shaded once per instance. The second
    // list asks only that the positions match, for passes that draw nothing but depth.
    size_t total = vertices.size() / bricks::floatsPerBrickVertex;
    // The first half matches whole vertices and the second half positions, starting at `total`.
    // For two triangles that share an edge, where vertex 3 equals 0 and vertex 4 equals 2, the
    // first half reads 0, 1, 2, 0, 2, 5.
    std::vector<uint32_t> indices(2 * total);
    std::unordered_map<std::string, uint32_t> seen[2];
    for (UploadedMesh const& mesh : meshes) {
        // Forgotten between meshes, so no index leads into another type's vertices.
        seen[0].clear();
        seen[1].clear();
        for (int32_t v = 0; v < mesh.vertexCount; v++) {
            auto i = static_cast<uint32_t>(mesh.start + v);
            char const* bytes = reinterpret_cast<char const*>(&vertices[i * size_t{bricks::floatsPerBrickVertex}]);
            indices[i] =
                seen[0].try_emplace(std::string(bytes, bricks::floatsPerBrickVertex * sizeof(float)), i).first->second;
            indices[total + i] = seen[1].try_emplace(std::string(bytes, 3 * sizeof(float)), i).first->second;
        }
    }
    return indices;
}

// Tells which of a mesh's top and bottom ranges consist purely of level triangles facing straight
// up or down. specialRange may leave such a range out when that face is not asked for; a range
// with even one tilted triangle is always drawn.
int InstancedBrickRenderer::flatKinds(bricks::SpecialBrickType const& type) {
    size_t vertices = type.meshVertices.size() / bricks::floatsPerBrickVertex;
    // A height of 3 gives 0.6, for a mesh that reaches from -0.6 to 0.6.
    float halfHeight = 0.2f * static_cast<float>(type.height); // plates of 0.4, centred on the box
    auto flat = [&](size_t kind, float up) {
        uint64_t first = type.faceFirstVertex[kind];
        uint64_t n = type.faceVertexCount[kind];
        if (n == 0 || n % 3 != 0 || first + n > vertices)
            return false;
        for (uint64_t t = first; t < first + n; t += 3) {
            float const* a = &type.meshVertices[t * bricks::floatsPerBrickVertex];
            float const* b = a + bricks::floatsPerBrickVertex;
            float const* c = b + bricks::floatsPerBrickVertex;
            glm::vec3 normal = glm::cross(glm::vec3(b[0] - a[0], b[1] - a[1], b[2] - a[2]),
                                          glm::vec3(c[0] - a[0], c[1] - a[1], c[2] - a[2]));
            // Counter-clockwise fronts: the cross product points out of the front face.
            if (!(normal.y * up > 0.0f) || normal.x != 0.0f || normal.z != 0.0f)
                return false;
            // Inside the box, so that the chunk's bounds, made of the bricks' boxes, hold it.
            for (float const* v : {a, b, c})
                if (!(v[1] >= -halfHeight && v[1] <= halfHeight))
                    return false;
        }
        return true;
    };
    return (flat(bricks::faceTop, 1.0f) ? topFace : 0) | (flat(bricks::faceBottom, -1.0f) ? bottomFace : 0);
}

// Narrows the mesh to what the wanted faces need. As the top comes first and the bottom last,
// leaving out either still gives one contiguous range: start 100 with 60 vertices, 12 on top and 6
// at the bottom, becomes 112 with 42 when neither is wanted.
std::pair<int32_t, int32_t> InstancedBrickRenderer::specialRange(UploadedMesh const& mesh, int faces) {
    int32_t first = mesh.start, count = mesh.vertexCount;
    int skipped = mesh.flatKinds & ~faces;
    if (skipped & topFace) {
        first += mesh.kindCount[bricks::faceTop];
        count -= mesh.kindCount[bricks::faceTop];
    }
    if (skipped & bottomFace)
        count -= mesh.kindCount[bricks::faceBottom];
    return {first, count};
}

namespace {

// Records the buffer bound to GL_ARRAY_BUFFER at the moment of the call, so that buffer has to be
// bound first. A divisor of 1 advances the attribute once per instance instead of once per vertex.
void pointer(GLuint location, int size, int stride, size_t offset, bool instanced) {
    glEnableVertexAttribArray(location);
    glVertexAttribPointer(location, size, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void const*>(offset));
    glVertexAttribDivisor(location, instanced ? 1 : 0);
}

} // namespace

// Starts with an empty buffer; uploadSingleInstance gives it storage later. That keeps the
// buffer's name, so the vertex array stays valid.
void InstancedBrickRenderer::createInstancedVao(uint32_t& vao, uint32_t& buffer) {
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, 0, nullptr, GL_DYNAMIC_DRAW);
    boxVaoLayout(vao, buffer);
}

// Lays out locations 0 to 4 from the shared box mesh, 14 floats or 56 bytes a vertex, and the rest
// from `buffer`, 12 floats an instance.
void InstancedBrickRenderer::boxVaoLayout(uint32_t vao, uint32_t buffer) {
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, boxVertexBuffer);
    int const sizes[5] = {3, 3, 3, 3, 2};
    size_t offset = 0;
    for (GLuint location = 0; location < 5; location++) {
        pointer(location, sizes[location], 56, offset, false);
        offset += static_cast<size_t>(sizes[location]) * 4;
    }
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    // Position, size, colour with alpha, material and covered-face mask, in the order
    // appendInstance and its callers write them. Any change here has to be made in
    // pointBoxInstances too.
    GLuint const locations[5] = {5, 6, 7, 10, 12};
    int const instanceSizes[5] = {3, 3, 4, 1, 1};
    offset = 0;
    for (int i = 0; i < 5; i++) {
        pointer(locations[i], instanceSizes[i], boxFloats * 4, offset, true);
        offset += static_cast<size_t>(instanceSizes[i]) * 4;
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void InstancedBrickRenderer::createSpecialVao(uint32_t& vao, uint32_t& buffer) {
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, 0, nullptr, GL_DYNAMIC_DRAW);
    specialVaoLayout(vao, buffer);
}

void InstancedBrickRenderer::specialVaoLayout(uint32_t vao, uint32_t buffer) {
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, specialMeshBuffer);
    // Recorded in the bound vertex array, so indexed draws with it need no further binding.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, specialIndexBuffer);
    GLuint const locations[6] = {0, 1, 2, 3, 4, 8};
    int const sizes[6] = {3, 3, 3, 3, 2, 4};
    size_t offset = 0;
    for (int i = 0; i < 6; i++) {
        pointer(locations[i], sizes[i], 72, offset, false);
        offset += static_cast<size_t>(sizes[i]) * 4;
    }
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    // Enabling and divisors are set once here, while the pointers come from pointSpecialInstances,
    // which can move them later without touching these.
    for (GLuint location : {5u, 6u, 7u, 9u, 10u, 11u}) {
        glEnableVertexAttribArray(location);
        glVertexAttribDivisor(location, 1);
    }
    pointSpecialInstances(0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Shifts the instance attributes so that instance 0 of a draw reads instance `first` of the
// buffer. The vertex array and the instance buffer both have to be bound. An instance is 52 bytes,
// so first 10 puts the position at byte 520 and the colour at 544.
void InstancedBrickRenderer::pointSpecialInstances(int32_t first) {
    size_t base = static_cast<size_t>(first) * specialFloats * 4;
    GLuint const locations[6] = {5, 6, 7, 10, 9, 11};
    int const sizes[6] = {3, 3, 4, 1, 1, 1};
    size_t const offsets[6] = {0, 12, 24, 40, 44, 48};
    for (int i = 0; i < 6; i++)
        glVertexAttribPointer(locations[i], sizes[i], GL_FLOAT, GL_FALSE, specialFloats * 4,
                              reinterpret_cast<void const*>(base + offsets[i]));
}

// The same shift for boxes, with 48 bytes an instance: first 10 starts at byte 480.
void InstancedBrickRenderer::pointBoxInstances(int32_t first) {
    size_t base = static_cast<size_t>(first) * boxFloats * 4;
    GLuint const locations[5] = {5, 6, 7, 10, 12};
    int const sizes[5] = {3, 3, 4, 1, 1};
    size_t const offsets[5] = {0, 12, 24, 40, 44};
    for (int i = 0; i < 5; i++)
        glVertexAttribPointer(locations[i], sizes[i], GL_FLOAT, GL_FALSE, boxFloats * 4,
                              reinterpret_cast<void const*>(base + offsets[i]));
}

// Appends the eleven floats common to both kinds of instance. The caller must add the rest, one
// for a box and two for a special brick, or every later instance in the list is read shifted.
void InstancedBrickRenderer::appendInstance(std::vector<float>& floats, glm::vec3 const& position, Brick const& brick,
                                            float alpha) const {
    floats.insert(floats.end(),
                  {position.x, position.y, position.z, static_cast<float>(brick.xExtent()),
                   static_cast<float>(brick.height), static_cast<float>(brick.zExtent()), brick.color.r / 255.0f,
                   brick.color.g / 255.0f, brick.color.b / 255.0f, alpha, static_cast<float>(brick.material)});
}

// Print numbers start at 1, with 0 for none. No print, no catalogue or a number past its end all
// give -1.
int32_t InstancedBrickRenderer::printLayer(Brick const& brick) const {
    if (!printTypes || brick.print == 0 || static_cast<size_t>(brick.print - 1) >= printTypes->prints.size())
        return -1;
    return printTypes->prints[static_cast<size_t>(brick.print - 1)].layer;
}

// Type numbers start at 1, with 0 for a plain box. A type whose mesh has not been uploaded also
// gives null, and upload then treats the brick as a box.
bricks::SpecialBrickType const* InstancedBrickRenderer::specialType(Brick const& brick) const {
    if (brick.type == 0 || !brickTypes || brick.type > specialMeshStarts.size())
        return nullptr;
    return brickTypes->getSpecial(brick.type - 1);
}

// Fills the one-instance buffer for a box at a free position. The mask of 0 means that no face
// counts as covered.
void InstancedBrickRenderer::uploadSingleInstance(glm::vec3 const& position, Brick const& brick, float alpha) {
    scratchSingle.clear();
    appendInstance(scratchSingle, position, brick, alpha);
    scratchSingle.push_back(0.0f);
    glBindBuffer(GL_ARRAY_BUFFER, singleInstanceBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(scratchSingle.size() * sizeof(float)), scratchSingle.data(),
                 GL_DYNAMIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// The special counterpart, with the angle and print layer that uploadSet also appends. Each call
// replaces the previous instance, so it has to be drawn before the next upload.
void InstancedBrickRenderer::uploadSingleSpecialInstance(glm::vec3 const& position, Brick const& brick, float alpha) {
    scratchSingle.clear();
    appendInstance(scratchSingle, position, brick, alpha);
    scratchSingle.push_back(static_cast<float>(brick.angle));
    scratchSingle.push_back(static_cast<float>(printLayer(brick)));
    glBindBuffer(GL_ARRAY_BUFFER, singleSpecialBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(scratchSingle.size() * sizeof(float)), scratchSingle.data(),
                 GL_DYNAMIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

} // namespace qvl::render

#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "bricks/Brick.h"
#include "bricks/BrickGroupLink.h"
#include "bricks/BrickRendererLink.h"
#include "graphics/UniformMirror.h"
#include "render/BrickFaceMerger.h"
#include "render/InstanceArena.h"

namespace qvl::bricks {
class BrickTypes;
class PrintTypes;
class SpecialBrickType;
} // namespace qvl::bricks
namespace qvl::graphics {
class Material;
class ShaderManager;
class TextureManager;
} // namespace qvl::graphics

namespace qvl::render {

// The client's only drawer of bricks. Every brick of the client's store lands in a cubic chunk
// of 64 grid units whose instance data (opaque and translucent sets, box instances and runs of
// special meshes) is rebuilt only when something in or next to it changed, within a time budget
// per frame. The instances of every chunk lie in two shared buffers (boxes and faces, special
// meshes), so that where the context has multi-draw indirect calls a pass draws the runs of all
// its chunks with one call per material; otherwise each chunk, set and face pass is one
// instanced draw. Also holds brick groups
// (vehicles, drawn with their own transform), the count of prints in use and the shiny spots
// that reflection probes are placed from. Main thread only, with the render context current.
class InstancedBrickRenderer : public bricks::BrickRendererLink, public bricks::BrickGroupLink {
public:
    static constexpr int chunkSize = 64;
    static constexpr int boxFloats = 12;
    static constexpr int specialFloats = 13;
    // Box faces as bits, in the order of the box's vertices: top, bottom, +x, -x, +z, -z.
    static constexpr int topFace = 1, bottomFace = 2, sideFaces = 60, allFaces = 63;

    struct SpecialRun {
        int32_t type = 0; // special type index (the brick's type - 1)
        int32_t first = 0;
        int32_t count = 0;
    };

    // A cluster of shiny bricks, in world units.
    struct ShinySpot {
        glm::vec3 boundsMin{0.0f};
        glm::vec3 boundsMax{0.0f};
        float shininess = 0.0f;
        uint64_t chunkKey = 0;
        int32_t cellKey = 0;
        glm::ivec3 gridCorner{0};
    };

    struct Chunk {
        uint64_t key = 0;
        std::vector<bricks::Brick*> bricks;
        bool dirty = false;
        int32_t listIndex = -1;
        glm::vec3 boundsMin{0.0f};
        glm::vec3 boundsMax{0.0f};
        // The boxes of each set in the box arena: instanceCount from instanceFirst, in a range of
        // instanceRoom.
        int32_t instanceCount[2] = {0, 0};
        int32_t instanceFirst[2] = {0, 0};
        int32_t instanceRoom[2] = {0, 0};
        // The special meshes' instances of each set in the special arena from specialFirst (the
        // runs count from there), in a range of specialRoom.
        int32_t specialFirst[2] = {0, 0};
        int32_t specialRoom[2] = {0, 0};
        std::vector<SpecialRun> specialRuns[2];
        std::vector<std::pair<uint16_t, int32_t>> printCounts;
        std::vector<ShinySpot> shinySpots;
        bool uploaded = false; // set by the first upload
        // What the camera passes draw of the opaque boxes when merged: per direction the merged
        // faces, then (slot 6) the boxes drawn whole, as ranges from faceBase of the box arena
        // (in a range of faceRoom). The shadow passes keep the whole boxes of set 0.
        bool merged = false;
        bool mergeWaiting = false; // in mergeQueue
        int32_t faceBase = 0, faceRoom = 0;
        std::array<int32_t, 7> faceFirst{};
        std::array<int32_t, 7> faceCount{};
        // The grid plane of each merged face, in the faces' order (ascending within a direction),
        // so that a camera pass can pass over the faces of a direction that lie behind the eye.
        std::vector<int32_t> facePlanes;
        // When `pulledFaces`, the merged faces carry their direction and are drawn without
        // instances, read from the box arena's buffer texture (see drawBoxes).
        bool pulledFaces = false;
    };

    struct ChunkBounds {
        glm::vec3 boundsMin{0.0f};
        glm::vec3 boundsMax{0.0f};
        Chunk* chunk = nullptr;
        float shininess = 0.0f;
    };

    struct BrickGroup {
        std::unique_ptr<Chunk> chunk;
        std::vector<bricks::Brick> bricks;
    };

    // One brick group to draw this frame, with its model-to-world transform.
    struct GroupDraw {
        int32_t group = -1;
        glm::mat4 transform{1.0f};
    };

    // One loose brick (debris), drawn centred on its transform's origin with its own alpha.
    struct LooseBrick {
        bricks::Brick const* brick = nullptr;
        glm::mat4 transform{1.0f};
        float alpha = 1.0f;
    };

    struct InstanceSet {
        uint32_t vao = 0;
        int32_t count = 0;
        int faces = allFaces; // the box faces to draw
        uint32_t buffer = 0;  // set: the instances start at `first` in this buffer
        int32_t first = 0;
        uint32_t texture = 0; // set: one direction's merged faces of this buffer texture
    };
    struct SpecialSet {
        uint32_t vao = 0;
        uint32_t buffer = 0;
        std::vector<SpecialRun> const* runs = nullptr;
        int faces = allFaces; // topFace or bottomFace left out: that kind is skipped where it is flat
        int32_t base = 0;     // the runs' instances count from here in the buffer
    };

    // What uploadSpecialMeshes put into the special mesh buffer for one type: its first vertex
    // and the first vertex and count of each face kind within it. Draws take their ranges from
    // here, never from the live catalogue, so a catalogue loaded anew cannot send a draw past
    // the buffer. The kinds lie top first and bottom last, so that a pass drawing the whole
    // mesh can leave either out with one draw.
    struct UploadedMesh {
        int32_t start = 0;
        int32_t vertexCount = 0;
        std::array<int32_t, 5> kindFirst{};
        std::array<int32_t, 5> kindCount{};
        // topFace: every top-kind triangle faces straight up from within the brick's box;
        // bottomFace: every bottom-kind triangle faces straight down. Such a kind is all back
        // faces for an eye on the far side of the chunk's bounds, and need not be drawn there.
        int flatKinds = 0;
    };
    // The vertex range of `mesh` that a whole-mesh pass draws for the faces in `faces`.
    static std::pair<int32_t, int32_t> specialRange(UploadedMesh const& mesh, int faces);
    // Two element lists over `vertices`, each parallel to it: the first distinct vertex equal to
    // each (all attributes), then the same for positions alone.
    static std::vector<uint32_t> specialMeshIndices(std::vector<float> const& vertices,
                                                    std::vector<UploadedMesh> const& meshes);
    // Which kinds of a special type's mesh are flat (UploadedMesh::flatKinds).
    static int flatKinds(bricks::SpecialBrickType const& type);

    using SetCallback = std::function<void(size_t)>;

    // Builds the GL resources, the special mesh buffer and the five face materials (a failed
    // material is logged once and binds nothing). Neither manager is kept.
    InstancedBrickRenderer(std::shared_ptr<graphics::ShaderManager> const& shaders,
                           std::shared_ptr<graphics::TextureManager> const& textures, bricks::BrickTypes const* types,
                           bricks::PrintTypes const* prints);
    ~InstancedBrickRenderer() override;
    InstancedBrickRenderer(InstancedBrickRenderer const&) = delete;
    InstancedBrickRenderer& operator=(InstancedBrickRenderer const&) = delete;

    // The brick store's calls.
    void addBrick(bricks::Brick* brick) override;
    void updateBrick(bricks::Brick* brick) override;
    void removeBrick(bricks::Brick* brick) override;
    void clear() override;

    // Rebuilds dirty chunks, newest first, while they fit in `budget` ms (at least one): it stops
    // once the budget is spent, or before a chunk that would end past it at the pace so far.
    // Then, with budget left, merges the faces of rebuilt chunks (each drawn whole until then)
    // while they fit at the pace of the last merge, at least one when nothing else was rebuilt.
    void rebuildDirty(float budget);
    int32_t addBrickGroup(std::vector<bricks::Brick> const& groupBricks) override;
    void removeBrickGroup(int32_t id) override;

    Chunk* getChunk(bricks::Brick const* brick);
    void markDirty(Chunk* chunk);
    void markNeighboursDirty(bricks::Brick const* brick);
    void upload(Chunk* chunk);
    void countPrints(Chunk* chunk, std::vector<std::pair<uint16_t, int32_t>> const& counts);
    void destroyChunk(Chunk* chunk);
    void addToList(Chunk* chunk);
    void removeFromList(Chunk* chunk);

    static uint64_t chunkKey(int x, int y, int z);
    static uint64_t chunkKey(bricks::Brick const& brick) { return chunkKey(brick.x, brick.y, brick.z); }
    // The covered-face mask of a translucent box brick among the candidates.
    static int coveredFaces(bricks::Brick const& brick, std::vector<bricks::Brick*> const& candidates);

    // Resources.
    void uploadSpecialMeshes();
    void createInstancedVao(uint32_t& vao, uint32_t& buffer);
    void createSpecialVao(uint32_t& vao, uint32_t& buffer);
    // The chunk's sets as drawn: from the arenas' vertex arrays.
    InstanceSet boxSet(Chunk const& chunk, int set, int faces = allFaces) const;
    SpecialSet specialSet(Chunk const& chunk, int set, int faces = allFaces) const;
    // The instances of the chunk's box set or special set as stored (tests read them back).
    std::vector<float> storedInstances(Chunk const& chunk, int set, bool special) const;
    void pointSpecialInstances(int32_t first);
    void pointBoxInstances(int32_t first);
    void appendInstance(std::vector<float>& floats, glm::vec3 const& position, bricks::Brick const& brick,
                        float alpha) const;
    int32_t printLayer(bricks::Brick const& brick) const;
    bricks::SpecialBrickType const* specialType(bricks::Brick const& brick) const;
    void uploadSingleInstance(glm::vec3 const& position, bricks::Brick const& brick, float alpha);
    void uploadSingleSpecialInstance(glm::vec3 const& position, bricks::Brick const& brick, float alpha);

    // Camera passes.
    void visibleChunks(std::shared_ptr<graphics::ShaderManager> const& shaders, bool translucent,
                       std::vector<Chunk const*>& out);
    void render(std::shared_ptr<graphics::ShaderManager> const& shaders, bool translucent);
    void renderDepth(std::shared_ptr<graphics::ShaderManager> const& shaders);
    void renderGroups(std::shared_ptr<graphics::ShaderManager> const& shaders, std::vector<GroupDraw> const& draws,
                      bool translucent);
    void renderGhost(std::shared_ptr<graphics::ShaderManager> const& shaders, bricks::Brick const& brick,
                     float strength);
    void renderLoose(std::shared_ptr<graphics::ShaderManager> const& shaders, std::vector<LooseBrick> const& loose);
    bool hasTransparentBricks() const;
    void drawInstances(std::shared_ptr<graphics::ShaderManager> const& shaders, std::vector<InstanceSet> const& sets,
                       SetCallback const& callback);
    void drawSpecial(std::shared_ptr<graphics::ShaderManager> const& shaders, std::vector<SpecialSet> const& sets,
                     SetCallback const& callback);
    // The box faces that can face an eye at `eye` for some box within the bounds: a face is left
    // out when the eye lies behind its plane for every box there.
    static int facesTowardEye(glm::vec3 const& eye, glm::vec3 const& boxMin, glm::vec3 const& boxMax);
    // The opaque box sets a camera pass draws for a chunk with the given faces toward the eye:
    // the merged faces of those directions and the boxes drawn whole, or all its boxes. Given
    // the eye, a direction's merged faces whose plane lies behind it are left out too.
    void cameraBoxSets(Chunk const& chunk, int faces, std::optional<glm::vec3> const& eye,
                       std::vector<InstanceSet>& out) const;
    // The range [first, first + count) of a direction's merged faces of the chunk that may face
    // an eye at `eye`: those whose plane does not lie behind it.
    static std::pair<int32_t, int32_t> facesBeforeEye(Chunk const& chunk, int direction, glm::vec3 const& eye);
    // The eye of the current camera when this pass draws only the faces turned toward it (back
    // faces culled, an upright perspective camera); nothing when every face must be drawn.
    std::optional<glm::vec3> cullingEye(std::shared_ptr<graphics::ShaderManager> const& shaders) const;
    static std::array<glm::vec4, 6> frustumPlanes(glm::mat4 const& m);
    static bool outside(std::array<glm::vec4, 6> const& planes, glm::vec3 const& boxMin, glm::vec3 const& boxMax);
    static void transformBounds(glm::mat4 const& m, glm::vec3 const& boxMin, glm::vec3 const& boxMax, glm::vec3& outMin,
                                glm::vec3& outMax);

    // Shadow passes and queries.
    void renderShadowCascade(glm::mat4 const& viewProjection, bool opaque, bool translucent, bool tint,
                             std::vector<GroupDraw> const* groupDraws, std::optional<glm::vec3> skipPoint,
                             bool cullNear);
    void drawChunkShadow(Chunk const* chunk, bool opaque, bool translucent, int32_t specialMeshLocation);
    void drawShadowLists(bool opaque, bool translucent, int32_t specialMeshLocation);
    std::string getShadowStats() const;
    void findShiny(glm::vec3 const& point, float radius, std::vector<ShinySpot>& out) const;

    // Chunk store.
    std::unordered_map<uint64_t, Chunk*> chunks;
    std::vector<ChunkBounds> chunkList;
    std::vector<Chunk*> dirtyChunks;
    uint32_t pulledVao = 0; // no arrays: the vertex shader reads the face buffer itself
    // pulledVao's elements: two triangles on the four corners of each face, so that the
    // software rasteriser shades each corner once rather than the six vertices of a plain list.
    uint32_t faceIndexBuffer = 0;
    int64_t faceIndexFaces = 0; // the faces it covers
    // Grows the element list to cover at least `faces` faces (called for every pulled chunk).
    void coverFaceIndices(int64_t faces);
    int32_t maxFaceTexels = 0;      // the buffer texture size limit
    std::vector<Chunk*> mergeQueue; // rebuilt chunks whose faces are still to be merged
    double mergeMsPerBrick = 0.002;
    std::unordered_map<int32_t, BrickGroup*> groups;
    int32_t nextGroupId = 0;
    int32_t rebuildCount = 0;
    float drawDistance = 0.0f;
    std::unordered_map<uint16_t, int32_t> printUsage;
    int32_t chunksDrawn = 0;
    int32_t chunksLookedAt = 0;
    bricks::BrickTypes const* brickTypes = nullptr;
    bricks::PrintTypes const* printTypes = nullptr;
    // The clock rebuildDirty measures its budget with, in milliseconds.
    std::function<double()> clock;

    // Resources.
    uint32_t boxVertexBuffer = 0;
    uint32_t singleInstanceVao = 0, singleInstanceBuffer = 0;
    uint32_t singleSpecialVao = 0, singleSpecialBuffer = 0;
    uint32_t specialMeshBuffer = 0;
    // Elements over specialMeshBuffer (specialMeshIndices): special meshes are drawn indexed.
    uint32_t specialIndexBuffer = 0;
    std::vector<int32_t> specialMeshStarts;
    std::vector<UploadedMesh> uploadedMeshes;
    int32_t specialMeshVertices = 0;                              // vertices in specialMeshBuffer
    std::array<std::unique_ptr<graphics::Material>, 5> materials; // studs, bottoms, sides, ramps, print
    // Uniform locations.
    int32_t brickBrickTransform = -1, brickGlow = -1;
    int32_t depthSpecialMesh = -1, depthBrickTransform = -1;
    int32_t facesDepthBrickTransform = -1;
    // The programs that light bricks: the brick program, which the callers set up, and those
    // that take its uniform values when a pass first draws with them.
    struct LitProgram {
        graphics::Program* program = nullptr;
        int32_t tileByStuds = -1, printFace = -1, specialMesh = -1;
        graphics::UniformMirror fromBrick; // empty for the brick program itself
    };
    static constexpr int litBrick = 0, litFaces = 1, litPlain = 2, litFacesPlain = 3;
    std::array<LitProgram, 4> litPrograms;
    // The pair (litBrick or litPlain, and the merged faces' program after it) that draws now.
    int litPair = litBrick;
    // Off when the plain programs did not link; tests turn it off to compare the pictures.
    bool plainLighting = true;
    int32_t cascadeSpecialMesh = -1, cascadeBrickTransform = -1, cascadeSkipPoint = -1;
    int32_t tintSpecialMesh = -1, tintBrickTransform = -1, tintSkipPoint = -1;

    // The furthest vertex any special draw reached since the counter was last reset (0), and
    // the draws made; tests hold it against specialMeshVertices.
    int64_t furthestSpecialVertex = 0;
    int64_t specialDraws = 0;
    // Draw calls since last reset; the viewer reports them.
    int64_t drawCalls = 0;
    // The same by pass: depth pre-pass, opaque, translucent, shadow views, others (groups, the
    // ghost and loose bricks).
    enum DrawPass { depthPass, opaquePass, translucentPass, shadowPass, otherPass, drawPassCount };
    std::array<int64_t, drawPassCount> passDrawCalls{};
    DrawPass currentPass = otherPass;
    // Where the context has multi-draw indirect calls (with base instances), each pass draws
    // the runs of all its chunks with one call per material and program; off, one draw a run
    // (a 3.3 context, or tests comparing the pictures).
    bool multiDraw = false;
    // Called right before every draw call when set: lets tests see the state a draw uses.
    std::function<void()> drawObserver;
    // Off: the camera passes hand every box face to the rasteriser (tests compare the pictures).
    bool faceCulling = true;
    // Off: chunks built from now on draw every opaque box whole in the camera passes (tests
    // compare the pictures).
    bool faceMerging = true;
    // Instances of a run or face set are reached by a draw's base instance, so a draw re-points
    // no attribute (each re-pointing costs the software rasteriser a state change). Without
    // base instances the attributes are pointed at the run and back at the buffer's start; the
    // vertex arrays' instance attributes always start at their buffer's start between draws.
    bool baseInstances = false;
    // Off: merged faces are drawn as instances of the box's face (tests compare the pictures).
    // Instances of six vertices cost the software rasteriser a pass through its vertex pipeline
    // each, so a direction's merged faces are drawn as one plain list whose vertex shader reads
    // every face from the chunk's buffer texture (programs brickFaces and brickFacesDepth; off
    // when they did not link).
    bool pullFaces = true;

    // The 36 box vertices of 14 floats.
    static std::vector<float> boxVertices();
    // The box buffer: every set of faces as its faces' vertices in a row, the whole box first, so
    // that one plain draw covers any set; boxFacesFirst gives a set's first vertex.
    static std::vector<float> boxFaceSets();
    static int32_t boxFacesFirst(int faces);
    static int32_t boxFacesCount(int faces);

private:
    void uploadSet(Chunk* chunk, int set, std::vector<float> const& boxes,
                   std::vector<std::pair<int32_t, bricks::Brick const*>>& specials);
    void makeShinySpots(Chunk* chunk);
    // Draws vertices [first, first + count) of the special mesh buffer for each brick of the run,
    // through the element list of all attributes or (positionsOnly) of positions alone.
    // The run's instances start at `instanceFirst` of the bound buffer.
    void drawSpecialRun(int32_t instanceFirst, int32_t instances, int32_t first, int32_t count,
                        bool positionsOnly = false);
    void drawBoxes(InstanceSet const& set, int faces);
    // Multi-draw helpers: one indirect call for the commands listed.
    struct ArraysCommand {
        uint32_t count, instanceCount, first, baseInstance;
    };
    struct ElementsCommand {
        uint32_t count, instanceCount, firstIndex;
        int32_t baseVertex;
        uint32_t baseInstance;
    };
    void addBoxCommand(InstanceSet const& set, int faces);
    // Lists the commands of the sets from `start` on that are of the kind (`pulled` or not) and
    // share the vertex array (texture when pulled) of the first such, skipping those of the other
    // kind; returns where the next group starts and its key in `key` (0: none left).
    size_t collectBoxGroup(std::vector<InstanceSet> const& sets, size_t start, bool pulled, int passFaces,
                           uint32_t& key);
    void multiDrawInstances(std::shared_ptr<graphics::ShaderManager> const& shaders,
                            std::vector<InstanceSet> const& sets);
    void countDraw(bool special);
    // What a drawInstances call has set so far: the material of the face pass (started), the
    // current program of the pair, whether the faces program took the brick program's uniform
    // values, and tileByStuds as set in each of the two.
    struct LitState {
        bool started = false, facesCurrent = false, mirrored = false;
        int tile[2] = {-1, -1};
    };
    // Makes the material, program and tileByStuds ready for a draw of boxes (pulled: merged
    // faces read by the vertex shader).
    void prepareBoxDraw(std::shared_ptr<graphics::ShaderManager> const& shaders, LitState& state, int material,
                        int tileByStuds, bool pulled);
    void addSpecialCommand(int32_t instanceFirst, int32_t instances, int32_t first, int32_t count, bool positionsOnly);
    void drawBoxCommands(uint32_t vao);
    void drawFaceCommands(uint32_t texture);
    void drawSpecialCommands(uint32_t vao);
    // One indirect call for the element commands listed, which it then clears.
    void drawElementCommands(std::vector<ElementsCommand>& commands, bool special);
    void uploadCommands(void const* data, size_t bytes);
    // Puts `count` instances at `data` into the arena range (first, room), moved when it does
    // not fit or is far too large, then points the arenas' users at a grown buffer.
    void place(InstanceArena& arena, int32_t& first, int32_t& room, float const* data, int32_t count);
    void followArenas();
    void boxVaoLayout(uint32_t vao, uint32_t buffer);
    void specialVaoLayout(uint32_t vao, uint32_t buffer);
    void uploadMergedFaces(Chunk* chunk);
    void mergeWaitingChunks(double start, float budget, bool rebuiltAny);
    void forgetMerges();
    Chunk* newChunk(uint64_t key);
    void setBrickTransform(int32_t location, glm::mat4 const& transform);
    void useMaterial(size_t kind, std::shared_ptr<graphics::ShaderManager> const& shaders);

    // Scratch lists kept between frames, so that warmed-up passes allocate nothing.
    std::vector<std::pair<float, Chunk const*>> scratchSorted;
    std::vector<Chunk const*> scratchVisible;
    std::vector<InstanceSet> scratchInstances;
    std::vector<SpecialSet> scratchSpecials;
    std::vector<bricks::Brick*> scratchCandidates;
    std::vector<float> scratchFloats[2];
    std::vector<float> scratchSpecialFloats;
    std::vector<float> scratchFaceFloats;
    BrickFaceMerger merger;
    std::vector<std::pair<int32_t, bricks::Brick const*>> scratchSpecialPairs[2];
    struct ShinyBrick {
        int32_t cellKey;
        glm::ivec3 min, max;
        float shininess;
    };
    std::vector<ShinyBrick> scratchShiny;
    std::vector<std::pair<uint16_t, int32_t>> scratchPrints;
    std::vector<float> scratchSingle;
    std::vector<SpecialRun> looseRuns;
    std::vector<LooseBrick const*> looseBoxes, looseSpecials;
    std::vector<std::vector<SpecialRun>> looseRunLists;

    // Shared instance storage: boxes, whole or merged faces (12 floats) and special meshes'
    // instances (13 floats), each with the one vertex array that draws from it; the box arena
    // also as a buffer texture for the pulled faces.
    InstanceArena boxArena{boxFloats * 4};
    InstanceArena specialArena{specialFloats * 4};
    uint32_t boxArenaVao = 0, specialArenaVao = 0, faceTexture = 0;
    uint32_t boxGeneration = 0, specialGeneration = 0;
    uint32_t indirectBuffer = 0;
    size_t indirectBytes = 0;
    std::vector<ArraysCommand> boxCommands;
    std::vector<ElementsCommand> faceCommands, specialCommands;
    std::vector<Chunk const*> shadowChunks;
};

} // namespace qvl::render

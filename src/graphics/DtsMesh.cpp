/*
 * Reads one mesh block from a DtsStream and turns its primitives into triangles. Reading follows
 * the file's field order exactly, because each read moves the stream's cursors: a value that isn't
 * needed must still be read or skipped. Counts are checked before a list is resized to them, and a
 * problem ends the read early with what was stored so far. For a skinned mesh, readSkin carries on
 * from where readMesh's common part stopped. maxTriangles and addTriangles work on the finished
 * mesh and must agree on how each kind of primitive is counted.
 */
#include "graphics/DtsMesh.h"

#include "graphics/DtsShape.h"

namespace qvl::graphics {

namespace {

// Reads `count` points from the 32-bit area, after checking they are all there.
std::vector<DtsPoint> readPoints(DtsStream& stream, int32_t count) {
    std::vector<DtsPoint> points;
    // 12 bytes are three 32-bit floats. The cast would turn a negative count into a huge one, so
    // callers put the count through `sane` first.
    if (!stream.fits32(static_cast<uint32_t>(count), 12))
        return points;
    points.resize(static_cast<uint32_t>(count));
    for (DtsPoint& point : points)
        point = stream.getPoint();
    return points;
}

// The extra block of a skinned mesh: initial vertices, bone transforms, weights and bones.
void readSkin(DtsStream& stream, DtsMesh& mesh, uint64_t& vertexCount) {
    int32_t initialCount = stream.get32();
    if (!stream.sane(initialCount, 4194304, "skin vertices"))
        return;
    // Kept in locals until the closing guard has been checked, so that a broken skin block does
    // not replace the vertices readMesh already stored.
    std::vector<DtsPoint> positions = readPoints(stream, initialCount);
    std::vector<DtsPoint> normals = readPoints(stream, initialCount);
    stream.skip8(static_cast<uint32_t>(initialCount));

    int32_t transformCount = stream.get32();
    // 64 bytes are the 16 floats of one matrix.
    if (!stream.sane(transformCount, 65536, "bone transforms") || !stream.fits32(uint32_t(transformCount), 64))
        return;
    mesh.boneTransforms.resize(static_cast<uint32_t>(transformCount));
    for (auto& matrix : mesh.boneTransforms)
        for (float& element : matrix)
            element = stream.getF32();

    int32_t weightCount = stream.get32();
    if (!stream.sane(weightCount, 4194304, "bone weights") || !stream.fits32(uint32_t(weightCount), 12))
        return;
    // The file holds all vertex numbers, then all bone numbers, then all weights, hence one loop
    // per list. Entry i of the three lists together is one influence, 12 bytes in all.
    mesh.weightVertices.resize(static_cast<uint32_t>(weightCount));
    mesh.weightBones.resize(static_cast<uint32_t>(weightCount));
    mesh.weights.resize(static_cast<uint32_t>(weightCount));
    for (int32_t& vertex : mesh.weightVertices)
        vertex = stream.get32();
    for (int32_t& bone : mesh.weightBones)
        bone = stream.get32();
    for (float& weight : mesh.weights)
        weight = stream.getF32();

    int32_t boneCount = stream.get32();
    if (!stream.sane(boneCount, 65536, "bones") || !stream.fits32(uint32_t(boneCount), 4))
        return;
    mesh.bones.resize(static_cast<uint32_t>(boneCount));
    for (int32_t& bone : mesh.bones)
        bone = stream.get32();
    stream.checkGuard("the end of a skinned mesh");
    if (stream.failed())
        return;

    // With no initial vertices the mesh keeps the positions and normals from its common part, and
    // the caller's count stays as it was.
    if (initialCount > 0) {
        mesh.vertices = std::move(positions);
        mesh.normals = std::move(normals);
        vertexCount = static_cast<uint32_t>(initialCount);
    }
    // Without one transform per bone the skin cannot be posed: draw the mesh unskinned.
    if (boneCount != transformCount) {
        // The three weight lists keep their entries; only the two per-bone lists become empty.
        mesh.bones.clear();
        mesh.boneTransforms.clear();
    }
}

} // namespace

void readMesh(DtsStream& stream, DtsMesh& mesh) {
    if (stream.failed()) {
        mesh.type = 0;
        return;
    }
    mesh.type = stream.get32();
    // The type just read means nothing if the read failed, so it goes back to 0 and cannot pass
    // for one of the special types.
    if (stream.failed()) {
        mesh.type = 0;
        return;
    }
    // A null mesh is its type word alone. Returning before the guard leaves the cursors at
    // whatever follows it.
    if (mesh.type == DtsMesh::nullType)
        return;
    stream.checkGuard("the start of a mesh");

    // These three are only used at the very end, once all the data they apply to has been read.
    int32_t frameCount = stream.get32();
    int32_t materialFrameCount = stream.get32();
    int32_t parentMesh = stream.get32();
    stream.skip32(10); // bounds, centre and radius

    int32_t vertexCount = stream.get32();
    if (!stream.sane(vertexCount, 4194304, "vertices"))
        return;
    mesh.vertices = readPoints(stream, vertexCount);

    int32_t texCoordCount = stream.get32();
    if (!stream.sane(texCoordCount, 4194304, "texture coordinates") || !stream.fits32(uint32_t(texCoordCount), 8))
        return;
    mesh.texCoords.resize(static_cast<uint32_t>(texCoordCount));
    for (DtsTexCoord& coord : mesh.texCoords) {
        coord.u = stream.getF32();
        coord.v = stream.getF32();
    }

    // Normals have no count of their own: there is one per vertex, and one encoded byte per vertex
    // after them.
    mesh.normals = readPoints(stream, vertexCount);
    stream.skip8(static_cast<uint32_t>(vertexCount)); // encoded normals

    int32_t primitiveCount = stream.get32();
    // A primitive takes two 16-bit values and one 32-bit value, which lie in different areas, so
    // each area is checked for 4 bytes per primitive.
    if (!stream.sane(primitiveCount, 1048576, "primitives") || !stream.fits16(uint32_t(primitiveCount), 4) ||
        !stream.fits32(uint32_t(primitiveCount), 4))
        return;
    mesh.primitives.resize(static_cast<uint32_t>(primitiveCount));
    for (DtsPrimitive& primitive : mesh.primitives) {
        primitive.start = stream.get16();
        primitive.numElements = stream.get16();
    }
    for (DtsPrimitive& primitive : mesh.primitives)
        primitive.matIndex = static_cast<uint32_t>(stream.get32());

    int32_t indexCount = stream.get32();
    if (!stream.sane(indexCount, 4194304, "indices") || !stream.fits16(uint32_t(indexCount), 2))
        return;
    mesh.indices.resize(static_cast<uint32_t>(indexCount));
    for (uint16_t& index : mesh.indices)
        index = stream.get16();

    int32_t mergeCount = stream.get32();
    if (!stream.sane(mergeCount, 4194304, "merge indices"))
        return;
    stream.skip16(static_cast<uint32_t>(mergeCount));

    mesh.vertsPerFrame = stream.get32();
    // The value is dropped, but reading it brings the cursor to the guard that follows.
    stream.get32();
    stream.checkGuard("the end of a mesh");
    if (stream.failed())
        return;

    // readSkin changes this to the number of initial vertices when it replaces the positions, so
    // the frame test below compares against the vertices really held.
    uint64_t framedCount = static_cast<uint32_t>(vertexCount);
    if (mesh.type == DtsMesh::skinnedType) {
        readSkin(stream, mesh, framedCount);
        if (stream.failed())
            return;
    }
    if (mesh.type == DtsMesh::sortedType) {
        stream.fail("has a sorted mesh, which isn't supported");
        return;
    }

    // Vertex-animated meshes store every frame one after another: keep the first.
    if ((frameCount > 1 || materialFrameCount > 1) && mesh.vertsPerFrame > 0 &&
        static_cast<uint64_t>(mesh.vertsPerFrame) < framedCount) {
        // Three frames of 100 vertices arrive as 300 positions and are cut to the first 100. The
        // test for a positive vertsPerFrame comes before the casts, which would make a negative
        // value huge.
        if (mesh.vertices.size() > static_cast<size_t>(mesh.vertsPerFrame))
            mesh.vertices.resize(mesh.vertsPerFrame);
        if (mesh.normals.size() > static_cast<size_t>(mesh.vertsPerFrame))
            mesh.normals.resize(mesh.vertsPerFrame);
    }
    // A mesh that shares its parent's data has no positions of its own to draw.
    if (parentMesh >= 0)
        mesh.vertices.clear();
}

uint64_t maxTriangles(DtsPrimitive const& primitive) {
    int64_t count = primitive.numElements;
    if (count <= 2)
        return 0;
    // Has to follow addTriangles. For 7 elements a strip or fan gives at most 5 triangles and a
    // list gives 2. A strip may append fewer, since its degenerate triangles are dropped.
    uint32_t kind = primitive.matIndex & DtsPrimitive::kindMask;
    if (kind == DtsPrimitive::strip || kind == DtsPrimitive::fan)
        return static_cast<uint64_t>(count - 2);
    return static_cast<uint64_t>(count / 3);
}

void addTriangles(DtsMesh const& mesh, DtsPrimitive const& primitive, std::vector<uint32_t>& out) {
    int64_t const count = primitive.numElements;
    int64_t const start = primitive.start;
    if (count <= 2)
        return;
    auto index = [&](int64_t i) -> uint32_t {
        // The sign is tested before the cast to unsigned, which would otherwise hide a negative
        // position.
        return i >= 0 && static_cast<uint64_t>(i) < mesh.indices.size() ? mesh.indices[i] : 0;
    };
    uint32_t kind = primitive.matIndex & DtsPrimitive::kindMask;
    if (kind == DtsPrimitive::fan) {
        // All triangles share the first element. Elements 0 to 3 give (0, 2, 1) and (0, 3, 2).
        for (int64_t k = 2; k < count; k++) {
            out.push_back(index(start));
            out.push_back(index(start + k));
            out.push_back(index(start + k - 1));
        }
    } else if (kind == DtsPrimitive::strip) {
        // Elements 0 to 3 give (0, 2, 1), then (2, 3, 1), which face the same way. The side is
        // chosen by k, not by the number of triangles written, so a skipped degenerate triangle
        // does not flip those after it.
        for (int64_t k = 0; k + 2 < count; k++) {
            uint32_t a = index(start + k), b = index(start + k + 1), c = index(start + k + 2);
            if (a == b || b == c || a == c)
                continue;
            // Every other triangle of a strip runs the other way round.
            if (k % 2 == 0) {
                out.push_back(a);
                out.push_back(c);
                out.push_back(b);
            } else {
                out.push_back(b);
                out.push_back(c);
                out.push_back(a);
            }
        }
    } else {
        // k is the last element of each triple, so one or two elements left over at the end are
        // ignored.
        for (int64_t k = 2; k < count; k += 3) {
            out.push_back(index(start + k - 2));
            out.push_back(index(start + k));
            out.push_back(index(start + k - 1));
        }
    }
}

} // namespace qvl::graphics

#pragma once
// A writer of version 24 DTS shapes for the reader's tests, written from the file layout alone
// (not from the reader), so that a reader bug and a writer bug cannot cancel out.

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace qvl::test {

// The three interleaved areas of a shape's buffer, with the guard counter.
struct DtsAreas {
    std::vector<uint32_t> words;
    std::vector<uint16_t> halves;
    std::vector<uint8_t> bytes;
    int32_t guards = 0;

    void i32(int32_t value) { words.push_back(static_cast<uint32_t>(value)); }
    void f32(float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        words.push_back(bits);
    }
    void i16(int32_t value) { halves.push_back(static_cast<uint16_t>(value)); }
    void u8(uint32_t value) { bytes.push_back(static_cast<uint8_t>(value)); }
    void guard() {
        i32(guards);
        i16(guards);
        u8(static_cast<uint32_t>(guards));
        guards++;
    }
};

struct DtsTestNode {
    int32_t name = -1;
    int32_t parent = -1;
    std::array<float, 3> translation{0, 0, 0};
    std::array<int16_t, 4> rotation{0, 0, 0, 32767}; // as stored: x, y, z, w
};

struct DtsTestObject {
    int32_t name = -1;
    int32_t numMeshes = 1;
    int32_t firstMesh = 0;
    int32_t node = 0;
};

struct DtsTestDetail {
    int32_t name = -1;
    int32_t subShape = 0;
    int32_t objectDetail = 0;
    float size = 1;
};

struct DtsTestPrimitive {
    uint16_t start = 0;
    uint16_t count = 0;
    uint32_t matIndex = 0;
};

struct DtsTestMesh {
    int32_t type = 0;
    int32_t frames = 1;
    int32_t materialFrames = 1;
    int32_t parent = -1;
    std::vector<std::array<float, 3>> vertices;
    std::vector<std::array<float, 2>> texCoords;
    std::vector<std::array<float, 3>> normals; // empty: (0, 0, 1) per vertex
    std::vector<DtsTestPrimitive> primitives;
    std::vector<uint16_t> indices;
    int32_t vertsPerFrame = -1; // -1: the vertex count
    // Skinned meshes (type 1).
    std::vector<std::array<float, 3>> initialVertices;
    std::vector<std::array<float, 16>> boneTransforms;
    std::vector<int32_t> weightVertices, weightBones;
    std::vector<float> weights;
    std::vector<int32_t> bones;
    std::optional<int32_t> vertexCountOverride; // a lie about the vertex count
};

struct DtsTestSequence {
    int32_t name = -1;
    int32_t keyframes = 1;
    float duration = 0;
    int32_t firstRotation = 0;
    int32_t firstTranslation = 0;
    std::vector<uint32_t> rotationBits;
    std::vector<uint32_t> translationBits;
};

struct DtsTestShape {
    std::vector<DtsTestNode> nodes;
    std::vector<DtsTestObject> objects;
    std::vector<DtsTestDetail> details;
    std::vector<DtsTestMesh> meshes;
    std::vector<std::string> names;
    // Sub shapes: first node, first object, node count, object count.
    std::vector<std::array<int32_t, 4>> subShapes;
    std::vector<std::array<int16_t, 4>> rotationKeys;
    std::vector<std::array<float, 3>> translationKeys;
    std::vector<DtsTestSequence> sequences;
    std::vector<std::string> materials;
    // Overrides of the 17 counts at the start, by position, to lie about them.
    std::vector<std::pair<int, int32_t>> countOverrides;
    bool unterminatedLastName = false;
    std::optional<std::string> tailOverride;
    uint32_t versionWord = 24;

    int32_t name(std::string const& text) {
        for (size_t i = 0; i < names.size(); i++)
            if (names[i] == text)
                return static_cast<int32_t>(i);
        names.push_back(text);
        return static_cast<int32_t>(names.size() - 1);
    }

    // One node, one object with a textured quad of material 0, one detail level, one material.
    static DtsTestShape quad() {
        DtsTestShape shape;
        shape.nodes.push_back({shape.name("Root"), -1, {0, 0, 0}, {0, 0, 0, 32767}});
        shape.objects.push_back({shape.name("Box"), 1, 0, 0});
        shape.details.push_back({shape.name("detail2"), 0, 0, 2});
        shape.subShapes.push_back({0, 0, 1, 1});
        shape.meshes.push_back(quadMesh(0));
        shape.materials.push_back("wood");
        return shape;
    }

    static DtsTestMesh quadMesh(uint32_t matIndex) {
        DtsTestMesh mesh;
        mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
        mesh.texCoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        mesh.indices = {0, 1, 2, 0, 2, 3};
        mesh.primitives.push_back({0, 6, matIndex});
        return mesh;
    }

    static void writeMesh(DtsAreas& a, DtsTestMesh const& m) {
        a.i32(m.type);
        if (m.type == 4)
            return;
        a.guard();
        a.i32(m.frames);
        a.i32(m.materialFrames);
        a.i32(m.parent);
        for (int i = 0; i < 10; i++)
            a.f32(0);
        int32_t vertexCount = m.vertexCountOverride.value_or(static_cast<int32_t>(m.vertices.size()));
        a.i32(vertexCount);
        for (auto const& v : m.vertices)
            for (float f : v)
                a.f32(f);
        a.i32(static_cast<int32_t>(m.texCoords.size()));
        for (auto const& t : m.texCoords) {
            a.f32(t[0]);
            a.f32(t[1]);
        }
        for (size_t i = 0; i < m.vertices.size(); i++) {
            std::array<float, 3> n = i < m.normals.size() ? m.normals[i] : std::array<float, 3>{0, 0, 1};
            for (float f : n)
                a.f32(f);
        }
        for (size_t i = 0; i < m.vertices.size(); i++)
            a.u8(0);
        a.i32(static_cast<int32_t>(m.primitives.size()));
        for (auto const& p : m.primitives) {
            a.i16(p.start);
            a.i16(p.count);
        }
        for (auto const& p : m.primitives)
            a.i32(static_cast<int32_t>(p.matIndex));
        a.i32(static_cast<int32_t>(m.indices.size()));
        for (uint16_t index : m.indices)
            a.i16(index);
        a.i32(0); // merge indices
        a.i32(m.vertsPerFrame < 0 ? static_cast<int32_t>(m.vertices.size()) : m.vertsPerFrame);
        a.i32(0);
        a.guard();
        if (m.type != 1)
            return;
        a.i32(static_cast<int32_t>(m.initialVertices.size()));
        for (auto const& v : m.initialVertices)
            for (float f : v)
                a.f32(f);
        for (size_t i = 0; i < m.initialVertices.size(); i++) {
            a.f32(0);
            a.f32(0);
            a.f32(1);
        }
        for (size_t i = 0; i < m.initialVertices.size(); i++)
            a.u8(0);
        a.i32(static_cast<int32_t>(m.boneTransforms.size()));
        for (auto const& matrix : m.boneTransforms)
            for (float f : matrix)
                a.f32(f);
        a.i32(static_cast<int32_t>(m.weights.size()));
        for (int32_t v : m.weightVertices)
            a.i32(v);
        for (int32_t b : m.weightBones)
            a.i32(b);
        for (float w : m.weights)
            a.f32(w);
        a.i32(static_cast<int32_t>(m.bones.size()));
        for (int32_t b : m.bones)
            a.i32(b);
        a.guard();
    }

    static void writeSet(std::string& out, std::vector<uint32_t> const& bits) {
        put32(out, 0);
        put32(out, static_cast<uint32_t>(bits.size()));
        for (uint32_t word : bits)
            put32(out, word);
    }

    static void put32(std::string& out, uint32_t value) {
        for (int i = 0; i < 4; i++)
            out.push_back(static_cast<char>(value >> (8 * i)));
    }
    static void putF32(std::string& out, float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        put32(out, bits);
    }

    std::string tail() const {
        if (tailOverride)
            return *tailOverride;
        std::string out;
        put32(out, static_cast<uint32_t>(sequences.size()));
        for (auto const& s : sequences) {
            put32(out, static_cast<uint32_t>(s.name));
            put32(out, 0);
            put32(out, static_cast<uint32_t>(s.keyframes));
            putF32(out, s.duration);
            for (int i = 0; i < 3; i++)
                put32(out, 0);
            put32(out, static_cast<uint32_t>(s.firstRotation));
            put32(out, static_cast<uint32_t>(s.firstTranslation));
            for (int i = 0; i < 6; i++)
                put32(out, 0);
            writeSet(out, s.rotationBits);
            writeSet(out, s.translationBits);
            for (int i = 0; i < 6; i++)
                writeSet(out, {});
        }
        out.push_back(1);
        put32(out, static_cast<uint32_t>(materials.size()));
        for (auto const& m : materials) {
            out.push_back(static_cast<char>(m.size()));
            out += m;
        }
        return out;
    }

    std::string bytes() const {
        DtsAreas a;
        int32_t counts[17] = {int32_t(nodes.size()),
                              int32_t(objects.size()),
                              0,
                              int32_t(subShapes.size()),
                              0,
                              int32_t(rotationKeys.size()),
                              int32_t(translationKeys.size()),
                              0,
                              0,
                              0,
                              0,
                              0,
                              0,
                              0,
                              int32_t(details.size()),
                              int32_t(meshes.size()),
                              int32_t(names.size())};
        for (auto const& [position, value] : countOverrides)
            counts[position] = value;
        for (int32_t count : counts)
            a.i32(count);
        a.f32(0);
        a.i32(0);
        a.guard();
        for (int i = 0; i < 11; i++)
            a.f32(0);
        a.guard();
        for (auto const& n : nodes) {
            a.i32(n.name);
            a.i32(n.parent);
            a.i32(-1);
            a.i32(-1);
            a.i32(-1);
        }
        a.guard();
        for (auto const& o : objects) {
            a.i32(o.name);
            a.i32(o.numMeshes);
            a.i32(o.firstMesh);
            a.i32(o.node);
            a.i32(-1);
            a.i32(-1);
        }
        a.guard();
        a.guard(); // decals
        a.guard(); // animated materials
        for (auto const& s : subShapes)
            a.i32(s[0]);
        for (auto const& s : subShapes)
            a.i32(s[1]);
        for (size_t i = 0; i < subShapes.size(); i++)
            a.i32(0);
        a.guard();
        for (auto const& s : subShapes)
            a.i32(s[2]);
        for (auto const& s : subShapes)
            a.i32(s[3]);
        for (size_t i = 0; i < subShapes.size(); i++)
            a.i32(0);
        a.guard();
        for (auto const& n : nodes)
            for (int16_t q : n.rotation)
                a.i16(q);
        for (auto const& r : rotationKeys)
            for (int16_t q : r)
                a.i16(q);
        for (auto const& n : nodes)
            for (float f : n.translation)
                a.f32(f);
        for (auto const& t : translationKeys)
            for (float f : t)
                a.f32(f);
        a.guard();
        for (int i = 0; i < 5; i++) // scale keys, ground frames, object states, decal states, triggers
            a.guard();
        for (auto const& d : details) {
            a.i32(d.name);
            a.i32(d.subShape);
            a.i32(d.objectDetail);
            a.f32(d.size);
            a.i32(0);
            a.i32(0);
            a.i32(0);
        }
        a.guard();
        for (auto const& m : meshes)
            writeMesh(a, m);
        a.guard();
        for (size_t i = 0; i < names.size(); i++) {
            for (char c : names[i])
                a.u8(static_cast<uint8_t>(c));
            if (!(unterminatedLastName && i + 1 == names.size()))
                a.u8(0);
        }
        if (unterminatedLastName)
            while (a.bytes.size() % 4) // padding zeros would end the name
                a.u8('x');
        else
            a.guard();
        return assemble(a, tail(), versionWord);
    }

    // Header, the three areas (each padded to whole words), then the tail.
    static std::string assemble(DtsAreas a, std::string const& tail, uint32_t versionWord = 24) {
        while (a.halves.size() % 2)
            a.halves.push_back(0);
        while (a.bytes.size() % 4)
            a.bytes.push_back(0);
        uint32_t start16 = static_cast<uint32_t>(a.words.size());
        uint32_t start8 = start16 + static_cast<uint32_t>(a.halves.size() / 2);
        uint32_t total = start8 + static_cast<uint32_t>(a.bytes.size() / 4);
        std::string out;
        put32(out, versionWord);
        put32(out, total);
        put32(out, start16);
        put32(out, start8);
        for (uint32_t w : a.words)
            put32(out, w);
        for (uint16_t h : a.halves) {
            out.push_back(static_cast<char>(h & 0xff));
            out.push_back(static_cast<char>(h >> 8));
        }
        out.append(reinterpret_cast<char const*>(a.bytes.data()), a.bytes.size());
        return out + tail;
    }
};

} // namespace qvl::test

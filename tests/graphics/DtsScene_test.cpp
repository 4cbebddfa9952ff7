/*
 * Checks that shape bytes become an Assimp scene a renderer can index without going out of range,
 * and that unusable shapes are refused with one exact message. Most tests start from a one-quad
 * shape built in memory, change a few fields, write it to a temporary folder and load it from
 * there, so texture lookup sees real files. The load helper captures the log around the call and
 * hands back scene, sequences and messages together. A shared validity check then walks the
 * meshes, node tree and animation, and each test adds its own exact values. The last tests do the
 * same with real shapes, described in one table, and with damaged copies of them.
 */
#include "graphics/DtsScene.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <tuple>

#include <assimp/scene.h>
#include <gtest/gtest.h>

#include "core/Logger.h"
#include "graphics/DtsShape.h"
#include "graphics/DtsTestShape.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::graphics {
namespace {

using test::DtsTestMesh;
using test::DtsTestShape;
namespace fs = std::filesystem;

// The outcome of one load: the scene is null when the shape was refused, and the messages tell
// why. The path is kept because error texts contain it and the temporary folder differs from run
// to run.
struct Loaded {
    std::unique_ptr<aiScene> scene;
    std::vector<DtsSequence> sequences;
    std::vector<std::string> errors;
    std::vector<std::string> notes;
    std::string path;
};

// The capture has to exist before the load starts, or messages logged early would be lost. The
// loader hands over a raw pointer, which the unique_ptr takes, so the scene is freed with the
// result.
Loaded loadFile(std::string const& path) {
    test::LogCapture log;
    Loaded loaded;
    loaded.path = path;
    loaded.scene.reset(loadDtsScene(path, &loaded.sequences));
    loaded.errors = log.errors();
    loaded.notes = log.texts('d');
    return loaded;
}

// Goes through a file rather than straight from memory, so textures that a test wrote to the same
// folder beforehand can be found. Write them before calling this.
Loaded load(test::TempDir const& dir, DtsTestShape const& shape, std::string const& name = "shape.dts") {
    test::writeFile(dir / name, shape.bytes());
    return loadFile((dir / name).string());
}

// A material without a name gives an empty string, since the Assimp string starts out empty and
// the result of the query is not looked at.
std::string nameOf(aiMaterial const& material) {
    aiString name;
    material.Get(AI_MATKEY_NAME, name);
    return name.C_Str();
}

// The first diffuse texture, or an empty string when there is none. Tests use the empty string to
// tell that a material was kept without its texture.
std::string textureOf(aiMaterial const& material) {
    aiString file;
    if (material.GetTexture(aiTextureType_DIFFUSE, 0, &file) != AI_SUCCESS)
        return {};
    return file.C_Str();
}

bool finite(aiVector3D const& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Lists the nodes parent first and checks on the way that each child points back at the node that
// holds it. Assimp code may walk the tree upwards, so a wrong parent pointer would matter even
// when the way down works.
void collectNodes(aiNode const* node, std::vector<aiNode const*>& out) {
    out.push_back(node);
    for (unsigned i = 0; i < node->mNumChildren; i++) {
        EXPECT_EQ(node->mChildren[i]->mParent, node);
        collectNodes(node->mChildren[i], out);
    }
}

// Everything a consumer of the scene indexes is in range, and the tree reaches every mesh once.
void expectValidScene(aiScene const& scene) {
    // A failed ASSERT returns from this helper only, and the calling test goes on. It is used here
    // where the next lines would otherwise follow a null pointer or read past an array.
    ASSERT_NE(scene.mRootNode, nullptr);
    EXPECT_EQ(std::string(scene.mRootNode->mName.C_Str()), "DtsShape");
    // At least one material is required even for a shape that stores none, because every mesh has
    // to name a material that exists.
    EXPECT_GE(scene.mNumMaterials, 1u);
    ASSERT_GE(scene.mNumMeshes, 1u);
    for (unsigned m = 0; m < scene.mNumMeshes; m++) {
        aiMesh const& mesh = *scene.mMeshes[m];
        EXPECT_GT(mesh.mNumVertices, 0u);
        EXPECT_LT(mesh.mMaterialIndex, scene.mNumMaterials);
        for (unsigned v = 0; v < mesh.mNumVertices; v++) {
            ASSERT_TRUE(finite(mesh.mVertices[v]));
            // Tangents are optional: a mesh without texture coordinates has none. When they are
            // there, the bitangents are read at the same index.
            if (mesh.mTangents) {
                ASSERT_TRUE(finite(mesh.mTangents[v]) && finite(mesh.mBitangents[v]));
            }
        }
        for (unsigned f = 0; f < mesh.mNumFaces; f++) {
            // Faces must be triangles, as the loop below reads exactly three indices from each.
            ASSERT_EQ(mesh.mFaces[f].mNumIndices, 3u);
            for (unsigned i = 0; i < 3; i++)
                ASSERT_LT(mesh.mFaces[f].mIndices[i], mesh.mNumVertices);
        }
        // Bones may carry no name and no weights, but a weight that is there must point at a
        // vertex of its own mesh.
        for (unsigned b = 0; b < mesh.mNumBones; b++)
            for (unsigned w = 0; w < mesh.mBones[b]->mNumWeights; w++)
                ASSERT_LT(mesh.mBones[b]->mWeights[w].mVertexId, mesh.mNumVertices);
    }
    std::vector<aiNode const*> nodes;
    collectNodes(scene.mRootNode, nodes);
    // One counter per scene mesh. A mesh left at 0 would never be drawn, and one at 2 would be
    // drawn twice, so the count has to end at exactly 1.
    std::vector<int> uses(scene.mNumMeshes, 0);
    std::set<std::string> nodeNames;
    for (aiNode const* node : nodes) {
        nodeNames.insert(node->mName.C_Str());
        for (unsigned i = 0; i < node->mNumMeshes; i++) {
            ASSERT_LT(node->mMeshes[i], scene.mNumMeshes);
            uses[node->mMeshes[i]]++;
        }
    }
    for (int use : uses)
        EXPECT_EQ(use, 1);
    // All sequences share one long animation, so there is one at most, and none when no sequence
    // moves a node.
    ASSERT_LE(scene.mNumAnimations, 1u);
    if (scene.mNumAnimations == 1) {
        aiAnimation const& animation = *scene.mAnimations[0];
        EXPECT_EQ(std::string(animation.mName.C_Str()), "DtsSequences");
        for (unsigned c = 0; c < animation.mNumChannels; c++) {
            aiNodeAnim const& channel = *animation.mChannels[c];
            // Channels find their node by name alone, so a name that is not in the tree would
            // leave the channel moving nothing.
            EXPECT_TRUE(nodeNames.count(channel.mNodeName.C_Str()));
            for (unsigned k = 0; k < channel.mNumPositionKeys; k++) {
                EXPECT_LE(channel.mPositionKeys[k].mTime, animation.mDuration);
                // Times must rise strictly. Two keys at the same time would leave a span of zero
                // length to interpolate over. The first key has nothing before it to compare with.
                if (k > 0) {
                    EXPECT_GT(channel.mPositionKeys[k].mTime, channel.mPositionKeys[k - 1].mTime);
                }
            }
        }
    }
}

// Depth first, so with duplicate names the first one on that walk wins. Gives null when the name
// is nowhere in the tree.
aiNode const* findNode(aiNode const* node, std::string const& name) {
    if (name == node->mName.C_Str())
        return node;
    for (unsigned i = 0; i < node->mNumChildren; i++)
        if (aiNode const* found = findNode(node->mChildren[i], name))
            return found;
    return nullptr;
}

// Keeps the order of the children, so a comparison pins down the order as well as the names.
std::vector<std::string> childNames(aiNode const* node) {
    std::vector<std::string> names;
    for (unsigned i = 0; i < node->mNumChildren; i++)
        names.push_back(node->mChildren[i]->mName.C_Str());
    return names;
}

std::vector<std::string> meshNames(aiScene const& scene) {
    std::vector<std::string> names;
    for (unsigned i = 0; i < scene.mNumMeshes; i++)
        names.push_back(scene.mMeshes[i]->mName.C_Str());
    return names;
}

// Only the ending counts, in any case and with its dot: \".dts\" alone passes, while \"dts\" and
// \"x.dts.txt\" do not.
TEST(DtsScene, IsDtsPath) {
    std::pair<char const*, bool> const cases[] = {
        {"a/B.DTS", true}, {".dts", true}, {"dts", false}, {"x.dts.txt", false}, {"", false}, {"shape.Dts", true},
    };
    for (auto const& [path, expected] : cases)
        EXPECT_EQ(isDtsPath(path), expected) << path;
}

// The cases fix the rules of the lookup: letter case is ignored, a PNG wins over a DDS whichever
// was written first, and a file without an extension matches too. The whole name must match, so
// woodgrain.png does not serve \"Wood\", and the dot in \"GREEN.001\" belongs to the name.
TEST(DtsScene, FindTexture) {
    struct Case {
        std::vector<std::string> files;
        std::string material;
        std::string expected;
    };
    Case const cases[] = {
        {{"wood.dds", "wood.PNG"}, "Wood", "wood.PNG"},
        {{"wood.PNG", "wood.dds"}, "Wood", "wood.PNG"},
        {{"wood.dds"}, "Wood", "wood.dds"},
        {{"woodgrain.png"}, "Wood", ""},
        {{"WOOD"}, "wood", "WOOD"},
        {{"Grey Dull Color.png"}, "Grey Dull Color", "Grey Dull Color.png"},
        {{"GREEN.001.png"}, "GREEN.001", "GREEN.001.png"},
    };
    for (Case const& c : cases) {
        test::TempDir dir;
        for (std::string const& file : c.files)
            test::writeFile(dir / file, "x");
        fs::create_directory(dir / "wood.jpg"); // a folder is never a texture
        // The folder is passed with its slash, because the result is expected to be the folder and
        // the file name simply joined.
        std::string folder = dir.str() + "/";
        // The name comes back in the file's own letter case, not the material's. In the woodgrain
        // case the folder wood.jpg is the only entry whose stem matches, so the empty result shows
        // that it was passed over.
        EXPECT_EQ(findTexture(folder, c.material), c.expected.empty() ? "" : folder + c.expected) << c.material;
    }
    // A folder that is not there gives no texture rather than an exception, which would fail the
    // test.
    EXPECT_EQ(findTexture("/nonexistent-folder/", "wood"), "");
    test::TempDir dir;
    test::writeFile(dir / "stone.bmp", "x");
    // An empty folder stands for the current directory, so the test moves there. The result is
    // then the bare file name, without a leading slash or dot.
    test::ScopedCurrentPath cwd(dir.path());
    EXPECT_EQ(findTexture("", "Stone"), "stone.bmp");
}

TEST(DtsScene, QuadShape) {
    test::TempDir dir;
    // Written with a capital while the material is \"wood\", so finding it also shows that the
    // lookup ignores case on the way through the whole loader.
    test::writeFile(dir / "Wood.png", "x");
    Loaded loaded = load(dir, DtsTestShape::quad());
    ASSERT_TRUE(loaded.scene) << loaded.errors[0];
    aiScene const& scene = *loaded.scene;
    expectValidScene(scene);
    ASSERT_EQ(scene.mNumMaterials, 1u);
    EXPECT_EQ(nameOf(*scene.mMaterials[0]), "wood");
    EXPECT_EQ(textureOf(*scene.mMaterials[0]), "Wood.png"); // the file's own name, no folder
    ASSERT_EQ(meshNames(scene), (std::vector<std::string>{"Box"}));
    aiMesh const& mesh = *scene.mMeshes[0];
    EXPECT_EQ(mesh.mPrimitiveTypes, unsigned(aiPrimitiveType_TRIANGLE));
    ASSERT_EQ(mesh.mNumFaces, 2u);
    EXPECT_EQ(mesh.mFaces[0].mIndices[1], 2u); // (0, 1, 2) stored, (0, 2, 1) drawn
    // v is flipped.
    EXPECT_FLOAT_EQ(mesh.mTextureCoords[0][1].y, 1);
    EXPECT_FLOAT_EQ(mesh.mTextureCoords[0][2].y, 0);
    // u runs along x, the flipped v along -y, the normal along z.
    for (unsigned v = 0; v < 4; v++) {
        // The tangents follow from the texture coordinates after the flip. With the v axis left as
        // stored, the bitangent would point along +y instead.
        EXPECT_NEAR(mesh.mTangents[v].x, 1, 1e-6);
        EXPECT_NEAR(mesh.mBitangents[v].y, -1, 1e-6);
    }
    // The root turns z-up into y-up: (x, y, z) → (x, z, −y).
    aiVector3D turned = scene.mRootNode->mTransformation * aiVector3D(1, 2, 3);
    EXPECT_FLOAT_EQ(turned.x, 1);
    EXPECT_FLOAT_EQ(turned.y, 3);
    EXPECT_FLOAT_EQ(turned.z, -2);
    aiNode const* root = findNode(scene.mRootNode, "Root");
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->mNumMeshes, 1u);
    // The quad has no sequences, so no animation may be made for it, not even an empty one.
    EXPECT_EQ(scene.mNumAnimations, 0u);
    EXPECT_TRUE(loaded.errors.empty());
}

TEST(DtsScene, DrawsTheLargestDetailLevel) {
    test::TempDir dir;
    DtsTestShape shape = DtsTestShape::quad();
    shape.details.clear();
    shape.meshes.clear();
    float const sizes[] = {2, 8, 8, -1};
    // Level d uses mesh d of the object, and mesh d has 4 + d vertices. Sizes 2, 8, 8 and -1 make
    // level 1 the first of the two largest, so 5 vertices are expected. Choosing the later of the
    // equal ones would give 6.
    for (int d = 0; d < 4; d++) {
        shape.details.push_back({shape.name("detail" + std::to_string(d)), 0, d, sizes[d]});
        DtsTestMesh mesh = DtsTestShape::quadMesh(0);
        mesh.vertices.resize(4 + d); // tells the levels apart
        mesh.texCoords.resize(4 + d);
        shape.meshes.push_back(mesh);
    }
    // The object has to own all four meshes, or the levels above the first would have no mesh to
    // pick.
    shape.objects[0].numMeshes = 4;
    Loaded loaded = load(dir, shape);
    ASSERT_TRUE(loaded.scene);
    ASSERT_EQ(loaded.scene->mNumMeshes, 1u);
    EXPECT_EQ(loaded.scene->mMeshes[0]->mNumVertices, 5u);
}

// A level is for collision when its name starts with \"col\" in any case and its size is negative.
// \"col\" with size 0 fails on the size, and \"co\" with size -1 fails on the name.
TEST(DtsScene, CollisionLevel) {
    struct Case {
        std::string name;
        float size;
        bool collides;
    };
    Case const cases[] = {{"Collision-1", -1, true}, {"col", 0, false}, {"co", -1, false}, {"COL-9", -9, true}};
    for (Case const& c : cases) {
        test::TempDir dir;
        DtsTestShape shape = DtsTestShape::quad();
        // The collision object hangs from a moved child node of a moved node.
        shape.nodes[0].translation = {0, 5, 0};
        shape.nodes.push_back({shape.name("Hull"), 0, {10, 0, 0}, {0, 0, 0, 32767}});
        // One mesh, number 1, hung from node 1. The sub shape added next starts at object 1 and
        // holds just that one, so the new level does not share the quad's own object.
        shape.objects.push_back({shape.name("Col"), 1, 1, 1});
        shape.subShapes.push_back({0, 1, 2, 1});
        shape.details.push_back({shape.name(c.name), 1, 0, c.size});
        shape.meshes.push_back(DtsTestShape::quadMesh(DtsPrimitive::noMaterial));
        Loaded loaded = load(dir, shape);
        ASSERT_TRUE(loaded.scene);
        expectValidScene(*loaded.scene);
        std::vector<std::string> names = meshNames(*loaded.scene);
        EXPECT_EQ(names.back() == "Collision", c.collides) << c.name;
        if (!c.collides)
            continue;
        aiMesh const& collision = *loaded.scene->mMeshes[names.size() - 1];
        EXPECT_EQ(collision.mNumFaces, 2u);
        // Unlike a drawn mesh, the collision mesh has no primitive type and no normals, which lets
        // it be told from the drawn ones.
        EXPECT_EQ(collision.mPrimitiveTypes, 0u);
        EXPECT_EQ(collision.mNormals, nullptr);
        // The node offsets are worked into the vertices: the corner (1, 1) moves by (10, 0) from
        // Hull and (0, 5) from its parent, which gives (11, 6).
        EXPECT_FLOAT_EQ(collision.mVertices[2].x, 11);
        EXPECT_FLOAT_EQ(collision.mVertices[2].y, 6);
        aiNode const* root = loaded.scene->mRootNode;
        // The mesh hangs from the scene's root and not from the Hull node, which is why its
        // vertices must already hold the node offsets. Hung from Hull they would be moved twice.
        EXPECT_EQ(root->mMeshes[root->mNumMeshes - 1], names.size() - 1);
    }
}

TEST(DtsScene, CollisionLevelWithoutVerticesGivesNoMesh) {
    test::TempDir dir;
    DtsTestShape shape = DtsTestShape::quad();
    shape.objects.push_back({shape.name("Col"), 1, 1, 0});
    shape.subShapes.push_back({0, 1, 1, 1});
    shape.details.push_back({shape.name("collision-1"), 1, 0, -1});
    // A null mesh holds the object's place in the level but has no geometry. The level qualifies
    // by name and size, yet nothing may be added to the scene for it.
    DtsTestMesh empty;
    empty.type = DtsMesh::nullType;
    shape.meshes.push_back(empty);
    Loaded loaded = load(dir, shape);
    ASSERT_TRUE(loaded.scene);
    // The drawn quad must come through unharmed: an empty collision level is no reason to refuse
    // the shape.
    EXPECT_EQ(meshNames(*loaded.scene), (std::vector<std::string>{"Box"}));
    for (std::string const& note : loaded.notes)
        EXPECT_EQ(note.find("collides"), std::string::npos);
}

TEST(DtsScene, MeshesPerMaterialGroup) {
    test::TempDir dir;
    DtsTestShape shape = DtsTestShape::quad();
    shape.materials = {"wood", "stone"};
    DtsTestMesh& mesh = shape.meshes[0];
    mesh.indices = {0, 1, 2, 0, 2, 3, 1, 2, 3, 0, 1, 3};
    // Four triangles, given as first index, index count and material. The second has no material
    // and the fourth names one that does not exist, so both land in the same group, which explains
    // the two faces of \"Box\" below.
    mesh.primitives = {{0, 3, 1}, {3, 3, DtsPrimitive::noMaterial}, {6, 3, 0}, {9, 3, 7 /* not a material */}};
    Loaded loaded = load(dir, shape);
    ASSERT_TRUE(loaded.scene);
    expectValidScene(*loaded.scene);
    // The group without a material comes first and keeps the plain object name. The others follow
    // in material order, not in the order of the primitives, where stone comes first.
    EXPECT_EQ(meshNames(*loaded.scene), (std::vector<std::string>{"Box", "Box_wood", "Box_stone"}));
    // The group without a material still needs a valid index, and gets material 0.
    EXPECT_EQ(loaded.scene->mMeshes[0]->mMaterialIndex, 0u);
    EXPECT_EQ(loaded.scene->mMeshes[0]->mNumFaces, 2u);
    EXPECT_EQ(loaded.scene->mMeshes[2]->mMaterialIndex, 1u);
    // Every group keeps all the mesh's vertices.
    EXPECT_EQ(loaded.scene->mMeshes[2]->mNumVertices, 4u);
}

TEST(DtsScene, MissingTextureCoordinatesAndNormals) {
    test::TempDir dir;
    DtsTestShape shape = DtsTestShape::quad();
    // Leaves 3 texture coordinates for 4 vertices. The whole set is dropped then, not just the
    // missing one, and the tangents go with it because they are worked out from the coordinates.
    shape.meshes[0].texCoords.pop_back();
    shape.meshes[0].normals = {{0, 1, 0}};
    shape.meshes[0].indices = {0, 1, 2, 0, 2, 9}; // 9 is past the vertices: vertex 0
    Loaded loaded = load(dir, shape);
    ASSERT_TRUE(loaded.scene);
    expectValidScene(*loaded.scene);
    aiMesh const& mesh = *loaded.scene->mMeshes[0];
    EXPECT_FALSE(mesh.HasTextureCoords(0));
    EXPECT_EQ(mesh.mTangents, nullptr);
    // The one stored normal is kept, and vertices past the end of the list get (0, 0, 1).
    EXPECT_FLOAT_EQ(mesh.mNormals[0].y, 1);
    EXPECT_FLOAT_EQ(mesh.mNormals[3].z, 1);
    // The second triangle is stored as (0, 2, 9). Drawing swaps the last two, so the 9, read as
    // vertex 0, ends up in the middle.
    EXPECT_EQ(mesh.mFaces[1].mIndices[1], 0u);
}

TEST(DtsScene, ShapeWithoutMaterialsGetsADefaultOne) {
    test::TempDir dir;
    DtsTestShape shape = DtsTestShape::quad();
    shape.materials.clear();
    Loaded loaded = load(dir, shape);
    ASSERT_TRUE(loaded.scene);
    expectValidScene(*loaded.scene);
    ASSERT_EQ(loaded.scene->mNumMaterials, 1u);
    EXPECT_EQ(nameOf(*loaded.scene->mMaterials[0]), "DefaultMaterial");
    EXPECT_EQ(textureOf(*loaded.scene->mMaterials[0]), "");
    EXPECT_EQ(loaded.scene->mMeshes[0]->mMaterialIndex, 0u);
    EXPECT_TRUE(loaded.errors.empty());
}

TEST(DtsScene, NodeTree) {
    test::TempDir dir;
    DtsTestShape shape = DtsTestShape::quad();
    // A: top level; B: its own parent; C: a parent that is not there; D: child of A;
    // E and F: each other's parent, G: child of F.
    shape.nodes.clear();
    int32_t const parents[] = {-1, 1, 99, 0, 5, 4, 5};
    char const* names[] = {"A", "B", "C", "D", "E", "F", "G"};
    // The offset along x equals the node's index, so a transformation in the tree tells which node
    // it came from.
    for (int k = 0; k < 7; k++)
        shape.nodes.push_back({shape.name(names[k]), parents[k], {float(k), 0, 0}, {0, 0, 0, 32767}});
    shape.objects[0].node = 3;
    Loaded loaded = load(dir, shape);
    ASSERT_TRUE(loaded.scene);
    expectValidScene(*loaded.scene);
    aiNode const* root = loaded.scene->mRootNode;
    // The loop is broken at its lowest node, which hangs from the root.
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"A", "B", "C", "E"}));
    EXPECT_EQ(childNames(findNode(root, "A")), (std::vector<std::string>{"D"}));
    EXPECT_EQ(childNames(findNode(root, "E")), (std::vector<std::string>{"F"}));
    EXPECT_EQ(childNames(findNode(root, "F")), (std::vector<std::string>{"G"}));
    aiNode const* d = findNode(root, "D");
    ASSERT_EQ(d->mNumMeshes, 1u);
    // Index 3 gives D its offset of 3, and the object put on node 3 must bring its mesh along to
    // the same place.
    EXPECT_FLOAT_EQ(d->mTransformation.a4, 3);
}

TEST(DtsScene, SkinnedMeshGetsBones) {
    test::TempDir dir;
    DtsTestShape shape = DtsTestShape::quad();
    shape.nodes.push_back({shape.name("Hand"), 0, {0, 0, 0}, {0, 0, 0, 32767}});
    DtsTestMesh& mesh = shape.meshes[0];
    mesh.type = DtsMesh::skinnedType;
    std::array<float, 16> matrix{};
    for (int i = 0; i < 16; i++)
        matrix[i] = static_cast<float>(i);
    mesh.boneTransforms = {matrix, matrix};
    // Weights refer to places in this list, not to nodes: bone 0 is node 1, \"Hand\", and bone 1
    // is node 42, which does not exist.
    mesh.bones = {1, 42};
    // The three lists are read side by side. Entry 2 names vertex 9 and entry 3 names bone 5, so
    // both fall away. Bone 0 keeps vertex 0 at 0.25 and vertex 3 at 0.75, and bone 1 keeps vertex
    // 1.
    mesh.weightVertices = {0, 1, 9, 2, 3};
    mesh.weightBones = {0, 1, 0, 5, 0};
    mesh.weights = {0.25f, 1, 1, 1, 0.75f};
    Loaded loaded = load(dir, shape);
    ASSERT_TRUE(loaded.scene);
    expectValidScene(*loaded.scene);
    aiMesh const& out = *loaded.scene->mMeshes[0];
    // The bone without a node keeps its place, nameless, instead of being removed.
    ASSERT_EQ(out.mNumBones, 2u);
    EXPECT_EQ(std::string(out.mBones[0]->mName.C_Str()), "Hand");
    EXPECT_EQ(std::string(out.mBones[1]->mName.C_Str()), ""); // node 42 is not there
    // The stored rows are the matrix's rows: the translation is in floats 3, 7 and 11.
    EXPECT_FLOAT_EQ(out.mBones[0]->mOffsetMatrix.a4, 3);
    EXPECT_FLOAT_EQ(out.mBones[0]->mOffsetMatrix.b1, 4);
    // Weights on a vertex that is not there, or on a bone that is not there, are dropped.
    ASSERT_EQ(out.mBones[0]->mNumWeights, 2u);
    EXPECT_EQ(out.mBones[0]->mWeights[1].mVertexId, 3u);
    EXPECT_FLOAT_EQ(out.mBones[0]->mWeights[1].mWeight, 0.75f);
    EXPECT_EQ(out.mBones[1]->mNumWeights, 1u);
}

TEST(DtsScene, MissingTextureIsReportedAndTheMaterialKept) {
    test::TempDir dir;
    Loaded loaded = load(dir, DtsTestShape::quad());
    ASSERT_TRUE(loaded.scene);
    // Comparing the whole list shows that the message comes exactly once, and that a missing
    // texture alone does not refuse the shape.
    EXPECT_EQ(loaded.errors, (std::vector<std::string>{"No texture next to " + loaded.path + " for material wood"}));
    EXPECT_EQ(textureOf(*loaded.scene->mMaterials[0]), "");
}

// Each change breaks one rule of an otherwise good quad. The size cases need little input, because
// it is repetition or a large count that makes the result big.
TEST(DtsScene, RefusedShapes) {
    auto noDetails = [](DtsTestShape& s) { s.details.clear(); };
    auto noNodes = [](DtsTestShape& s) {
        // The object is taken off its node as well, so that it does not point at a node that has
        // just been removed.
        s.nodes.clear();
        s.objects[0].node = -1;
    };
    auto badSubShape = [](DtsTestShape& s) { s.details[0].subShape = 1; };
    auto nothingToDraw = [](DtsTestShape& s) { s.meshes[0].type = DtsMesh::nullType; };
    // 17 sequences of 1048576 keyframes make 17825792. Sixteen would make exactly 16777216, which
    // is not over the limit.
    auto longTrack = [](DtsTestShape& s) {
        for (int i = 0; i < 17; i++)
            s.sequences.push_back({s.name("long"), 1048576, 1, 0, 0, {}, {}});
    };
    // Nine long sequences and the short one make 9437185 keyframes, which is under the track
    // limit, so it is the limit on keys that has to refuse this shape. The first sequence marks a
    // node as moving; the nine others mark none.
    auto manyRestKeys = [](DtsTestShape& s) {
        s.sequences.push_back({s.name("turn"), 1, 1, 0, 0, {1}, {}});
        for (int i = 0; i < 9; i++)
            s.sequences.push_back({s.name("still"), 1048576, 1, 0, 0, {}, {}});
    };
    // One mesh used by 65536 objects: 65536 × 257 = 16842752 vertices once each object has its own
    // copy. With 256 vertices it would be exactly the limit.
    auto sharedMesh = [](DtsTestShape& s) {
        s.meshes[0].vertices.resize(257);
        s.meshes[0].texCoords.resize(257);
        s.objects.assign(65536, s.objects[0]);
        // The sub shape's object count has to grow too, or the added objects would not belong to
        // the level that is drawn.
        s.subShapes[0][3] = 65536;
    };
    // 300 strips over the same stretch of indices. A strip of n indices makes n - 2 triangles, so
    // this comes to 300 × 65533 = 19659900.
    auto sharedIndices = [](DtsTestShape& s) { s.meshes[0].primitives.assign(300, {0, 65535, DtsPrimitive::strip}); };
    // Each node hangs from the one before it. With the quad's own node 0 that is a chain of 1025
    // levels, one more than allowed.
    auto deepNodes = [](DtsTestShape& s) {
        for (int k = 1; k <= 1024; k++)
            s.nodes.push_back({s.name("n"), k - 1, {0, 0, 0}, {0, 0, 0, 32767}});
    };
    struct Case {
        std::function<void(DtsTestShape&)> change;
        std::string message; // after the path
    };
    Case const cases[] = {
        {noDetails, " has no detail levels or no nodes"},
        {noNodes, " has no detail levels or no nodes"},
        {badSubShape, " has a detail level pointing at a sub shape that isn't there"},
        {nothingToDraw, " has no meshes that could be drawn"},
        {longTrack, " has animations too long to load (over 16777216 keyframes in all)"},
        {manyRestKeys, " has animations with too many keys to load (over 1048576)"},
        {sharedMesh, " has more geometry than can be loaded (over 16777216 vertices)"},
        {sharedIndices, " has more geometry than can be loaded (over 16777216 triangles)"},
        {deepNodes, " has nodes nested too deeply (over 1024 levels)"},
    };
    for (Case const& c : cases) {
        test::TempDir dir;
        // With the texture in place, no missing-texture message can join the refusal, so the list
        // of errors must hold just the one expected.
        test::writeFile(dir / "wood.png", "x");
        DtsTestShape shape = DtsTestShape::quad();
        c.change(shape);
        Loaded loaded = load(dir, shape);
        EXPECT_FALSE(loaded.scene) << c.message;
        EXPECT_EQ(loaded.errors, (std::vector<std::string>{loaded.path + c.message}));
    }
    // One level less deep is fine.
    test::TempDir dir;
    // Stops one node earlier, at 1024 levels, and so pins the limit from its other side. Only the
    // scene is looked at, since the missing texture is logged here.
    DtsTestShape shape = DtsTestShape::quad();
    for (int k = 1; k < 1024; k++)
        shape.nodes.push_back({shape.name("n"), k - 1, {0, 0, 0}, {0, 0, 0, 32767}});
    EXPECT_TRUE(load(dir, shape).scene);
}

TEST(DtsScene, SummaryCountsEverySequence) {
    test::TempDir dir;
    DtsTestShape shape = DtsTestShape::quad();
    shape.sequences.push_back({shape.name("a"), 2, 1, 0, 0, {}, {}});
    shape.sequences.push_back({shape.name("empty"), 0, 1, 0, 0, {}, {}});
    Loaded loaded = load(dir, shape);
    ASSERT_TRUE(loaded.scene);
    // The sequence with 0 keyframes gets no record, as it has no frame to start or end on. The
    // summary still counts it, because it reports what the shape holds.
    EXPECT_EQ(loaded.sequences.size(), 1u);
    std::string summary = "Loaded DTS shape " + loaded.path + " with 1 meshes, 1 nodes, 1 materials, and 2 sequences";
    EXPECT_NE(std::find(loaded.notes.begin(), loaded.notes.end(), summary), loaded.notes.end());
}

// The real shapes, with what their folder's README says of them.
struct RealShape {
    char const* file;
    size_t nodes, objects;
    // Counted over all meshes stored in the file, for every level, and not over those drawn. Null
    // meshes are places without geometry.
    size_t standardMeshes, skinnedMeshes, nullMeshes;
    std::vector<std::string> details;
    std::vector<std::pair<std::string, int>> sequences; // name, keyframes
    // Also serves as the full list of materials: the tests fail on a material that is missing
    // here. Its keys are sorted, unlike the order in the file.
    std::map<std::string, std::string> textures;        // material → texture ("" for none)
    bool collision;
    // Can differ from the stored count either way: powerStaff has one mesh but four materials,
    // which makes four scene meshes, while null meshes make none.
    unsigned sceneMeshes; // one per drawn object and material group, and the collision mesh
};

// Details and sequences stand in file order, since they are compared place by place, and
// RealSequenceRates picks sequences by their index here. Texture names keep the file's letter
// case, as with \"Staff1_Red\" and staff1_red.png.
std::vector<RealShape> realShapes() {
    return {
        {"Gamemode_Disease/blood/shapes/decals/blood1.dts", 2, 1, 1, 0, 0, {"detail0"}, {}, {{"blank", ""}}, false, 1},
        {"Gamemode_Disease/hats/Bandit.dts",
         2,
         1,
         1,
         0,
         0,
         {"detail2"},
         {},
         {{"Grey Dull Color", "Grey Dull Color.png"}},
         false,
         1},
        {"Gamemode_Disease/hats/Headphones.dts",
         20,
         18,
         18,
         0,
         0,
         {"detail0"},
         {},
         {{"White", "White.PNG"},
          {"Light Gray", "Light Gray.PNG"},
          {"Dark Gray", "Dark Gray.PNG"},
          {"Black", "Black.PNG"},
          {"Red", "Red.PNG"}},
         false,
         18},
        {"Gamemode_Disease/blood/shapes/cleanspray.dts",
         9,
         5,
         5,
         0,
         0,
         {"detail0"},
         {{"Root", 1}, {"fire", 3}, {"fireCont", 1}},
         {{"blank", ""}, {"logo", "logo.png"}, {"white", ""}},
         false,
         5},
        {"Gamemode_Rising_Lava/res/shapes/powerStaff.dts",
         3,
         1,
         1,
         0,
         0,
         {"Detail-1"},
         {},
         {{"GRAY", "GRAY.png"},
          {"staff1_brown", "staff1_brown.png"},
          {"Staff1_Red", "staff1_red.png"},
          {"GREEN.001", "GREEN.001.png"}},
         false,
         4},
        {"Gamemode_Rising_Lava/res/shapes/pushbroom.dts",
         5,
         2,
         3,
         0,
         2,
         {"detail9999", "detail100", "collision-1"},
         {{"fire", 7}, {"ready", 2}},
         {{"black75", "black75.png"}, {"black", "black.png"}, {"blank", "blank.png"}, {"black25", "black25.png"}},
         true,
         5},
        {"Weapon_Melee_Extended/PIPE_WRENCH.dts",
         5,
         3,
         1,
         2,
         0,
         {"detail0"},
         {{"activate", 8}, {"fire", 11}},
         {{"gray75", "gray75.png"}, {"black75", "black75.png"}, {"black25", "black25.png"}},
         false,
         3},
        {"Weapon_Package_Tier1/pump_shotgun.dts",
         14,
         10,
         9,
         1,
         0,
         {"detail0"},
         {{"fire", 10}, {"ready", 2}},
         {{"blank", "blank.png"},
          {"black25", "black25.png"},
          {"black", "black.png"},
          {"black50", "black50.png"},
          {"whiteCheck", "whiteCheck.png"},
          {"black75", "black75.png"}},
         false,
         10},
    };
}

fs::path realShapePath(char const* file) { return test::testdataDir() / "dts" / "megadump" / file; }

TEST(DtsScene, RealShapesReadAsTheirReadmeSays) {
    QVL_REQUIRE_TESTDATA();
    for (RealShape const& real : realShapes()) {
        SCOPED_TRACE(real.file);
        DtsShapeData shape;
        ASSERT_TRUE(readShape(realShapePath(real.file).string(), shape));
        EXPECT_EQ(shape.nodes.size(), real.nodes);
        EXPECT_EQ(shape.objects.size(), real.objects);
        size_t standard = 0, skinned = 0, null = 0;
        // The nested choice yields one of the three counters itself, and the ++ then raises it.
        // Whatever is neither skinned nor null counts as standard.
        for (DtsMesh const& mesh : shape.meshes)
            (mesh.type == DtsMesh::skinnedType ? skinned : mesh.type == DtsMesh::nullType ? null : standard)++;
        EXPECT_EQ(standard, real.standardMeshes);
        EXPECT_EQ(skinned, real.skinnedMeshes);
        EXPECT_EQ(null, real.nullMeshes);
        std::vector<std::string> details;
        for (DtsDetail const& detail : shape.details)
            details.push_back(shape.nameOf(detail.name));
        EXPECT_EQ(details, real.details);
        std::vector<std::pair<std::string, int>> sequences;
        for (DtsSequenceData const& sequence : shape.sequences)
            sequences.push_back({shape.nameOf(sequence.name), sequence.numKeyframes});
        EXPECT_EQ(sequences, real.sequences);
        std::vector<std::string> materials;
        for (auto const& [material, texture] : real.textures)
            materials.push_back(material);
        // Sorted in a copy, because the map hands out its keys in order while the shape lists
        // materials as stored.
        std::vector<std::string> sorted = shape.materials;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, materials);
    }
}

TEST(DtsScene, RealShapesBecomeValidScenes) {
    QVL_REQUIRE_TESTDATA();
    for (RealShape const& real : realShapes()) {
        SCOPED_TRACE(real.file);
        Loaded loaded = loadFile(realShapePath(real.file).string());
        ASSERT_TRUE(loaded.scene);
        aiScene const& scene = *loaded.scene;
        expectValidScene(scene);
        std::vector<std::string> names = meshNames(scene);
        EXPECT_EQ(std::count(names.begin(), names.end(), "Collision"), real.collision ? 1 : 0);
        unsigned withBones = 0;
        for (unsigned i = 0; i < scene.mNumMeshes; i++)
            withBones += scene.mMeshes[i]->mNumBones > 0;
        // Each skinned mesh in these shapes ends up as one scene mesh, so the counts can be
        // compared directly. One split over several materials would be counted once for each part.
        EXPECT_EQ(withBones, real.skinnedMeshes);
        EXPECT_EQ(scene.mNumMeshes, real.sceneMeshes);
        // Shape nodes plus the root.
        std::vector<aiNode const*> nodes;
        collectNodes(scene.mRootNode, nodes);
        // Nodes without meshes are kept as well, since bones and channels refer to nodes by name.
        EXPECT_EQ(nodes.size(), real.nodes + 1);
        size_t missing = 0;
        for (unsigned i = 0; i < scene.mNumMaterials; i++) {
            std::string material = nameOf(*scene.mMaterials[i]);
            // Stops before the lookup in the next line, which throws for a name that is not in the
            // table.
            ASSERT_TRUE(real.textures.count(material)) << material;
            EXPECT_EQ(textureOf(*scene.mMaterials[i]), real.textures.at(material)) << material;
            missing += real.textures.at(material).empty();
        }
        // One error for each material whose texture is listed as empty, and no others. For
        // cleanspray that is two, for \"blank\" and \"white\".
        EXPECT_EQ(loaded.errors.size(), missing);
        // The sequences lie end to end on the one track.
        ASSERT_EQ(loaded.sequences.size(), real.sequences.size());
        // Runs along the track by whole keyframes. For cleanspray, with 1, 3 and 1 keyframes, the
        // sequences lie at 0 to 0, 1 to 3 and 4 to 4. Such small whole numbers are exact in a
        // float, so plain equality is enough.
        float start = 0;
        for (size_t i = 0; i < real.sequences.size(); i++) {
            EXPECT_EQ(loaded.sequences[i].name, real.sequences[i].first);
            EXPECT_EQ(loaded.sequences[i].start, start);
            EXPECT_EQ(loaded.sequences[i].end, start + real.sequences[i].second - 1);
            start += static_cast<float>(real.sequences[i].second);
        }
        // Shapes whose sequences move no node have records but no animation. Otherwise the
        // duration is the sum of all keyframes, 5 for cleanspray, one past the last sequence's
        // end.
        if (scene.mNumAnimations == 1) {
            EXPECT_EQ(scene.mAnimations[0]->mDuration, start);
        }
    }
}

TEST(DtsScene, RealSequenceRates) {
    QVL_REQUIRE_TESTDATA();
    // Durations from the README: fire 3 keys in 0.067 s, 11 keys in 0.333 s, 10 keys in 0.3 s.
    std::tuple<char const*, size_t, float> const cases[] = {
        {"Gamemode_Disease/blood/shapes/cleanspray.dts", 1, 2 / 66.67f},
        {"Gamemode_Disease/blood/shapes/cleanspray.dts", 0, 0.04f}, // one keyframe
        {"Weapon_Melee_Extended/PIPE_WRENCH.dts", 1, 10 / 333.3f},
        {"Weapon_Package_Tier1/pump_shotgun.dts", 0, 9 / 300.0f},
    };
    for (auto const& [file, index, rate] : cases) {
        Loaded loaded = loadFile(realShapePath(file).string());
        // Stops the test before an index past the end is used, should a shape load with fewer
        // sequences or not at all.
        ASSERT_GT(loaded.sequences.size(), index);
        // Rates are in keyframes per millisecond and count the steps between keys: 11 keys in
        // 333.3 ms are 10 steps, about 0.03. A single key has no step to measure and gets 0.04.
        // The 1 % leaves room for the rounded durations.
        EXPECT_NEAR(loaded.sequences[index].rate, rate, rate * 0.01f) << file;
    }
    // pushbroom's sequences move no node: records, but no animation.
    Loaded broom = loadFile(realShapePath("Gamemode_Rising_Lava/res/shapes/pushbroom.dts").string());
    ASSERT_TRUE(broom.scene);
    EXPECT_EQ(broom.scene->mNumAnimations, 0u);
    EXPECT_EQ(broom.sequences.size(), 2u);
    // The counterpart to the pushbroom: here the sequences do move nodes, so the one shared
    // animation must be there.
    Loaded wrench = loadFile(realShapePath("Weapon_Melee_Extended/PIPE_WRENCH.dts").string());
    ASSERT_TRUE(wrench.scene);
    EXPECT_EQ(wrench.scene->mNumAnimations, 1u);
}

// Damaged copies of the real shapes never crash the reader and never give a broken scene.
TEST(DtsScene, DamagedRealShapes) {
    QVL_REQUIRE_TESTDATA();
    test::TempDir dir;
    std::string const path = (dir / "damaged.dts").string(); // no textures beside it
    // A fixed seed makes the same damage in every run, so a failure can be repeated. Adding,
    // removing or reordering random draws below changes all damage that follows.
    std::mt19937 random(24);
    // Quiet: thousands of refusals.
    auto previousError = qvl::error;
    auto previousDebug = qvl::debug;
    int refused = 0;
    // Counts error messages rather than files: a copy that still loads adds one for each texture
    // it cannot find. The handler refers to a local variable, so it must be taken out again before
    // the test ends.
    qvl::error = [&](std::string const&) { refused++; };
    qvl::debug = [](std::string const&) {};
    int loadedCount = 0;
    for (RealShape const& real : realShapes()) {
        std::string original = test::readFile(realShapePath(real.file));
        for (int round = 0; round < 150; round++) {
            std::string bytes = original;
            if (round % 5 == 0) {
                // Every fifth round cuts the file short instead, to anything from no bytes at all
                // up to one less than the whole.
                bytes.resize(random() % bytes.size());
            } else {
                // One to four bytes are changed, few enough that some copies still load and reach
                // the scene check.
                int changes = 1 + static_cast<int>(random() % 4);
                for (int i = 0; i < changes; i++) {
                    size_t at = random() % bytes.size();
                    // Counts and sizes are where it hurts: favour the first words.
                    if (round % 3 == 0)
                        at = random() % std::min<size_t>(bytes.size(), 96);
                    // About a third of the changes write 0xff, which as the top byte of a signed
                    // number makes it negative, and in a count makes it very large. The others are
                    // random and may happen to leave the byte as it was.
                    bytes[at] = static_cast<char>(random() % 3 == 0 ? 0xff : random());
                }
            }
            std::vector<DtsSequence> sequences;
            // The damaged bytes go in directly and are not written to disk. The path only tells
            // where to look for textures and what to call the shape in messages.
            std::unique_ptr<aiScene> scene(loadDtsSceneFromBytes(
                {reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size()}, path, &sequences));
            if (scene) {
                loadedCount++;
                // A failed ASSERT in there leaves only the helper, so the loop goes on and the
                // handlers are still put back below.
                expectValidScene(*scene);
            }
        }
    }
    // The handlers are global, so later tests would go on using these lambdas, one of them with a
    // reference to a variable that is gone.
    qvl::error = previousError;
    qvl::debug = previousDebug;
    // Both outcomes must occur. If no copy loaded, the scene check would never have run, and if
    // nothing was logged, the damage would not have reached the reader's checks.
    EXPECT_GT(refused, 0);
    EXPECT_GT(loadedCount, 0);
}

} // namespace
} // namespace qvl::graphics

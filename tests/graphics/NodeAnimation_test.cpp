// The node tree, keyframe sampling, animation slices and their playback on an instance, on
// server-side records made from scenes in code (no OpenGL).
#include <cmath>
#include <cstring>
#include <functional>

#include <assimp/Importer.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "core/Logger.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "graphics/Node.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::graphics {
namespace {

using test::boxMesh;
using test::LogCapture;
using test::makeScene;
using test::modelFromScene;
using test::sceneNode;
using test::withChildren;

// Builds small scenes by hand, turns them into server-side models and compares poses, slices,
// flags and log lines with values worked out beforehand. A scene becomes a node tree, keys are put
// on its nodes, slices name time ranges over those keys, and an instance plays the slices and
// blends them into node and mesh matrices. Which nodes a slice affects is settled when it is
// added, so keys have to be in place before that. Instances point at their model without owning
// it, so tests declare the model first.
glm::quat const identity(1.0f, 0.0f, 0.0f, 0.0f);

// Records the log scope open when each error line is written.
class ScopeCapture {
public:
    // Copies all three global log functions before the body replaces any. The replacements hold
    // `this`, so the object has to stay where it was made for as long as they are installed.
    ScopeCapture() : previousAdd(qvl::addScope), previousLeave(qvl::leave), previousError(qvl::error) {
        qvl::addScope = [this](std::string const& name) { scopes.push_back(name); };
        // Removes the innermost scope and expects one to be there, so a capture has to begin
        // outside any open scope.
        qvl::leave = [this]() { scopes.pop_back(); };
        // Puts the innermost scope before the text, as in "ModelInstance::setColor: Mesh index 5
        // ...". An error outside any scope starts with a bare ": ", so a missing scope fails the
        // comparison.
        qvl::error = [this](std::string const& text) {
            errors.push_back((scopes.empty() ? "" : scopes.back()) + ": " + text);
        };
    }
    // Puts the saved functions back, as the installed ones would otherwise call into a destroyed
    // object. Nested captures have to end in the reverse of their order.
    ~ScopeCapture() {
        qvl::addScope = previousAdd;
        qvl::leave = previousLeave;
        qvl::error = previousError;
    }
    std::vector<std::string> scopes, errors;

private:
    std::function<void(std::string const&)> previousAdd;
    std::function<void()> previousLeave;
    std::function<void(std::string const&)> previousError;
};

// Everything from the marker to the end goes, including the part that names the helper's kind. A
// name that starts with the marker becomes empty.
TEST(Node, StripsAssimpsFbxSuffix) {
    EXPECT_EQ(stripSillyAssimpNodeNames("Arm_$AssimpFbx$_Translation"), "Arm");
    EXPECT_EQ(stripSillyAssimpNodeNames("Arm"), "Arm");
    EXPECT_EQ(stripSillyAssimpNodeNames("_$AssimpFbx$_"), "");
}

TEST(Node, AuxiliaryPivotNodeFoldsIntoItsNode) {
    // The tree is Arm, then the helper node carrying the sleeve, then Hand. The helper has a mesh
    // and a child of its own, so both have to find a new parent.
    auto scene = makeScene(
        {boxMesh("Sleeve", {0, 0, 0}, {1, 1, 1}), boxMesh("Palm", {0, 0, 0}, {1, 1, 1})},
        withChildren(sceneNode("Arm", {}, test::translation(0, 5, 0)),
                     {withChildren(sceneNode("Arm_$AssimpFbx$_RotationPivot", {0}, test::translation(1, 2, 3)),
                                   {sceneNode("Hand", {1})})}));
    auto model = modelFromScene(scene.get());
    // Three scene nodes give two records. The helper gets neither a record nor an id, which is why
    // Hand has id 1 further down.
    ASSERT_EQ(model->nodes.size(), 2u);
    Node const* arm = model->nodes[0];
    EXPECT_EQ(arm->name, "Arm");
    // The helper's translation survives as the pivot of the node it belongs to.
    EXPECT_EQ(arm->pivot, glm::vec3(1, 2, 3));
    EXPECT_TRUE(model->hasRotationPivots);
    // What hung on the helper passes to Arm: its mesh here and its child below. Otherwise they
    // would vanish together with the helper.
    ASSERT_EQ(arm->meshes.size(), 1u);
    EXPECT_EQ(arm->meshes[0]->name, "Sleeve");
    ASSERT_EQ(arm->children.size(), 1u);
    EXPECT_EQ(arm->children[0]->name, "Hand");
    EXPECT_EQ(arm->children[0]->id, 1);
    // The auxiliary node's own transform is dropped.
    EXPECT_EQ(arm->transform, glm::translate(glm::mat4(1.0f), glm::vec3(0, 5, 0)));
}

TEST(Node, SampleInterpolatesAndClamps) {
    auto scene = makeScene({}, sceneNode("root"));
    auto model = modelFromScene(scene.get());
    Node& node = *model->nodes[0];
    // The outputs start at values that no key here gives, so a write to them would show.
    glm::vec3 position(7.0f);
    glm::quat rotation(0.0f, 1.0f, 0.0f, 0.0f);
    EXPECT_FALSE(node.sample(1.0f, position, rotation));
    EXPECT_EQ(position, glm::vec3(7.0f)) << "outputs untouched without keys";

    node.positionKeys = {{0, 0, 0}, {10, 20, 0}};
    node.positionTimes = {0, 10};
    // Time 5 is halfway between the keys at 0 and 10, so the position is halfway too: (5, 10, 0).
    ASSERT_TRUE(node.sample(5.0f, position, rotation));
    EXPECT_EQ(position, glm::vec3(5, 10, 0));
    // A node with keys of one kind still writes both outputs, and the kind without keys becomes
    // the identity. The caller's starting rotation is overwritten.
    EXPECT_EQ(rotation, identity) << "no rotation keys";
    // Times outside the track take the nearest end key, and nothing is extrapolated: -3 gives the
    // first key and 12 the last.
    node.sample(-3.0f, position, rotation);
    EXPECT_EQ(position, glm::vec3(0, 0, 0));
    node.sample(12.0f, position, rotation);
    EXPECT_EQ(position, glm::vec3(10, 20, 0));

    // q and -q are the same rotation: the second is negated and the blend stays exactly q.
    glm::quat q = glm::normalize(glm::quat(0.8f, 0.0f, 0.6f, 0.0f));
    // Blended as they stand, q and -q cancel out at the halfway point, where no direction is left
    // to normalise.
    node.rotationKeys = {q, -q};
    node.rotationTimes = {0, 10};
    for (float time : {2.0f, 5.0f, 9.0f}) {
        node.sample(time, position, rotation);
        EXPECT_FLOAT_EQ(rotation.w, q.w);
        EXPECT_FLOAT_EQ(rotation.y, q.y);
    }
}

// A glTF file may list its key times in any order; the importer hands them on as listed, and
// sampling (a binary search over the times) must still see them in time order. The track moves
// one node out to x = 100 and back, with the middle key listed first.
TEST(Node, KeysListedOutOfTimeOrderSampleInTimeOrder) {
    // The three arrays run in parallel, in file order. Sorted by time the track reads x = 0 at 0
    // s, x = 100 at 1 s and x = 0 at 2 s.
    float const times[3] = {1, 0, 2};
    float const translations[3][3] = {{100, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    // The sine and cosine of 45 degrees. A quaternion holds half the angle, so (0, s, 0, s) is a
    // turn of 90 degrees about y.
    float const s = std::sqrt(0.5f);
    float const rotations[3][4] = {{0, s, 0, s}, {0, 0, 0, 1}, {0, 0, 0, 1}}; // x, y, z, w
    // The string serves as a byte buffer: 12 bytes of times, 36 of translations and 48 of
    // rotations make the 96 that the glTF text states.
    std::string bytes(sizeof times + sizeof translations + sizeof rotations, '\0');
    std::memcpy(bytes.data(), times, sizeof times);
    // The blocks follow each other without gaps, at bytes 0, 12 and 48. The bufferViews below
    // repeat these offsets, so the two have to be changed together.
    std::memcpy(bytes.data() + sizeof times, translations, sizeof translations);
    std::memcpy(bytes.data() + sizeof times + sizeof translations, rotations, sizeof rotations);
    test::TempDir dir;
    test::writeFile(dir / "track.bin", bytes);
    test::writeFile(dir / "track.gltf", R"({
  "asset": {"version": "2.0"},
  "scene": 0,
  "scenes": [{"nodes": [0]}],
  "nodes": [{"name": "Mover"}],
  "buffers": [{"uri": "track.bin", "byteLength": 96}],
  "bufferViews": [
    {"buffer": 0, "byteOffset": 0, "byteLength": 12},
    {"buffer": 0, "byteOffset": 12, "byteLength": 36},
    {"buffer": 0, "byteOffset": 48, "byteLength": 48}
  ],
  "accessors": [
    {"bufferView": 0, "componentType": 5126, "count": 3, "type": "SCALAR", "min": [0], "max": [2]},
    {"bufferView": 1, "componentType": 5126, "count": 3, "type": "VEC3"},
    {"bufferView": 2, "componentType": 5126, "count": 3, "type": "VEC4"}
  ],
  "animations": [{
    "samplers": [{"input": 0, "output": 1}, {"input": 0, "output": 2}],
    "channels": [
      {"sampler": 0, "target": {"node": 0, "path": "translation"}},
      {"sampler": 1, "target": {"node": 0, "path": "rotation"}}
    ]
  }]
})");
    // The importer owns the scene it returns and has to outlive every use of it.
    Assimp::Importer importer;
    aiScene const* scene = importer.ReadFile((dir / "track.gltf").string(), 0);
    ASSERT_NE(scene, nullptr) << importer.GetErrorString();
    ASSERT_EQ(scene->mNumAnimations, 1u);
    aiAnimation const& animation = *scene->mAnimations[0];
    // The file has a translation channel and a rotation channel, and the importer joins them into
    // one channel for the node.
    ASSERT_EQ(animation.mNumChannels, 1u);
    ASSERT_EQ(animation.mChannels[0]->mNumPositionKeys, 3u);
    // Only meaningful while the importer keeps the file's order.
    ASSERT_GT(animation.mChannels[0]->mPositionKeys[0].mTime, animation.mChannels[0]->mPositionKeys[1].mTime);
    // Key times come in ticks. The cases below are written in seconds and multiplied by this
    // factor, which is 1 when the importer gives no rate.
    float const second = float(animation.mTicksPerSecond > 0 ? animation.mTicksPerSecond : 1.0);

    LogCapture quiet;
    Model model("no such model.txt", true, glm::vec3(1.0f));
    // Builds the tree directly from the imported scene, on a model that started out empty, so the
    // descriptor and the meshes play no part.
    model.buildNodeTree(scene, false, true, {});
    ASSERT_EQ(model.nodes.size(), 1u);
    Node const& mover = *model.nodes[0];
    glm::quat const eighth = glm::angleAxis(glm::radians(45.0f), glm::vec3(0, 1, 0));
    glm::quat const quarter = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
    struct Case {
        float seconds;
        float x;
        glm::quat rotation;
    };
    // At 0.5 s the node is halfway out, at x = 50 and 45 degrees; at 1 s it is at the far key, and
    // at 1.5 s halfway back. A search over the unsorted times would pick the wrong pair of keys.
    for (Case const& c :
         {Case{0.5f, 50, eighth}, Case{1, 100, quarter}, Case{1.5f, 50, eighth}, Case{2, 0, identity}}) {
        glm::vec3 position;
        glm::quat rotation;
        ASSERT_TRUE(mover.sample(c.seconds * second, position, rotation));
        EXPECT_NEAR(position.x, c.x, 1e-3f) << "at " << c.seconds << " s";
        // The absolute value accepts q and -q alike, as both stand for the same rotation.
        EXPECT_NEAR(std::abs(glm::dot(rotation, c.rotation)), 1.0f, 1e-5f) << "at " << c.seconds << " s";
    }
}

// A model with one static node and one node keyed along x from 0 (time 0) to 10 (time 10),
// standing still from time 10 to 30 and moving to 20 by time 40.
struct KeyedModel {
    KeyedModel() {
        scene = makeScene({boxMesh("Body", {0, 0, 0}, {1, 1, 1}), boxMesh("Head", {-1, 2, -1}, {1, 4, 1})},
                          withChildren(sceneNode("root", {0}, test::translation(0, 0, 5)), {sceneNode("head", {1})}));
        model = modelFromScene(scene.get());
        // The root comes first in the list and its child second, so index 1 is the head.
        head = model->nodes[1];
        // The keys are put in by hand once the tree exists, since the scene has no animation.
        // Positions and times are parallel and have to keep the same length.
        head->positionKeys = {{0, 0, 0}, {10, 0, 0}, {10, 0, 0}, {20, 0, 0}};
        head->positionTimes = {0, 10, 30, 40};
        // An offset that no key or rest pose has. If the static transform were used for this keyed
        // node, y = 100 would give it away.
        head->transform = glm::translate(glm::mat4(1.0f), glm::vec3(0, 100, 0));
    }
    // At a rate of 1 the slice time advances by the number handed to playback, so a step of 16
    // passes the end of a slice from 0 to 10. An id of -1 lets the model number the slice, and the
    // id is read back from the last entry.
    int add(float start, float end, float rate = 1.0f, float fadeOut = 0.0f, int id = -1) {
        Animation slice;
        slice.start = start;
        slice.end = end;
        slice.rate = rate;
        slice.fadeOut = fadeOut;
        model->addAnimation(slice, id);
        return model->animations.back().id;
    }
    std::unique_ptr<aiScene> scene;
    std::unique_ptr<Model> model;
    Node* head = nullptr;
};

TEST(AnimationSlices, AffectedNodesAndIds) {
    KeyedModel keyed;
    int first = keyed.add(0, 10);
    // The head stands still for this whole slice, at x = 10.
    int still = keyed.add(12, 28);
    int late = keyed.add(25, 35);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(still, 1);
    EXPECT_EQ(late, 2);
    // The flags are indexed by node id. The root has no keys, so the slice leaves it alone.
    EXPECT_EQ(keyed.model->animations[0].affectedNodes, (std::vector<bool>{false, true}));
    // The key pose 10 is not the rest pose (0): a still pose away from rest still counts.
    EXPECT_TRUE(keyed.model->animations[1].affectedNodes[1]);
    EXPECT_EQ(keyed.add(0, 0), 3) << "the next id follows the count";

    // A track that moves only from 30 to 40 leaves a slice from 10 to 20 alone.
    keyed.head->positionKeys = {{0, 0, 0}, {0, 0, 0}, {5, 0, 0}};
    keyed.head->positionTimes = {0, 30, 40};
    // The returned id is used as an index, which works because the model numbered every slice here
    // in order.
    EXPECT_FALSE(keyed.model->animations.at(size_t(keyed.add(10, 20))).affectedNodes[1]);
    EXPECT_TRUE(keyed.model->animations.at(size_t(keyed.add(30, 40))).affectedNodes[1]);
}

// getFrame is a stepped lookup that skips key 0; setDefaultFrame makes that frame the rest pose
// of every node with both kinds of keys.
TEST(AnimationSlices, GetFrameAndSetDefaultFrame) {
    KeyedModel keyed;
    Node* root = keyed.model->nodes[0];
    Node* head = keyed.head;
    glm::quat const quarter = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1));
    glm::quat const half = glm::angleAxis(glm::radians(180.0f), glm::vec3(0, 0, 1));
    // Each key has a position and a turn of its own, so the result tells which key was picked.
    head->positionKeys = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    head->positionTimes = {0, 10, 20};
    head->rotationKeys = {identity, quarter, half};
    head->rotationTimes = {0, 10, 20};

    struct Case {
        float time;
        glm::vec3 added; // to the position passed in
        glm::quat turn;  // pre-multiplied onto the rotation passed in
    };
    glm::quat const none = identity;
    // The lookup takes the first key from index 1 on whose time is not before the one asked for.
    // Time 0 gives the key at 10, 12 gives the key at 20, and 25 lies past the end and adds
    // nothing.
    for (Case const& c : {Case{0, {1, 0, 0}, quarter}, Case{5, {1, 0, 0}, quarter}, Case{10, {1, 0, 0}, quarter},
                          Case{12, {2, 0, 0}, half}, Case{20, {2, 0, 0}, half}, Case{25, {0, 0, 0}, none}}) {
        // Both outputs start away from zero and identity, so a call that overwrote them instead of
        // adding to them would fail.
        glm::vec3 position(5, 5, 5);
        glm::mat4 rotation = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 3));
        head->getFrame(c.time, position, rotation);
        EXPECT_EQ(position, glm::vec3(5, 5, 5) + c.added) << "time " << c.time;
        glm::mat4 expected = glm::mat4_cast(c.turn) * glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 3));
        for (int column = 0; column < 4; column++)
            for (int row = 0; row < 4; row++)
                EXPECT_NEAR(rotation[column][row], expected[column][row], 1e-6f) << "time " << c.time;
    }
    // One key of a kind is no track: getFrame leaves that output alone.
    root->positionKeys = {{7, 7, 7}};
    root->positionTimes = {0};
    glm::vec3 position(1, 2, 3);
    glm::mat4 rotation(1.0f);
    root->getFrame(0, position, rotation);
    EXPECT_EQ(position, glm::vec3(1, 2, 3));

    // Only nodes with both position and rotation keys take the frame as their rest pose.
    root->restTranslation = glm::vec3(9, 9, 9);
    // Time 15 falls between two keys and takes the later one, at 20, with x = 2 and the half turn.
    // Nothing is blended.
    keyed.model->setDefaultFrame(15);
    EXPECT_EQ(head->restTranslation, glm::vec3(2, 0, 0));
    EXPECT_NEAR(std::abs(glm::dot(head->restRotation, half)), 1.0f, 1e-6f);
    EXPECT_EQ(root->restTranslation, glm::vec3(9, 9, 9)) << "no rotation keys: untouched";
}

TEST(AnimationSlices, BonesFindTheirNodesByExactName) {
    auto scene = makeScene({boxMesh("Skin", {0, 0, 0}, {1, 1, 1}), boxMesh("Other", {0, 0, 0}, {1, 1, 1})},
                           withChildren(sceneNode("Root"), {sceneNode("Bone"), sceneNode("Hand")}));
    auto model = modelFromScene(scene.get());
    model->path = "Assets/m/model.txt";
    // The nodes are Root 0, Bone 1 and Hand 2, so the names in this order give the indices 2 and
    // 1.
    model->meshes[0]->boneNames = {"Hand", "Bone"};
    // "Bone" would be found, but "hand" differs from "Hand" in case. One missing bone empties the
    // whole list, so the mesh is never skinned with only part of its bones.
    model->meshes[1]->boneNames = {"Bone", "hand"};
    LogCapture log;
    model->findBoneNodes();
    EXPECT_EQ(model->meshes[0]->boneNodes, (std::vector<int32_t>{2, 1}));
    EXPECT_TRUE(model->meshes[1]->boneNodes.empty());
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Assets/m/model.txt: Other is skinned to a node called hand that "
                                                     "isn't in it, so it's drawn as it was bound"});
}

// Column 3 is the translation. The transform is computed afresh from what is playing, so a test
// may change weights or times and call this straight away.
float headX(ModelInstance const& instance) { return instance.calculateNodeTransform(instance.model->nodes[1])[3].x; }

TEST(Playback, LaterSlicesBlendOverEarlierOnes) {
    KeyedModel keyed;
    keyed.add(0, 10, 0.0f, 0.0f, 1); // rate 0: time stays at the start
    keyed.add(30, 40, 0.0f, 0.0f, 2);
    ModelInstance instance(keyed.model.get());
    // The higher id starts first, so the order checked below can only come from sorting.
    instance.playAnimation(2, true);
    instance.playAnimation(1, true);
    ASSERT_EQ(instance.playing.size(), 2u);
    EXPECT_EQ(instance.playing[0].animation->id, 1) << "kept sorted by id";
    instance.progressAnimations(16.0f); // both fade in at once (fadeIn 0)
    EXPECT_FLOAT_EQ(headX(instance), 10.0f) << "slice 2 (time 30, x 10) over slice 1 (time 0, x 0)";
    // Holding takes a fraction of the slice: 1.0 of 30 to 40 is time 40, where x is 20.
    instance.holdAnimation(2, 1.0f); // x 20
    // Half of the way from slice 1's x of 0 to slice 2's 20 gives 10.
    instance.playing[1].weight = 0.5f;
    EXPECT_FLOAT_EQ(headX(instance), 10.0f) << "halfway between 0 and 20";
}

TEST(Playback, EndingFadingAndReviving) {
    KeyedModel keyed;
    int quick = keyed.add(0, 10, 1.0f, 0.0f);
    int faded = keyed.add(0, 10, 1.0f, 200.0f);
    ModelInstance instance(keyed.model.get());

    instance.playAnimation(quick, false);
    // 0 + 16 is past the end at 10. The entry remains in the list but is stopping, and isPlaying
    // already answers false.
    instance.progressAnimations(16.0f); // reaches the end: stopping
    EXPECT_FALSE(instance.isPlaying(quick));
    // Cleared by hand so that the check below proves that removing an entry asks for a new pose.
    instance.nodesDirty = false;
    instance.progressAnimations(16.0f);
    EXPECT_TRUE(instance.playing.empty()) << "fadeOut 0: removed on the next call";
    EXPECT_TRUE(instance.nodesDirty);

    instance.playAnimation(faded, false);
    instance.progressAnimations(16.0f);
    ASSERT_TRUE(instance.playing[0].stopping);
    int frames = 0;
    // The limit of 100 keeps a fade that never finishes from hanging the test.
    while (!instance.playing.empty() && frames < 100) {
        instance.progressAnimations(16.0f);
        frames++;
    }
    // A fade of 200 in steps of 16 takes 200 / 16 = 12.5 steps, so 13 calls. One more is allowed
    // for taking the entry out.
    EXPECT_GE(frames, 13);
    EXPECT_LE(frames, 14);

    instance.playAnimation(faded, false);
    instance.progressAnimations(16.0f);
    // The call before reached the end of the slice, and this one runs while the entry is fading
    // out.
    instance.progressAnimations(16.0f);
    float weight = instance.playing[0].weight;
    ASSERT_TRUE(instance.playing[0].stopping);
    // Playing a slice that is fading out takes up its entry again instead of adding a second one.
    // Its weight carries on from where it was, so the pose does not jump.
    instance.playAnimation(faded, true);
    EXPECT_TRUE(instance.isPlaying(faded));
    EXPECT_TRUE(instance.playing[0].fadingIn);
    EXPECT_EQ(instance.playing[0].weight, weight) << "fades back in from where it was";

    instance.stopAnimation(99);
    instance.playAnimation(99, true);
    EXPECT_EQ(instance.playing.size(), 1u) << "unknown ids are ignored";
}

TEST(Playback, HoldRestartAndLoop) {
    KeyedModel keyed;
    int slice = keyed.add(0, 10, 1.0f);
    ModelInstance instance(keyed.model.get());
    // Fractions above 1 are held at the end of the slice, here time 10.
    instance.holdAnimation(slice, 1.5f);
    ASSERT_EQ(instance.playing.size(), 1u);
    EXPECT_EQ(instance.playing[0].time, 10.0f);
    instance.nodesDirty = false;
    instance.holdAnimation(slice, 1.5f);
    EXPECT_FALSE(instance.nodesDirty) << "the same held time does not re-pose";
    // A NaN fraction counts as 0. Comparisons with NaN are false, so a plain clamp would let it
    // through into the time.
    instance.holdAnimation(slice, std::nanf(""));
    EXPECT_EQ(instance.playing[0].time, 0.0f);

    // Acts on the entry that was held until now and plays it once, without looping.
    instance.restartAnimation(slice);
    EXPECT_FALSE(instance.playing[0].loop);

    ModelInstance looping(keyed.model.get());
    looping.playAnimation(slice, true);
    looping.progressAnimations(25.0f); // 0 + 25 >= 10: wraps once to 15
    EXPECT_EQ(looping.playing[0].time, 15.0f);
    EXPECT_TRUE(looping.isPlaying(slice));
}

TEST(Playback, RestPoseStaticTransformAndHeadTurn) {
    KeyedModel keyed;
    keyed.model->nodes[0]->headPivot = glm::vec3(0, 2, 0);
    ModelInstance instance(keyed.model.get());
    // Keyed but unaffected: the rest pose (identity for a non-DTS model), not the static transform.
    EXPECT_EQ(instance.calculateNodeTransform(keyed.head), glm::mat4(1.0f));
    // Unkeyed: the static transform, turned about its head pivot when overridden.
    Node const* root = keyed.model->nodes[0];
    EXPECT_EQ(instance.calculateNodeTransform(root), root->transform);
    glm::quat turn = glm::angleAxis(glm::radians(90.0f), glm::vec3(1, 0, 0));
    instance.setNodeRotation(0, turn);
    // The pivot (0, 2, 0) keeps its place under the turn, and the node's own translation then
    // moves it to z = 5. Turned about the origin instead, it would end at y = 0 and z = 7.
    glm::vec4 pivot = instance.calculateNodeTransform(root) * glm::vec4(0, 2, 0, 1);
    EXPECT_NEAR(pivot.y, 2.0f, 1e-5f);
    EXPECT_NEAR(pivot.z, 5.0f, 1e-5f) << "the pivot stays where it is";

    // The head's mesh hangs on node 1, so with an identity matrix passed in, its matrix equals
    // that of the node.
    instance.calculateMeshTransforms(0.0f, glm::mat4(1.0f), nullptr, -1);
    EXPECT_EQ(instance.meshMatrices[1], instance.nodeMatrices[1]);

    ScopeCapture scopes;
    // Two nodes make 0 and 1 the valid indices, so these calls try the first bad value on each
    // side.
    instance.setNodeRotation(-1, turn);
    instance.setNodeRotation(2, turn);
    // Messages are compared letter for letter, scope name included, so a reworded message has to
    // be changed here as well.
    EXPECT_EQ(scopes.errors, (std::vector<std::string>{"ModeInstance::setNodeRotation: Node index out of range.",
                                                       "ModeInstance::setNodeRotation: Node index out of range."}));
}

TEST(Instances, MeshSettersCheckTheIndex) {
    auto scene = makeScene(
        {boxMesh("A", {0, 0, 0}, {1, 1, 1}), boxMesh("Face", {0, 0, 0}, {1, 1, 1}), boxMesh("C", {0, 0, 0}, {1, 1, 1})},
        sceneNode("root", {0, 1, 2}));
    auto model = modelFromScene(scene.get());
    ModelInstance instance(model.get());
    // The flag is set while the instance is made, from the mesh's name, before any setter is
    // called.
    EXPECT_EQ(instance.meshFlags[1], 1u << 19) << "the face mesh";

    ScopeCapture scopes;
    // Three meshes make 0 to 2 valid. Each of the five calls logs one error, in call order, and
    // changes nothing.
    instance.setColor(5, glm::vec4(1));
    instance.setColor(-1, glm::vec4(1));
    instance.setMeshHidden(3, true);
    instance.setFlags(3, 1);
    instance.setDecal(-2, 1);
    EXPECT_EQ(scopes.errors, (std::vector<std::string>{
                                 "ModelInstance::setColor: Mesh index 5 out of range, there are 3",
                                 "ModelInstance::setColor: Mesh index -1 out of range, there are 3",
                                 "ModelInstance::setMeshHidden: Mesh index 3 out of range, there are 3",
                                 "ModeInstance::setFlags: Mesh index out of range.",
                                 "ModeInstance::setDecal: Mesh index out of range.",
                             }));
    glm::vec4 colour(9.0f);
    // The reader reports a bad index through its result and leaves the caller's colour as it was.
    EXPECT_FALSE(instance.getMeshColor(5, colour));
    EXPECT_EQ(colour, glm::vec4(9.0f));

    instance.setFlags(2, 0xFFFFFFFFu);
    instance.setDecal(2, 7);
    // The decal number sits in bits 9 to 16, and bit 17 says that there is one. The mask
    // 0xFFFC01FF clears these nine bits before 7 << 9 = 3584 goes in; otherwise the ones set just
    // above would swallow the number.
    EXPECT_EQ(instance.meshFlags[2], 0xFFFC01FFu | (7u << 9) | (1u << 17));
    instance.removeDecal(2);
    EXPECT_EQ(instance.meshFlags[2], 0xFFFC01FFu);
    // The field has 8 bits and ends at 255. 300 is 256 + 44, and the 256 would land on bit 17, so
    // the call is refused and the flags stay as they were.
    instance.setDecal(2, 300); // would spill into the has-decal bit
    EXPECT_EQ(instance.meshFlags[2], 0xFFFC01FFu);
}

TEST(Instances, ACopyOfAModelWithoutMeshesIsNotRegistered) {
    auto scene = makeScene({}, sceneNode("root"));
    auto model = modelFromScene(scene.get());
    {
        // Lives in an inner block, so it is destroyed while the model still exists. Its destructor
        // has to cope with never having been on the model's list.
        ModelInstance instance(model.get());
        EXPECT_TRUE(model->instances.empty());
        // With no meshes even index 0 is out of range. This call and the next have to return
        // without touching the empty per-mesh arrays.
        instance.setColor(0, glm::vec4(1));
        instance.calculateMeshTransforms(16.0f, glm::mat4(1.0f), nullptr, -1);
    }
    // An instance may be made without a model. Playing on it has to do nothing, as there is no
    // list of slices to look in.
    ModelInstance orphan(nullptr);
    orphan.playAnimation(0, true);
    EXPECT_TRUE(orphan.playing.empty());
}

} // namespace
} // namespace qvl::graphics

#include "graphics/DtsSequence.h"

#include <limits>

#include <assimp/scene.h>
#include <gtest/gtest.h>

#include "graphics/DtsShape.h"

namespace qvl::graphics {
namespace {

// A shape of `nodes` nodes named n0, n1, ... at rest at (k, 0, 0), unturned.
DtsShapeData shapeWithNodes(size_t nodes) {
    DtsShapeData shape;
    for (size_t k = 0; k < nodes; k++) {
        shape.names.push_back("n" + std::to_string(k));
        DtsNode node;
        node.name = static_cast<int32_t>(k);
        node.translation = {static_cast<float>(k), 0, 0};
        shape.nodes.push_back(node);
    }
    return shape;
}

DtsSequenceData sequence(DtsShapeData& shape, std::string const& name, int32_t keyframes, float duration,
                         std::vector<bool> turns = {}, std::vector<bool> moves = {}) {
    shape.names.push_back(name);
    DtsSequenceData data;
    data.name = static_cast<int32_t>(shape.names.size() - 1);
    data.numKeyframes = keyframes;
    data.duration = duration;
    data.rotationMatters.reset(shape.nodes.size());
    data.translationMatters.reset(shape.nodes.size());
    for (size_t k = 0; k < turns.size(); k++)
        if (turns[k])
            data.rotationMatters.insert(k);
    for (size_t k = 0; k < moves.size(); k++)
        if (moves[k])
            data.translationMatters.insert(k);
    return data;
}

struct Track {
    aiScene scene;
    std::vector<DtsSequence> records;
    aiNodeAnim const* channel(std::string const& node) const {
        if (scene.mNumAnimations == 0)
            return nullptr;
        for (unsigned c = 0; c < scene.mAnimations[0]->mNumChannels; c++)
            if (node == scene.mAnimations[0]->mChannels[c]->mNodeName.C_Str())
                return scene.mAnimations[0]->mChannels[c];
        return nullptr;
    }
};

void build(DtsShapeData const& shape, Track& track) {
    ASSERT_TRUE(dtsTrackFits(shape, "x.dts"));
    buildDtsAnimation(shape, track.scene, &track.records);
}

TEST(DtsSequence, SequencesLieEndToEnd) {
    DtsShapeData shape = shapeWithNodes(1);
    shape.nodeRotations.resize(15);
    shape.sequences.push_back(sequence(shape, "a", 10, 1, {true}));
    shape.sequences.push_back(sequence(shape, "none", 0, 1, {true})); // no gap, no record
    shape.sequences.push_back(sequence(shape, "b", 5, 1, {true}));
    shape.sequences.back().firstRotation = 10;
    Track track;
    build(shape, track);
    ASSERT_EQ(track.records.size(), 2u);
    EXPECT_EQ(track.records[0].name, "a");
    EXPECT_EQ(track.records[0].start, 0);
    EXPECT_EQ(track.records[0].end, 9);
    EXPECT_EQ(track.records[1].name, "b");
    EXPECT_EQ(track.records[1].start, 10);
    EXPECT_EQ(track.records[1].end, 14);
    ASSERT_EQ(track.scene.mNumAnimations, 1u);
    aiAnimation const& animation = *track.scene.mAnimations[0];
    EXPECT_EQ(std::string(animation.mName.C_Str()), "DtsSequences");
    EXPECT_EQ(animation.mDuration, 15);
    EXPECT_EQ(animation.mTicksPerSecond, 0);
    aiNodeAnim const* channel = track.channel("n0");
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->mNumRotationKeys, 15u);
    EXPECT_EQ(channel->mRotationKeys[14].mTime, 14);
    // The node never moves: its position holds the rest pose throughout.
    EXPECT_EQ(channel->mNumPositionKeys, 15u);
    EXPECT_EQ(channel->mNumScalingKeys, 0u);
}

TEST(DtsSequence, PlaybackRates) {
    struct Case {
        int32_t keyframes;
        float duration;
        float rate;
    };
    Case const cases[] = {
        {1, 5, 0.04f},
        {30, 1, 29.0f / 1000},
        {10, 0, 0.04f},
        {10, -2, 0.04f},
        {10, std::numeric_limits<float>::denorm_min(), 0.04f}, // 9 / (tiny) is not a rate
    };
    for (Case const& c : cases) {
        DtsShapeData shape = shapeWithNodes(1);
        shape.sequences.push_back(sequence(shape, "s", c.keyframes, c.duration));
        Track track;
        build(shape, track);
        ASSERT_EQ(track.records.size(), 1u);
        EXPECT_FLOAT_EQ(track.records[0].rate, c.rate) << c.keyframes << " " << c.duration;
        EXPECT_EQ(track.records[0].end - track.records[0].start, static_cast<float>(c.keyframes - 1));
    }
}

TEST(DtsSequence, RestPoseFillsFramesASequenceLeavesAlone) {
    DtsShapeData shape = shapeWithNodes(3);
    shape.nodeTranslations = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {5, 5, 5}, {6, 6, 6}};
    // "first" moves n0 only; "second" moves n1 in translation only, and n2 too but with a
    // pool index past the end (left out, without shifting n1's keys).
    shape.sequences.push_back(sequence(shape, "first", 2, 1, {}, {true}));
    shape.sequences.push_back(sequence(shape, "second", 2, 1, {}, {false, true, true}));
    shape.sequences.back().firstTranslation = 3;
    Track track;
    build(shape, track);
    aiNodeAnim const* n1 = track.channel("n1");
    ASSERT_NE(n1, nullptr);
    // Rest pose over the first sequence, then its own keys: the channel starts at time 0.
    ASSERT_EQ(n1->mNumPositionKeys, 4u);
    EXPECT_EQ(n1->mPositionKeys[0].mTime, 0);
    EXPECT_EQ(n1->mPositionKeys[0].mValue, aiVector3D(1, 0, 0));
    EXPECT_EQ(n1->mPositionKeys[2].mTime, 2);
    EXPECT_EQ(n1->mPositionKeys[2].mValue, aiVector3D(4, 4, 4));
    EXPECT_EQ(n1->mPositionKeys[3].mValue, aiVector3D(5, 5, 5));
    // Moved in translation only: rest-pose rotation keys for the same frames.
    ASSERT_EQ(n1->mNumRotationKeys, 4u);
    EXPECT_EQ(n1->mRotationKeys[3].mTime, 3);
    EXPECT_EQ(n1->mRotationKeys[3].mValue, aiQuaternion(1, 0, 0, 0));
    aiNodeAnim const* n2 = track.channel("n2");
    ASSERT_NE(n2, nullptr);
    ASSERT_EQ(n2->mNumPositionKeys, 3u); // two rest keys, then 6 only (index 7 is not there)
    EXPECT_EQ(n2->mPositionKeys[2].mValue, aiVector3D(6, 6, 6));
    EXPECT_EQ(n2->mPositionKeys[2].mTime, 2);
    aiNodeAnim const* n0 = track.channel("n0");
    ASSERT_NE(n0, nullptr);
    EXPECT_EQ(n0->mPositionKeys[0].mValue, aiVector3D(1, 1, 1));
}

TEST(DtsSequence, RotationKeysKeepTheReadersQuaternion) {
    DtsShapeData shape = shapeWithNodes(1);
    DtsQuat turned;
    turned.x = -1;
    turned.w = 0;
    shape.nodeRotations = {turned};
    shape.sequences.push_back(sequence(shape, "s", 1, 1, {true}));
    Track track;
    build(shape, track);
    aiNodeAnim const* channel = track.channel("n0");
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->mRotationKeys[0].mValue, aiQuaternion(0, -1, 0, 0)); // w, x, y, z
}

TEST(DtsSequence, NoAnimatedNodeMeansNoAnimation) {
    DtsShapeData shape = shapeWithNodes(2);
    shape.sequences.push_back(sequence(shape, "idle", 4, 1));
    Track track;
    build(shape, track);
    EXPECT_EQ(track.scene.mNumAnimations, 0u);
    ASSERT_EQ(track.records.size(), 1u);
    EXPECT_EQ(track.records[0].end, 3);
    // Without a record list the animation is still written.
    shape.sequences.push_back(sequence(shape, "turn", 2, 1, {false, true}));
    aiScene scene;
    buildDtsAnimation(shape, scene, nullptr);
    EXPECT_EQ(scene.mNumAnimations, 1u);
}

TEST(DtsSequence, LimitsAreCountedBeforeAnythingIsMade) {
    // Frames: 16 sequences of 2^20 fill the track exactly; one more frame is too many.
    DtsShapeData shape = shapeWithNodes(1);
    for (int i = 0; i < 16; i++)
        shape.sequences.push_back(sequence(shape, "s", 1 << 20, 1));
    EXPECT_TRUE(dtsTrackFits(shape, "x.dts"));
    shape.sequences.push_back(sequence(shape, "one", 1, 1));
    EXPECT_FALSE(dtsTrackFits(shape, "x.dts"));
    // Keys: a position and a rotation key of 64 animated nodes over 2^13 frames reach the limit
    // exactly; one frame more is too many.
    DtsShapeData keys = shapeWithNodes(64);
    keys.sequences.push_back(sequence(keys, "turn", 1, 1, std::vector<bool>(64, true)));
    keys.sequences.push_back(sequence(keys, "still", (1 << 13) - 1, 1));
    EXPECT_TRUE(dtsTrackFits(keys, "x.dts"));
    keys.sequences.push_back(sequence(keys, "still", 1, 1));
    EXPECT_FALSE(dtsTrackFits(keys, "x.dts"));
}

} // namespace
} // namespace qvl::graphics

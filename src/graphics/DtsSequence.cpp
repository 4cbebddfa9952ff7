#include "graphics/DtsSequence.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <assimp/scene.h>

#include "core/Logger.h"
#include "graphics/DtsScene.h"
#include "graphics/DtsShape.h"

namespace qvl::graphics {

namespace {

// The nodes, in node order, that any sequence with keyframes moves or turns. Every node a
// sequence animates is among them, so walking this list in place of all nodes visits the same
// nodes in the same order.
std::vector<uint32_t> animatedNodes(DtsShapeData const& shape) {
    DtsNodeSet animated;
    animated.reset(shape.nodes.size());
    for (DtsSequenceData const& sequence : shape.sequences) {
        if (sequence.numKeyframes <= 0)
            continue;
        animated.merge(sequence.rotationMatters);
        animated.merge(sequence.translationMatters);
    }
    return animated.members();
}

// The keys l in [0, frames) whose pool index base + l lies inside the pool.
void validRange(int64_t base, int64_t frames, size_t poolSize, int64_t& first, int64_t& last) {
    first = std::max<int64_t>(0, -base);
    last = std::min<int64_t>(frames, static_cast<int64_t>(poolSize) - base);
}

// Walks the track in the order its keys are laid down: per sequence its translation keys, its
// rotation keys, the rest pose of animated nodes it leaves alone, then the sequence itself.
// Both passes of the builder (counting, then writing) share it.
template <typename OnPosition, typename OnRotation, typename OnSequence>
void walkTrack(DtsShapeData const& shape, std::vector<uint32_t> const& animated, OnPosition&& onPosition,
               OnRotation&& onRotation, OnSequence&& onSequence) {
    float offset = 0;
    for (DtsSequenceData const& sequence : shape.sequences) {
        int64_t const frames = sequence.numKeyframes;
        if (frames <= 0)
            continue;
        int64_t j = 0;
        for (size_t k : animated) {
            if (!sequence.translationMatters.contains(k))
                continue;
            int64_t base = int64_t(sequence.firstTranslation) + j * frames, first, last;
            validRange(base, frames, shape.nodeTranslations.size(), first, last);
            for (int64_t l = first; l < last; l++)
                onPosition(k, offset + static_cast<float>(l), shape.nodeTranslations[base + l]);
            j++;
        }
        j = 0;
        for (size_t k : animated) {
            if (!sequence.rotationMatters.contains(k))
                continue;
            int64_t base = int64_t(sequence.firstRotation) + j * frames, first, last;
            validRange(base, frames, shape.nodeRotations.size(), first, last);
            for (int64_t l = first; l < last; l++)
                onRotation(k, offset + static_cast<float>(l), shape.nodeRotations[base + l]);
            j++;
        }
        // An animated node holds its rest pose over the frames of a sequence that leaves it alone.
        for (size_t k : animated) {
            bool moves = sequence.translationMatters.contains(k);
            bool turns = sequence.rotationMatters.contains(k);
            if (moves && turns)
                continue;
            for (int64_t l = 0; l < frames; l++) {
                float time = offset + static_cast<float>(l);
                if (!moves)
                    onPosition(k, time, shape.nodes[k].translation);
                if (!turns)
                    onRotation(k, time, shape.nodes[k].rotation);
            }
        }
        onSequence(sequence, offset);
        offset += static_cast<float>(frames);
    }
}

float playbackRate(DtsSequenceData const& sequence) {
    if (sequence.numKeyframes == 1)
        return 0.04f;
    float milliseconds = sequence.duration * 1000.0f;
    if (!(milliseconds > 0))
        return 0.04f;
    float rate = static_cast<float>(sequence.numKeyframes - 1) / milliseconds;
    // A duration too small to divide by is as unusable as none.
    return std::isfinite(rate) ? rate : 0.04f;
}

} // namespace

bool dtsTrackFits(DtsShapeData const& shape, std::string const& path) {
    uint64_t const animatedCount = animatedNodes(shape).size();
    uint64_t frames = 0, keys = 0;
    for (DtsSequenceData const& sequence : shape.sequences) {
        if (sequence.numKeyframes <= 0)
            continue;
        uint64_t length = static_cast<uint64_t>(sequence.numKeyframes);
        frames += length;
        if (frames > maxDtsTrackFrames) {
            error(path + " has animations too long to load (over " + std::to_string(maxDtsTrackFrames) +
                  " keyframes in all)");
            return false;
        }
        // Per frame every animated node gets a position and a rotation key: from the pools
        // where the sequence animates it (counted as if every pool index were valid), else
        // from its rest pose.
        keys += 2 * animatedCount * length;
        if (keys > maxDtsTrackKeys) {
            error(path + " has animations with too many keys to load (over " + std::to_string(maxDtsTrackKeys) + ")");
            return false;
        }
    }
    return true;
}

void buildDtsAnimation(DtsShapeData const& shape, aiScene& scene, std::vector<DtsSequence>* sequences) {
    std::vector<uint32_t> animated = animatedNodes(shape);

    // First pass: count each node's keys, so that every key array is made once at its size.
    std::vector<unsigned> positionCount(shape.nodes.size(), 0), rotationCount(shape.nodes.size(), 0);
    float trackLength = 0;
    walkTrack(
        shape, animated, [&](size_t node, float, DtsPoint const&) { positionCount[node]++; },
        [&](size_t node, float, DtsQuat const&) { rotationCount[node]++; },
        [&](DtsSequenceData const& sequence, float offset) {
            trackLength = offset + static_cast<float>(sequence.numKeyframes);
            if (!sequences)
                return;
            DtsSequence record;
            record.name = shape.nameOf(sequence.name);
            record.start = offset;
            record.end = offset + static_cast<float>(sequence.numKeyframes - 1);
            record.rate = playbackRate(sequence);
            sequences->push_back(std::move(record));
        });

    std::vector<std::unique_ptr<aiNodeAnim>> channels(shape.nodes.size());
    size_t channelCount = 0;
    for (size_t k = 0; k < shape.nodes.size(); k++) {
        if (positionCount[k] == 0 && rotationCount[k] == 0)
            continue;
        auto channel = std::make_unique<aiNodeAnim>();
        setAiName(channel->mNodeName, shape.nameOf(shape.nodes[k].name));
        if (positionCount[k] > 0)
            channel->mPositionKeys = new aiVectorKey[positionCount[k]];
        if (rotationCount[k] > 0)
            channel->mRotationKeys = new aiQuatKey[rotationCount[k]];
        channels[k] = std::move(channel);
        channelCount++;
    }
    if (channelCount == 0)
        return;

    // Second pass: write the keys; mNumPositionKeys and mNumRotationKeys serve as the cursors.
    walkTrack(
        shape, animated,
        [&](size_t node, float time, DtsPoint const& value) {
            aiNodeAnim& channel = *channels[node];
            channel.mPositionKeys[channel.mNumPositionKeys++] =
                aiVectorKey(time, aiVector3D(value.x, value.y, value.z));
        },
        [&](size_t node, float time, DtsQuat const& value) {
            aiNodeAnim& channel = *channels[node];
            channel.mRotationKeys[channel.mNumRotationKeys++] =
                aiQuatKey(time, aiQuaternion(value.w, value.x, value.y, value.z));
        },
        [](DtsSequenceData const&, float) {});

    auto animation = std::make_unique<aiAnimation>();
    animation->mName.Set("DtsSequences");
    animation->mDuration = trackLength;
    animation->mTicksPerSecond = 0;
    animation->mChannels = new aiNodeAnim*[channelCount];
    for (auto& channel : channels)
        if (channel)
            animation->mChannels[animation->mNumChannels++] = channel.release();
    scene.mAnimations = new aiAnimation*[1];
    scene.mAnimations[0] = animation.release();
    scene.mNumAnimations = 1;
}

} // namespace qvl::graphics

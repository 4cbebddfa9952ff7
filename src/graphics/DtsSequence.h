#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "graphics/Animation.h"

struct aiScene;

namespace qvl::graphics {

struct DtsShapeData;

// One animation sequence of a DTS shape as handed to the model loader: where it lies on the
// shape's single animation track ("DtsSequences", timed in keyframes) and how fast to play it.
struct DtsSequence {
    std::string name;
    float start = 0;    // first keyframe on the track
    float end = 0;      // last keyframe on the track
    float rate = 0.04f; // track keyframes per millisecond at normal speed
};

// The track is timed in single-precision keyframe numbers, which stay exact up to 2^24.
constexpr uint64_t maxDtsTrackFrames = uint64_t(1) << 24;
// Keys of all channels together, including the rest-pose keys made for frames a sequence
// leaves alone (these need no bytes in the file, so they are counted before anything is made).
// They are the first part of the model's animation work, so they share its cap.
constexpr uint64_t maxDtsTrackKeys = maxModelAnimationWork;

// False after one error line naming `path` when the sequences would make a track or a key
// count past the limits above. Asked before the scene is built.
bool dtsTrackFits(DtsShapeData const& shape, std::string const& path);

// Lays all sequences end to end on one track and writes it as the scene's one animation
// "DtsSequences" (none when no node is animated); appends one record per sequence with
// keyframes to `sequences` when it is not null. The shape must have passed dtsTrackFits.
void buildDtsAnimation(DtsShapeData const& shape, aiScene& scene, std::vector<DtsSequence>* sequences);

} // namespace qvl::graphics

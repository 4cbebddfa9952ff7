#pragma once

#include "graphics/Animation.h"

namespace qvl::graphics {

// One animation slice running on one model instance.
struct AnimationPlayback {
    Animation const* animation = nullptr; // a slice of the instance's model
    float time = 0.0f;                    // current time on the track
    float speed = 1.0f;                   // multiplier of the slice's rate
    bool held = false;                    // time does not advance
    bool loop = false;                    // wrap at the end instead of stopping
    bool stopping = false;                // fading out; removed when the fade is over
    bool fadingIn = true;
    float weight = 0.0f; // blend weight, used clamped to 0..1
};

} // namespace qvl::graphics

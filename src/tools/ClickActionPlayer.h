#pragma once

#include <memory>

namespace qvl::audio {
class AudioSystem;
}
namespace qvl::simulation {
class Item;
}

namespace qvl::tools {

// Plays the click actions of held items: their sounds, particles and lights.
//
// Least form: it remembers the clicks and releases; the actions come with the held items.
class ClickActionPlayer {
public:
    void onClick(unsigned itemId, double nowMs, audio::AudioSystem*, std::shared_ptr<simulation::Item> const&) {
        clicks++;
        lastItemId = itemId;
        lastClickMs = nowMs;
    }
    void onRelease() { releases++; }

    int clicks = 0;
    int releases = 0;
    unsigned lastItemId = 0;
    double lastClickMs = 0;
};

} // namespace qvl::tools

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "render/VideoPlayer.h"

namespace qvl::bricks {
struct PrintType;
}
namespace qvl::graphics {
class TextureManager;
}

namespace qvl::render {

// The prints whose file is a ".webm" video: each plays in its own layer of the decal array, so
// bricks showing the print need nothing special. Filled while the decal array is built, advanced
// once per rendered frame for the prints that bricks of the world show, up to `maxPlaying` of
// them in catalogue order. All players together may stand for at most 256 MiB (file bytes plus
// an estimate of decoder frames). Main thread only.
class PrintVideos {
public:
    struct Video {
        int32_t printIndex = -1; // bricks carry printIndex + 1
        int32_t layer = -1;
        std::unique_ptr<VideoPlayer> player;
    };

    static constexpr uint64_t budgetBytes = 256ull * 1024 * 1024;

    // Opens the print's video into `layer` (first frame written, mip levels left to the decal
    // array's own build) and keeps it. False, keeping nothing, when the video cannot be opened,
    // would pass the budget, or its layer cannot be written (each logged).
    bool add(int printIndex, bricks::PrintType const& print, int layer,
             std::shared_ptr<graphics::TextureManager> const& textures);
    // Advances the video prints that `isVisible` (asked with the print id) says are on bricks,
    // up to maxPlaying, and writes their changed frames into their layers.
    void update(float seconds, std::shared_ptr<graphics::TextureManager> const& textures,
                std::function<bool(uint16_t)> const& isVisible);
    // "<playing>/<visible> video prints playing, <held> loaded", or empty when none is held.
    std::string getStatus() const;
    // Writes the video's current image into its layer with that layer's mip levels rebuilt.
    bool upload(Video const& video, std::shared_ptr<graphics::TextureManager> const& textures) const;
    // Deletes every player and sets the totals back to 0 (maxPlaying stays), before a rebuild.
    void clear();

    std::vector<Video> videos;
    uint64_t totalBytes = 0;
    int32_t maxPlaying = 4;
    int32_t playing = 0;
    int32_t visible = 0;
};

} // namespace qvl::render

/*
 * Plays videos on prints by copying their frames into decal layers. add opens a player, checks it
 * against a shared memory budget and uploads a first picture; update then advances the prints that
 * are visible, up to a limit, and uploads new frames. The list order decides which prints play
 * when too many are visible.
 */
#include "render/PrintVideos.h"

#include <cstdio>

#include "bricks/PrintTypes.h"
#include "core/Logger.h"
#include "graphics/TextureManager.h"

namespace qvl::render {
namespace {

int decalEdge(graphics::TextureManager const* textures) {
    return textures && textures->decals ? textures->decals->width : 0;
}

} // namespace

bool PrintVideos::add(int printIndex, bricks::PrintType const& print, int layer,
                      std::shared_ptr<graphics::TextureManager> const& textures) {
    LogScope scope("PrintVideos::add");
    if (!VideoPlayer::isSupported())
        return false;
    auto player = std::make_unique<VideoPlayer>();
    if (!player->open(print.imagePath, decalEdge(textures.get())))
        return false;

    // What a player holds is its file and the decoder's frames, which follow the coded size.
    uint64_t const charge = player->memoryCharge();
    // The first test keeps the subtraction from wrapping below zero, and subtracting avoids
    // overflow in a sum. With a budget of 100, 70 held and a charge of 40, 70 exceeds 60 and the
    // print is skipped.
    if (charge > budgetBytes || totalBytes > budgetBytes - charge) {
        error("Video prints already hold " + std::to_string(totalBytes / 1048576) + "MB, so " + print.name +
              " was skipped");
        return false;
    }
    if (!textures || !textures->setDecalPixels(player->rgba, player->outputEdge, player->outputEdge, layer, false))
        return false;

    char seconds[64];
    std::snprintf(seconds, sizeof(seconds), "%f", player->loopLength);
    info("Print " + print.name + " is a " + std::to_string(player->trackWidth) + "x" +
         std::to_string(player->trackHeight) + " video, " + std::to_string(player->frames.size()) + " frames over " +
         seconds + "s");
    // Charged only after every check has passed, so a failed add uses none of the budget.
    totalBytes += charge;
    videos.push_back({printIndex, layer, std::move(player)});
    return true;
}

// isVisible must hold a function. It is asked for printIndex + 1, so the print with index 0 is
// looked up as 1.
void PrintVideos::update(float seconds, std::shared_ptr<graphics::TextureManager> const& textures,
                         std::function<bool(uint16_t)> const& isVisible) {
    playing = 0;
    visible = 0;
    for (Video& video : videos) {
        VideoPlayer* player = video.player.get();
        if (!player || !player->hasDecoder() || player->frames.empty())
            continue;
        // A print no brick shows keeps its playback time, so it resumes where it stopped.
        if (!isVisible(static_cast<uint16_t>(video.printIndex + 1)))
            continue;
        // Counted before the limit, so the status can show fewer playing than visible. Prints over
        // the limit are not advanced and keep their time too.
        visible++;
        if (playing >= maxPlaying)
            continue;
        playing++;
        // Uploads only when advance returns true, which saves copying pixels on the other frames.
        if (player->advance(seconds))
            upload(video, textures);
    }
}

std::string PrintVideos::getStatus() const {
    if (videos.empty())
        return "";
    return std::to_string(playing) + "/" + std::to_string(visible) + " video prints playing, " +
           std::to_string(videos.size()) + " loaded";
}

bool PrintVideos::upload(Video const& video, std::shared_ptr<graphics::TextureManager> const& textures) const {
    VideoPlayer const* player = video.player.get();
    if (!textures || !player)
        return false;
    return textures->setDecalPixels(player->rgba, player->outputEdge, player->outputEdge, video.layer, true);
}

// Destroys the players and returns their whole charge to the budget; the decal layers are not
// touched here.
void PrintVideos::clear() {
    videos.clear();
    totalBytes = 0;
    playing = 0;
    visible = 0;
}

} // namespace qvl::render

#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/LogLineLimiter.h"

namespace qvl::graphics {
class TextureManager;
}

namespace qvl::tools {

// Players' own face and shirt images as this client received them, each in a layer of the
// decal array while the layer range has room. The range's first two layers hold the appearance
// editor's previews of the player's own files (face, then shirt), the rest the received images.
class CustomDecalStore {
public:
    struct Entry {
        uint32_t width = 0;
        uint32_t height = 0;
        std::vector<unsigned char> pixels;
        std::string fallbackName; // the face or shirt shown instead of the image
        bool own = false;         // this client's player's image
        int layer = -1;           // absolute decal-array layer, -1 for none
    };

    // Without a texture manager (a client without a window) no pixels are written, but the
    // layers are still numbered, so names resolve as they would on screen.
    explicit CustomDecalStore(std::shared_ptr<graphics::TextureManager> textures = nullptr);

    // The most layers a range ever gets, previews included.
    static constexpr int mostLayers = 64;
    // The most images kept at once: as many as the largest range can show. A server can send any
    // number; those beyond are dropped (one log line until the next clear) and show as nothing.
    static constexpr size_t mostImages = mostLayers - 2;

    // Replaces the image of `id`; a new id is dropped while `mostImages` are kept.
    void add(uint32_t id, uint32_t width, uint32_t height, std::vector<unsigned char>&& pixels,
             std::string const& fallbackName, bool own);
    void remove(uint32_t id);
    // Leaving a server: every received image goes and the server's permission ends.
    void clear();
    // The layers the images may use: the first two are the previews', the rest the images'.
    // Every kept image is placed again in ascending id order; those beyond the range lose theirs.
    void setLayers(int first, int count);
    // False for a name that is not a player's image ("custom:" and an id). Else true with the
    // image's layer, or -1 with the fallback decal name when the image is hidden or missing; a
    // fallback that is itself an image name is never given, so a lookup cannot go round.
    bool resolve(std::string const& name, int& layer, std::string& fallback) const;
    // The layer showing the slot's (0 face, 1 shirt) file of the player's own folder, loaded once
    // per file name; -1 when it cannot be shown. A file that failed is not tried again until the
    // name changes or the layers are set again.
    int previewLayer(int slot, std::string const& fileName);

    bool showOthers = true;          // network/showcustomdecals
    bool allowed = false;            // the server takes players' images (packet 53)
    uint32_t allowedChangeCount = 0; // raised when the server turns `allowed` on
    uint32_t version = 0;            // raised by every change that can alter what a name resolves to
    int firstLayer = 0;
    int layerCount = 0;
    std::map<uint32_t, Entry> entries;
    std::vector<bool> usedLayers; // one per range layer
    std::array<std::string, 2> previewPaths;
    std::array<bool, 2> previewFailed{false, false};
    std::shared_ptr<graphics::TextureManager> textureManager;

private:
    void place(Entry& entry);
    void freeLayer(int layer);
    bool writePixels(std::vector<unsigned char> const& pixels, uint32_t width, uint32_t height, int layer);

    // A server can send any number of images that find no layer.
    LogLineLimiter noLayerLines{3, 10000.0};
    bool droppedLogged = false;
};

} // namespace qvl::tools

#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qvl::tools {

// Players' own face and shirt images as this client received them, each in a layer of the
// decal array while the layer range has room.
//
// Least form: it keeps the images, the flags, the counters and the layer range and answers
// `resolve`; uploading the pixels and the previews come with players' own images.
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

    // Replaces the image of `id`.
    void add(uint32_t id, uint32_t width, uint32_t height, std::vector<unsigned char>&& pixels,
             std::string const& fallbackName, bool own);
    void remove(uint32_t id);
    // Leaving a server: every received image goes and the server's permission ends.
    void clear();
    // The layers the images may use: the first two are the previews', the rest the images'.
    void setLayers(int first, int count);
    // False for a name that is not a player's image ("custom:" and an id). Else true with the
    // image's layer, or -1 with the fallback decal name when the image is hidden or missing; a
    // fallback that is itself an image name is never given, so a lookup cannot go round.
    bool resolve(std::string const& name, int& layer, std::string& fallback) const;

    bool showOthers = true;        // network/showcustomdecals
    bool allowed = false;          // the server takes players' images (packet 53)
    uint32_t allowedChangeCount = 0; // raised when the server turns `allowed` on
    uint32_t version = 0;          // raised by every change that can alter what a name resolves to
    int firstLayer = 0;
    int layerCount = 0;
    std::map<uint32_t, Entry> entries;

private:
    void place(Entry& entry);
};

} // namespace qvl::tools

/*
 * Keeps the received images in a map by id and pairs each with a layer of the decal array while
 * one is free. Adding, removing and setting the range keep the entries and the used-layer flags in
 * step and raise `version`, so whoever holds a resolved name can tell it may be stale. Flags and
 * loops count from the start of the range, while an entry's layer is absolute, so `firstLayer` is
 * added or subtracted between the two.
 */
#include "tools/CustomDecalStore.h"

#include <span>

#include "core/GlobalStartup.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "graphics/TextureManager.h"
#include "tools/CustomDecal.h"

namespace qvl::tools {

namespace {
// Range layers 0 and 1 belong to the appearance editor's previews.
constexpr int firstImageLayer = 2;
} // namespace

CustomDecalStore::CustomDecalStore(std::shared_ptr<graphics::TextureManager> textures)
    : textureManager(std::move(textures)) {}

void CustomDecalStore::add(uint32_t id, uint32_t width, uint32_t height, std::vector<unsigned char>&& pixels,
                           std::string const& fallbackName, bool own) {
    // Taking the old image out first frees its layer and its place in the count, so replacing an
    // id still works when 62 images are kept.
    remove(id);
    // Every kept image holds up to 64 KiB of pixels, so the count is what bounds a server's share.
    if (entries.size() >= mostImages) {
        if (!droppedLogged)
            error("The server sent more custom faces and shirts than can be shown at once, the rest are dropped");
        droppedLogged = true;
        return;
    }
    Entry& entry = entries[id];
    entry.width = width;
    entry.height = height;
    entry.pixels = std::move(pixels);
    entry.fallbackName = fallbackName;
    entry.own = own;
    // The entry stays even when no layer is found: its name then resolves to the fallback until
    // setLayers places it again.
    place(entry);
    version++;
}

void CustomDecalStore::remove(uint32_t id) {
    auto found = entries.find(id);
    if (found == entries.end())
        return;
    freeLayer(found->second.layer);
    entries.erase(found);
    version++;
}

void CustomDecalStore::clear() {
    entries.clear();
    // Starts past the two preview layers, whose paths and pixels outlast the server.
    for (size_t layer = firstImageLayer; layer < usedLayers.size(); layer++)
        usedLayers[layer] = false;
    allowed = false;
    droppedLogged = false;
    version++;
}

void CustomDecalStore::setLayers(int first, int count) {
    firstLayer = first;
    layerCount = count > 0 ? count : 0;
    // All flags are reset at once, as the entries' old layers were numbered from the former start.
    // With first 10 and count 5, images get layers 12 to 14 and a fourth gets -1.
    usedLayers.assign(static_cast<size_t>(layerCount), false);
    previewPaths = {};
    previewFailed = {false, false};
    for (auto& [id, entry] : entries)
        place(entry);
    version++;
}

void CustomDecalStore::freeLayer(int layer) {
    int index = layer - firstLayer;
    if (layer >= 0 && index >= firstImageLayer && index < static_cast<int>(usedLayers.size()))
        usedLayers[static_cast<size_t>(index)] = false;
}

bool CustomDecalStore::writePixels(std::vector<unsigned char> const& pixels, uint32_t width, uint32_t height,
                                   int layer) {
    if (textureManager)
        return textureManager->setDecalPixels(std::span<unsigned char const>(pixels), static_cast<int>(width),
                                              static_cast<int>(height), layer, true);
    // Widened before multiplying, so large sides cannot overflow 32 bits; 128 x 128 needs 65,536
    // bytes.
    return width > 0 && height > 0 && pixels.size() >= size_t(width) * height * 4;
}

void CustomDecalStore::place(Entry& entry) {
    // Cleared first, so each early return leaves the entry without a layer; the flag is set only
    // once the pixels are written.
    entry.layer = -1;
    int free = -1;
    for (int index = firstImageLayer; index < layerCount && free < 0; index++)
        if (!usedLayers[static_cast<size_t>(index)])
            free = index;
    if (free < 0) {
        if (noLayerLines.allow(getTicksMS()))
            error("No decal array layers left for another custom face or shirt, it shows as the one it stands in for");
        return;
    }
    if (!writePixels(entry.pixels, entry.width, entry.height, firstLayer + free))
        return;
    usedLayers[static_cast<size_t>(free)] = true;
    entry.layer = firstLayer + free;
}

bool CustomDecalStore::resolve(std::string const& name, int& layer, std::string& fallback) const {
    uint32_t id = 0;
    if (!CustomDecal::parseName(name, id))
        return false;
    // From here the answer is true even for an unknown id, which gives -1 and an empty fallback.
    layer = -1;
    fallback.clear();
    auto found = entries.find(id);
    if (found == entries.end())
        return true;
    Entry const& entry = found->second;
    if (entry.layer != -1 && (showOthers || entry.own)) {
        layer = entry.layer;
        return true;
    }
    uint32_t ignored = 0;
    if (!CustomDecal::parseName(entry.fallbackName, ignored))
        fallback = entry.fallbackName;
    return true;
}

int CustomDecalStore::previewLayer(int slot, std::string const& fileName) {
    if ((slot != 0 && slot != 1) || slot >= layerCount || fileName.empty())
        return -1;
    size_t const index = static_cast<size_t>(slot);
    std::string path = CustomDecal::folder(static_cast<CustomDecal::Slot>(slot)) + fileName;
    if (path == previewPaths[index])
        return previewFailed[index] ? -1 : firstLayer + slot;
    previewPaths[index] = path;
    // Counted as failed until the pixels are written, so both early returns below are remembered
    // and the file isn't read again at the next call.
    previewFailed[index] = true;
    uint32_t width = 0, height = 0;
    std::vector<unsigned char> pixels;
    std::string reason;
    if (!CustomDecal::loadImage(path, width, height, pixels, reason)) {
        error("Couldn't load " + escapeForLog(path) + ": " + escapeForLog(reason));
        return -1;
    }
    if (!writePixels(pixels, width, height, firstLayer + slot))
        return -1;
    previewFailed[index] = false;
    return firstLayer + slot;
}

} // namespace qvl::tools

#include "tools/CustomDecalStore.h"

#include "tools/CustomDecal.h"

namespace qvl::tools {

void CustomDecalStore::add(uint32_t id, uint32_t width, uint32_t height, std::vector<unsigned char>&& pixels,
                           std::string const& fallbackName, bool own) {
    remove(id);
    Entry& entry = entries[id];
    entry.width = width;
    entry.height = height;
    entry.pixels = std::move(pixels);
    entry.fallbackName = fallbackName;
    entry.own = own;
    place(entry);
    version++;
}

void CustomDecalStore::remove(uint32_t id) {
    if (entries.erase(id))
        version++;
}

void CustomDecalStore::clear() {
    entries.clear();
    allowed = false;
    version++;
}

void CustomDecalStore::setLayers(int first, int count) {
    firstLayer = first;
    layerCount = count > 0 ? count : 0;
    for (auto& [id, entry] : entries)
        entry.layer = -1;
    for (auto& [id, entry] : entries)
        place(entry);
    version++;
}

void CustomDecalStore::place(Entry& entry) {
    entry.layer = -1;
    // Range layers 0 and 1 belong to the appearance editor's previews.
    for (int slot = 2; slot < layerCount; slot++) {
        int layer = firstLayer + slot;
        bool taken = false;
        for (auto const& [id, other] : entries)
            taken = taken || (&other != &entry && other.layer == layer);
        if (!taken) {
            entry.layer = layer;
            return;
        }
    }
}

bool CustomDecalStore::resolve(std::string const& name, int& layer, std::string& fallback) const {
    uint32_t id = 0;
    if (!CustomDecal::parseName(name, id))
        return false;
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

} // namespace qvl::tools

/*
 * Finds bricks by name through two stores: a linearly probed table for names with one holder and a
 * map of lists for shared names. add moves a name from the table to the map when a second brick
 * takes it, and remove moves it back when one is left. count and get try the table first and build
 * a std::string key only if the map has entries.
 */
#include "bricks/BrickNameIndex.h"

#include <algorithm>
#include <functional>

#include "bricks/Brick.h"
#include "bricks/BrickSlab.h"

namespace qvl::bricks {

namespace {

constexpr size_t firstSlots = 16;

uint32_t nameEntryOf(Brick const* brick) { return BrickSlab::handleOf(brick) + 1; }

Brick* brickOf(uint32_t entry) { return static_cast<Brick*>(BrickSlab::placeOf(entry - 1)); }

} // namespace

uint32_t BrickNameIndex::hashOf(std::string_view name) {
    size_t full = std::hash<std::string_view>{}(name);
    return static_cast<uint32_t>(full ^ (full >> 32));
}

BrickNameIndex::Slot const* BrickNameIndex::findSingle(std::string_view name, uint32_t hash) const {
    // Before the first insert the table has no slots, and the mask below would wrap around.
    if (used == 0)
        return nullptr;
    size_t mask = slots.size() - 1;
    // Ends at an empty slot at the latest, which the three-quarters limit guarantees to exist.
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        Slot const& slot = slots[at];
        if (slot.entry == 0)
            return nullptr;
        if (slot.hash == hash && std::string_view(brickOf(slot.entry)->name().str()) == name)
            return &slot;
    }
}

void BrickNameIndex::insertSingle(uint32_t hash, Brick const* brick) {
    // With 16 slots, 12 entries fit (48 > 48 is false) and the 13th doubles the table; with no
    // slots, 4 > 0 creates the first 16.
    if ((used + 1) * 4 > slots.size() * 3)
        grow();
    size_t mask = slots.size() - 1;
    size_t at = hash & mask;
    while (slots[at].entry != 0)
        at = (at + 1) & mask;
    slots[at] = {hash, nameEntryOf(brick)};
    used++;
}

void BrickNameIndex::eraseSingle(Slot const* slot) {
    // Backward-shift deletion: later slots of the same probe run move up, so no lookup ever has
    // to step over a tombstone.
    size_t mask = slots.size() - 1;
    size_t hole = static_cast<size_t>(slot - slots.data());
    for (size_t at = (hole + 1) & mask; slots[at].entry != 0; at = (at + 1) & mask) {
        // With 16 slots, hole 14 and at 0, a slot of home 15 stays, since a probe from 15 never
        // crosses the hole, while one of home 14 moves into it.
        size_t home = slots[at].hash & mask;
        // The slot may fill the hole when its home is not within (hole, at], cyclically.
        bool homeAfterHole = hole <= at ? (home > hole && home <= at) : (home > hole || home <= at);
        if (!homeAfterHole) {
            slots[hole] = slots[at];
            hole = at;
        }
    }
    slots[hole] = {0, 0};
    used--;
}

void BrickNameIndex::grow() {
    std::vector<Slot> old = std::move(slots);
    slots.assign(old.empty() ? firstSlots : old.size() * 2, Slot{0, 0});
    size_t mask = slots.size() - 1;
    // Positions depend on the mask, so each entry is placed anew from its stored hash, without
    // reading the brick.
    for (Slot const& slot : old) {
        if (slot.entry == 0)
            continue;
        size_t at = slot.hash & mask;
        while (slots[at].entry != 0)
            at = (at + 1) & mask;
        slots[at] = slot;
    }
}

void BrickNameIndex::add(Brick* brick) {
    std::string const& name = brick->name().str();
    if (!shared.empty()) {
        auto entry = shared.find(name);
        if (entry != shared.end()) {
            entry->second.push_back(brick);
            return;
        }
    }
    uint32_t hash = hashOf(name);
    if (Slot const* single = findSingle(name, hash)) {
        // Taken before eraseSingle, which may overwrite this slot with a later one.
        Brick* first = brickOf(single->entry);
        eraseSingle(single);
        shared.emplace(name, std::vector<Brick*>{first, brick});
        return;
    }
    insertSingle(hash, brick);
}

void BrickNameIndex::remove(Brick const* brick) {
    std::string const& name = brick->name().str();
    if (Slot const* single = findSingle(name, hashOf(name))) {
        // When another brick holds the name alone, this one is not filed, as the map cannot hold
        // the name too.
        if (single->entry == nameEntryOf(brick))
            eraseSingle(single);
        return;
    }
    auto entry = shared.find(name);
    if (entry == shared.end())
        return;
    std::vector<Brick*>& named = entry->second;
    auto position = std::find(named.begin(), named.end(), brick);
    if (position == named.end())
        return;
    *position = named.back();
    named.pop_back();
    if (named.size() == 1) {
        // Read before the erase, which destroys the list.
        Brick const* last = named.front();
        shared.erase(entry);
        insertSingle(hashOf(last->name().str()), last);
    }
}

size_t BrickNameIndex::count(std::string_view name) const {
    if (findSingle(name, hashOf(name)))
        return 1;
    if (shared.empty())
        return 0;
    auto entry = shared.find(std::string(name));
    return entry == shared.end() ? 0 : entry->second.size();
}

Brick* BrickNameIndex::get(std::string_view name, size_t index) const {
    if (Slot const* single = findSingle(name, hashOf(name)))
        return index == 0 ? brickOf(single->entry) : nullptr;
    if (shared.empty())
        return nullptr;
    auto entry = shared.find(std::string(name));
    if (entry == shared.end() || index >= entry->second.size())
        return nullptr;
    return entry->second[index];
}

void BrickNameIndex::clear() {
    slots.clear();
    slots.shrink_to_fit();
    // findSingle relies on this zero to stay out of the now empty table.
    used = 0;
    shared.clear();
}

} // namespace qvl::bricks

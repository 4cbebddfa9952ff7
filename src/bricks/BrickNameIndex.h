#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qvl::bricks {

class Brick;

// The store's bricks by name, for the scripts' named-brick lookups. Most named bricks of a world
// carry a name of their own (a save may name every tenth brick "brick<N>"), so a name held by a
// single brick costs one 8-byte slot of an open-addressing table: the name's hash and the brick's
// slab number (BrickSlab::handleOf). The text is never copied; a lookup compares it with the
// brick's own name. Only a name that several bricks share keeps a list of them, in the order
// the scripts index: added at the end, a removed brick's place taken by the last of the name.
// A brick's name must only change while it is out of the index (BrickHolder::setName), and every
// brick must live in the brick slab.
class BrickNameIndex {
public:
    // Files the brick under its current, non-empty name.
    void add(Brick* brick);
    // Unfiles the brick from its current name; nothing when it is not filed there.
    void remove(Brick const* brick);
    size_t count(std::string_view name) const;
    // The index-th brick of the name, or null.
    Brick* get(std::string_view name, size_t index) const;
    void clear();

private:
    struct Slot {
        uint32_t hash;
        uint32_t entry; // slab number + 1; 0 marks an empty slot
    };
    static uint32_t hashOf(std::string_view name);
    // The slot of the name's single brick, or null.
    Slot const* findSingle(std::string_view name, uint32_t hash) const;
    void insertSingle(uint32_t hash, Brick const* brick);
    void eraseSingle(Slot const* slot);
    void grow();

    std::vector<Slot> slots; // a power of two long, at most three quarters used
    size_t used = 0;
    // Names of two or more bricks; a name is either here or in a slot, never both.
    std::unordered_map<std::string, std::vector<Brick*>> shared;
};

} // namespace qvl::bricks

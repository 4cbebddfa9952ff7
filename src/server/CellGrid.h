#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "server/KeyedSlots.h"

namespace qvl::server {

// Values by cell (x, z) for the navigation's inner loops, kept in square tiles of cells that lie
// together in memory: a search asks for cells beside the ones it asked for last, so a lookup
// mostly stays in the tile of the one before and in cache lines already read, where a map
// spreading cells over its whole table paid a cache miss for nearly every lookup. Emptying it
// takes constant time and keeps every tile's values, so values holding buffers keep them. A newly
// added cell finds whatever its place held before: the caller resets what it reads. References to
// values last until `clear` or `release`, whatever is added meanwhile.
template <typename Value>
class CellGrid {
public:
    // The value of the cell, or null.
    Value* find(int32_t x, int32_t z) {
        Tile* tile = tileAt(x, z, false);
        if (!tile)
            return nullptr;
        uint32_t const at = placeOf(x, z);
        return (tile->present >> at) & 1 ? &tile->cells[at] : nullptr;
    }

    // The value of the cell, the cell added when missing (`added` says so).
    Value& add(int32_t x, int32_t z, bool& added) {
        Tile& tile = *tileAt(x, z, true);
        uint32_t const at = placeOf(x, z);
        uint64_t const bit = uint64_t{1} << at;
        added = (tile.present & bit) == 0;
        if (added) {
            tile.present |= bit;
            count++;
        }
        return tile.cells[at];
    }

    void erase(int32_t x, int32_t z) {
        Tile* tile = tileAt(x, z, false);
        if (!tile)
            return;
        uint64_t const bit = uint64_t{1} << placeOf(x, z);
        if (tile->present & bit) {
            tile->present &= ~bit;
            count--;
        }
    }

    // Forgets every cell; the tiles and their values stay for reuse.
    void clear() {
        keys.clear();
        used = 0;
        count = 0;
        lastTile = nullptr;
    }
    // Forgets every cell and frees the tiles.
    void release() {
        keys.release();
        tiles.clear();
        tiles.shrink_to_fit();
        used = 0;
        count = 0;
        lastTile = nullptr;
    }
    size_t size() const { return count; }
    // Cells the tiles made so far hold.
    size_t capacity() const { return tiles.size() * tileCells; }

private:
    static constexpr int tileBits = 3;
    static constexpr int32_t tileSide = 1 << tileBits;
    static constexpr size_t tileCells = size_t(tileSide) * tileSide;
    struct Tile {
        uint64_t present = 0; // a bit per cell
        Value cells[tileCells]{};
    };
    static uint32_t placeOf(int32_t x, int32_t z) {
        return (static_cast<uint32_t>(x & (tileSide - 1)) << tileBits) | static_cast<uint32_t>(z & (tileSide - 1));
    }
    Tile* tileAt(int32_t x, int32_t z, bool make) {
        // Arithmetic shifts: the tile of a negative cell is the one below it.
        uint64_t const key =
            (static_cast<uint64_t>(static_cast<uint32_t>(x >> tileBits)) << 32) | static_cast<uint32_t>(z >> tileBits);
        if (lastTile && key == lastKey)
            return lastTile;
        Tile* tile = nullptr;
        if (make) {
            bool added = false;
            uint32_t& index = keys.add(key, added);
            if (added) {
                if (used == tiles.size())
                    tiles.push_back(std::make_unique<Tile>());
                index = static_cast<uint32_t>(used++);
                tiles[index]->present = 0;
            }
            tile = tiles[index].get();
        } else {
            uint32_t const* index = keys.find(key);
            if (!index)
                return nullptr;
            tile = tiles[*index].get();
        }
        lastKey = key;
        lastTile = tile;
        return tile;
    }

    KeyedSlots<uint32_t> keys; // tile key to its index in `tiles`
    std::vector<std::unique_ptr<Tile>> tiles;
    size_t used = 0;
    size_t count = 0;
    uint64_t lastKey = 0;
    Tile* lastTile = nullptr;
};

} // namespace qvl::server

#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "bricks/BrickBody.h"

namespace qvl::bricks {

// Storage for the static bodies of one store's bricks: blocks of many bodies and a list of freed
// places, so that loading a million bricks is not a million heap allocations of a body each.
// Every body must be destroyed through the pool before the pool goes. Main thread only.
class BrickBodyPool {
public:
    BrickBodyPool() = default;
    BrickBodyPool(BrickBodyPool const&) = delete;
    BrickBodyPool& operator=(BrickBodyPool const&) = delete;

    template <typename... Arguments>
    BrickBody* make(Arguments&&... arguments) {
        void* place = takePlace();
        return new (place) BrickBody(std::forward<Arguments>(arguments)...);
    }
    void destroy(BrickBody* body) {
        body->~BrickBody();
        freePlaces.push_back(body);
    }

private:
    struct alignas(BrickBody) Place {
        unsigned char bytes[sizeof(BrickBody)];
    };
    static constexpr size_t blockPlaces = 4096;

    void* takePlace() {
        if (!freePlaces.empty()) {
            void* place = freePlaces.back();
            freePlaces.pop_back();
            return place;
        }
        if (usedInLast == blockPlaces) {
            blocks.push_back(std::make_unique_for_overwrite<Place[]>(blockPlaces));
            usedInLast = 0;
        }
        return &blocks.back()[usedInLast++];
    }

    std::vector<std::unique_ptr<Place[]>> blocks;
    size_t usedInLast = blockPlaces;
    std::vector<void*> freePlaces;
};

} // namespace qvl::bricks

#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "bricks/Brick.h"
#include "bricks/BrickHolder.h"
#include "bricks/BrickTestTypes.h"
#include "server/BrickNavigation.h"
#include "simulation/Terrain.h"

namespace qvl::server::test {

// A brick store without physics or catalogue, filled by hand, and a navigation over it.
struct NavigationWorld {
    bricks::BrickHolder store{nullptr, nullptr, nullptr};
    BrickNavigation navigation{&store};
    uint32_t nextId = 1;

    bricks::Brick* add(int x, int y, int z, int width, int height, int length, int angle = 0, bool colliding = true) {
        auto brick = std::make_unique<bricks::Brick>(qvl::test::makeBrick(x, y, z, width, height, length, angle));
        brick->id = nextId++;
        brick->colliding = colliding;
        return store.insert(std::move(brick));
    }
    // A ring of walls `height` plates high around the box of cells from (x0, z0) to (x1, z1),
    // walls included: whatever stands inside is reached by no walk.
    void wallIn(int x0, int z0, int x1, int z1, int height) {
        for (int x = x0; x <= x1; x++)
            for (int z = z0; z <= z1; z++)
                if (x == x0 || x == x1 || z == z0 || z == z1)
                    fill(x, z, x, z, 0, height);
    }
    // A column of bricks filling plates [low, high) over the box of cells, in bricks of at most
    // 255 plates.
    void fill(int x0, int z0, int x1, int z1, int low, int high) {
        for (int x = x0; x <= x1; x++)
            for (int z = z0; z <= z1; z++)
                for (int y = low; y < high; y += 255)
                    add(x, y, z, 1, std::min(255, high - y), 1);
    }
};

// A terrain in memory: `size` × `size` samples one unit apart, heights given row by row (z), or
// one height everywhere.
inline std::shared_ptr<simulation::Terrain> makeTerrain(int size, std::vector<float> heights) {
    auto terrain = std::make_shared<simulation::Terrain>();
    terrain->width = size;
    terrain->depth = size;
    terrain->spacing = 1.0f;
    if (heights.size() == 1)
        heights.assign(static_cast<size_t>(size * size), heights[0]);
    terrain->heights = heights;
    terrain->lowest = *std::min_element(heights.begin(), heights.end());
    terrain->highest = *std::max_element(heights.begin(), heights.end());
    terrain->loaded = true;
    return terrain;
}

inline BrickNavigation::Agent agentOf(int width, int height, int jumpHeight = 0, float jumpDistance = 0) {
    BrickNavigation::Agent agent;
    agent.width = width;
    agent.height = height;
    agent.jumpHeight = jumpHeight;
    agent.jumpDistance = jumpDistance;
    return agent;
}

} // namespace qvl::server::test

// qvl-inspect terrain FILE: a "terrain.txt" (relative to the game folder, the working folder)
// with its heightmap, as the game loads it, and the physics tiles it would make.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Inspect.h"
#include "core/Logger.h"
#include "simulation/Terrain.h"

int inspectTerrain(std::vector<std::string> const& arguments) {
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: qvl-inspect terrain FILE\n");
        return 2;
    }
    // The loader's line problems are printed as facts, not logged.
    std::vector<std::string> problems;
    auto previous = qvl::error;
    qvl::error = [&problems](std::string const& line) { problems.push_back(line); };
    qvl::simulation::Terrain terrain;
    std::string message;
    bool loaded = terrain.load(arguments[0], message);
    qvl::error = previous;

    for (std::string const& problem : problems)
        std::printf("problem: %s\n", problem.c_str());
    if (!loaded) {
        std::printf("error: %s\n", message.c_str());
        return 1;
    }
    std::printf("folder: %s\n", terrain.folderName.c_str());
    std::printf("heightmap: %d x %d\n", terrain.width, terrain.depth);
    std::printf("spacing: %g\n", terrain.spacing);
    std::printf("low: %g\nhigh: %g\n", terrain.low, terrain.high);
    std::printf("lowest: %g\nhighest: %g\n", terrain.lowest, terrain.highest);
    std::printf("texturesize: %g\ngrass: %g\n", terrain.textureSize, terrain.grass);
    std::printf("material: %s\n", terrain.material.c_str());
    for (std::string const& file : terrain.files)
        std::printf("file: %s\n", file.c_str());
    terrain.makeBodies();
    std::printf("tile: %d x %d samples\n", terrain.tileWidth, terrain.tileDepth);
    std::printf("tiles: %d x %d, %zu shapes\n", terrain.tilesAcross, terrain.tilesDown, terrain.shapes.size());
    return 0;
}

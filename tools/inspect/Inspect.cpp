// qvl-inspect: prints what the game's own readers find in one file, one fact a line.
// Exit status 0 when the file was read, 1 when the reader refused it, 2 on a usage error.
#include <cstdio>
#include <string>
#include <vector>

#include "Inspect.h"

namespace {

struct Subcommand {
    char const* name;
    char const* usage;
    int (*run)(std::vector<std::string> const& arguments);
};

// One row per file format; each reader adds its own.
Subcommand const subcommands[] = {
    {"version", "version",
     [](std::vector<std::string> const&) {
         std::puts("qvl-inspect 1");
         return 0;
     }},
    {"json", "json FILE", inspectJson},
    {"zip", "zip ARCHIVE DIR", inspectZip},
    {"dts", "dts FILE", inspectDts},
    {"blb", "blb FILE", inspectBlb},
    {"catalog", "catalog TYPES [ADDONS]", inspectCatalog},
    {"model", "model FILE", inspectModel},
    {"terrain", "terrain FILE", inspectTerrain},
    {"save", "save FILE [--bricks] [--types DIR]", inspectSave},
    {"bls", "bls FILE [--bricks] [--types DIR]", inspectBls},
    {"sound", "sound FILE", inspectSound},
};

int usage() {
    std::fprintf(stderr, "usage:\n");
    for (Subcommand const& command : subcommands)
        std::fprintf(stderr, "  qvl-inspect %s\n", command.usage);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage();
    std::string name = argv[1];
    std::vector<std::string> arguments(argv + 2, argv + argc);
    for (Subcommand const& command : subcommands)
        if (name == command.name)
            return command.run(arguments);
    return usage();
}

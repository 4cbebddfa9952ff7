#pragma once
// Where benchmarks find the repository's files.
#include <filesystem>

namespace qvl::bench {

// The repository root. __FILE__ may be relative to the build folder, which holds bench/ with
// the executable.
inline std::filesystem::path findSourceRoot() {
    namespace fs = std::filesystem;
    fs::path file(__FILE__);
    std::error_code problem;
    fs::path buildFolder = fs::read_symlink("/proc/self/exe", problem).parent_path().parent_path();
    for (fs::path const& candidate : {file, buildFolder / file})
        if (fs::exists(candidate, problem))
            return fs::weakly_canonical(candidate, problem).parent_path().parent_path();
    return fs::current_path(problem);
}

// The game folder that the program runs in (assets, shaders, add-ons).
inline std::filesystem::path findGameFolder() { return findSourceRoot() / "game"; }

} // namespace qvl::bench

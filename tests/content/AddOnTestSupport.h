#pragma once

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "content/AddOns.h"
#include "support/TestSupport.h"

namespace qvl::content::test {

// The first two lines of every list file that the game writes.
inline std::string const listHeader =
    "#Every add-on in this folder and whether this server loads it, see LuaAPI.md\n"
    "#They load in the order they're listed, and one dropped in the folder adds itself as true\n";

// A temporary game folder as the working directory, with the process-wide add-on list forgotten
// before and after, as at the start of a fresh process.
class GameFolder {
public:
    GameFolder() : here(dir.path()) { resetAddOnsForTesting(); }
    ~GameFolder() { resetAddOnsForTesting(); }

    std::filesystem::path const& path() const { return dir.path(); }

private:
    qvl::test::TempDir dir;
    qvl::test::ScopedCurrentPath here;
};

// Writes the files (path inside the folder -> bytes) into a fresh folder and packs them with the
// standard zip tool into `archive` (an absolute path or one relative to the working directory).
inline void makeZip(std::filesystem::path const& archive, std::map<std::string, std::string> const& files) {
    qvl::test::TempDir source;
    for (auto const& [name, bytes] : files)
        qvl::test::writeFile(source / name, bytes);
    std::filesystem::path target = std::filesystem::absolute(archive);
    std::filesystem::create_directories(target.parent_path());
    auto result = qvl::test::runProcess("/usr/bin/zip", {"-q", "-r", "-X", target.string(), "."}, source.path());
    ASSERT_EQ(result.exitStatus, 0) << "zip (scripts/install-deps.sh installs it): " << result.output;
}

} // namespace qvl::content::test

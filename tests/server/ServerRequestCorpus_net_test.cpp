// The request handler fuzzer's seeds (and whatever it found) as a regression test: every file
// goes to the fuzzer's running server, which keeps both players joined and every body finite.
#include <cmath>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "../../fuzz/ServerRequestWorld.h"
#include "simulation/Dynamic.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::server {
namespace {

TEST(ServerRequestCorpus, EveryFileLeavesTheServerRunningWithFiniteBodies) {
    test::LogCapture quiet;
    fuzz::ServerRequestWorld world;
    size_t files = 0;
    for (auto const& entry : std::filesystem::directory_iterator(test::sourceDir() / "fuzz/corpus/server_requests")) {
        std::string name = entry.path().filename().string();
        std::string bytes = test::readFile(entry.path());
        EXPECT_GT(world.apply(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size()), 0u) << name;
        ASSERT_NE(world.speaker(), nullptr) << name;
        EXPECT_EQ(world.server().data().clients.size(), 2u) << name;
        for (auto const& dynamic : world.server().data().dynamics->objects) {
            btVector3 position = dynamic->getPosition();
            EXPECT_TRUE(std::isfinite(position.x()) && std::isfinite(position.y()) && std::isfinite(position.z()))
                << name;
        }
        files++;
    }
    EXPECT_GT(files, 0u);
}

} // namespace
} // namespace qvl::server

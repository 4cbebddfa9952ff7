// The file packet fuzzer's seeds (and whatever it found) as a regression test: every file is
// applied to a fresh copy of the fuzzer's client in a game folder of its own, which hands every
// piece to its applier, keeps no record past what it may take in and writes files only into
// "Saves/".
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "../../fuzz/FilePacketWorld.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::client {
namespace {

namespace fs = std::filesystem;

TEST(FilePacketCorpus, EveryFileIsTakenWithinItsBounds) {
    auto audio = std::make_shared<audio::AudioSystem>();
    size_t files = 0;
    bool carWritten = false, wrenchOpened = false;
    for (auto const& entry : fs::directory_iterator(test::sourceDir() / "fuzz/corpus/file_packets")) {
        test::TempDir game;
        test::ScopedCurrentPath cwd(game.path());
        test::LogCapture quiet;
        std::string const name = entry.path().filename().string();
        std::string const bytes = test::readFile(entry.path());
        fuzz::FilePacketWorld world(audio);
        EXPECT_GT(world.apply(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size()), 0u) << name;
        EXPECT_TRUE(world.held.empty()) << name << ": the last packet came in game";
        for (auto const& [id, pending] : world.simulation.pendingVehicleSaves)
            EXPECT_LE(pending.bytes.size(), pending.total) << name << " vehicle " << id;
        for (auto const& [id, pending] : world.simulation.pendingBrickSaves)
            EXPECT_LE(pending.bytes.size(), pending.total) << name << " save " << id;
        for (auto const& written : fs::recursive_directory_iterator(game.path()))
            EXPECT_EQ(fs::relative(written.path(), game.path()).begin()->string(), "Saves") << name;
        if (name == "vehicle_three_pieces")
            carWritten = fs::file_size(game.path() / "Saves/Vehicles/mycar.qvl") == 2300;
        if (name == "wrench_music")
            wrenchOpened = world.programData.wrenchDialog->isOpen;
        files++;
    }
    EXPECT_GT(files, 0u);
    EXPECT_TRUE(carWritten) << "the seed of three pieces writes the car";
    EXPECT_TRUE(wrenchOpened) << "the seed with music opens the dialog";
}

} // namespace
} // namespace qvl::client

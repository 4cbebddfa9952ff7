// The server packet family fuzzer's seed corpus (and whatever it found) as a plain regression
// test: every file is applied to the fuzzer's world and gives the answer its row names.
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "../../fuzz/ServerPacketFamilyWorld.h"
#include "simulation/PhysicsWorld.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::client {
namespace {

namespace fs = std::filesystem;

// A single world carries its state from file to file, and directory_iterator promises no order, so
// a seed's answer and the state checked at the end must hold whichever file comes first. A new
// seed that needs another seed applied before it would make this test depend on the file system.
TEST(ServerPacketFamilyCorpus, EveryFileGivesItsAnswer) {
    // True: finished with (applied or dropped); false: held to be tried again.
    std::map<std::string, bool> const expected = {
        {"chat_line", true},
        {"chat_overrun", true},
        {"eval_outside_game", true},
        {"take_over_short", false},
        {"take_over_missing", false},
        {"camera_bind_position", true},
        {"camera_nan_direction", true},
        {"mesh_static", true},
        {"mesh_bad_kind", true},
        {"highlight_nan", true},
        {"center_print", true},
        {"bottom_print_overrun", true},
        {"sound_type", true},
        {"one_shot_on_missing", false},
        {"one_shot_nan_place", true},
        {"loop_start_on_vehicle", true},
        {"voice_frame", true},
        {"voice_status_name", true},
        {"buoyancy_inf", true},
        {"part_overrun", true},
        {"item_missing", true},
        {"inventory", true},
        {"suggestion", true},
        {"vignette", true},
        {"decals_loading", true},
        {"scale", true},
        {"world_state_short", true},
        {"world_state_full", true},
        {"add_bricks", true},
        {"remove_bricks_break", true},
        {"special_types", true},
        {"custom_image", true},
        {"camera_detach", true},
        {"name_tag", true},
        {"mesh_hidden", true},
        {"mesh_decal_cleared", true},
        {"audio_effect", true},
        {"loop_pitch_nan", true},
        {"part_unknown", true},
        {"sound_type_outside", true},
        {"part_cap", true},
        {"mesh_decal_face", true},
        {"mesh_vehicle_paint", true},
        {"empty", false},
    };
    // Set before the world is built and still in force when the world is destroyed at the end of
    // the inner block.
    test::ScopedCurrentPath cwd(test::sourceDir() / "game");
    {
        fuzz::ServerPacketFamilyWorld world(std::make_shared<simulation::PhysicsWorld>());
        // Declared after the world, so it covers the applying of the files but not the world's
        // construction.
        test::LogCapture quiet;
        size_t files = 0;
        for (auto const& entry : fs::directory_iterator(test::sourceDir() / "fuzz/corpus/server_packet_family")) {
            std::string name = entry.path().filename().string();
            std::string bytes = test::readFile(entry.path());
            auto row = expected.find(name);
            // Ends the test rather than going on, because the row is dereferenced just below.
            ASSERT_NE(row, expected.end()) << name << " needs its answer in the table";
            // For the file "empty" the size is 0, and the expected answer is false: too little to
            // judge counts as held, not dropped. A wrong answer does not stop the loop, so one run
            // reports every file that differs.
            EXPECT_EQ(world.apply(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size()), row->second) << name;
            files++;
        }
        // Catches the opposite gap, a row whose file is gone. File names in a directory are unique
        // and each was found in the table, so equal counts mean a full match: 43 files against the
        // 44 rows would fail here.
        EXPECT_EQ(files, expected.size());
        EXPECT_EQ(world.simulation.dynamics->objects.size(), 3u);
        // The seeds that name the world's hat, face and vehicle reach their effects.
        auto capped = world.simulation.dynamics->find(0);
        ASSERT_TRUE(capped);
        auto hat = capped->mountedParts.find("hat");
        ASSERT_NE(hat, capped->mountedParts.end());
        // Compares addresses: the mounted part must point at the program data's own first hat
        // model, not at an equal copy.
        EXPECT_EQ(hat->second.model, world.programData.hatModels[0].get());
        EXPECT_FLOAT_EQ(hat->second.scale, 2.0f);
        auto faced = world.simulation.dynamics->find(1);
        ASSERT_TRUE(faced);
        EXPECT_EQ(faced->meshDecals[0], "smile");
        auto painted = world.simulation.vehicles->find(1);
        ASSERT_TRUE(painted);
        // Exact comparison works because 0.5, 0.25 and 1 have exact binary float values; a colour
        // such as 0.3 could need a tolerance.
        EXPECT_EQ(painted->paintColor, glm::vec4(0.5f, 0.25f, 1.0f, 1.0f));
    }
}

} // namespace
} // namespace qvl::client

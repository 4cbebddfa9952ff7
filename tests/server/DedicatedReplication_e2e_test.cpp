// The real dedicated server replicating 500 falling dynamics to four test bots in this process.
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "../bot/ObjectSeedRecording.h"
#include "core/ProtocolIds.h"
#include "graphics/Model.h"
#include "server/DedicatedServerTestSupport.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"

namespace qvl::server::e2e {
namespace {

using bot::Bot;

// 500 boxes on a grid, dropped from heights of 100 to 460 units so that they are still falling
// while the bots join; the script logs the ids the server gave them.
constexpr char const* dropScript = R"(
box = newDynamicType("box", "Assets/cube/cube.txt", 1, 1, 1)
ids = {}
for index = 0, 499 do
    local dropped = createDynamic(box, (index % 25) * 3, 100 + (index % 10) * 40, (index // 25) * 3)
    ids[#ids + 1] = dropped.id
end
info("Dropped ids: " .. table.concat(ids, ","))
)";

std::set<uint32_t> droppedIds(std::vector<std::string> const& log) {
    std::set<uint32_t> ids;
    std::string const mark = "Dropped ids: ";
    for (std::string const& line : log) {
        size_t at = line.find(mark);
        if (at == std::string::npos)
            continue;
        std::stringstream list(line.substr(at + mark.size()));
        std::string id;
        while (std::getline(list, id, ','))
            ids.insert(static_cast<uint32_t>(std::stoul(id)));
    }
    return ids;
}

std::set<uint32_t> copiedIds(Bot const& player) {
    std::set<uint32_t> ids;
    for (auto const& object : player.world().simulation().dynamics->objects)
        ids.insert(object->getID());
    return ids;
}

// The most update bytes each player was sent in one tick, from the lines that
// hosting/logupdatebytes makes ("Update bytes this tick: Ann=812 Bob=812").
std::map<std::string, unsigned long> mostUpdateBytes(std::vector<std::string> const& log, size_t& ticks) {
    std::map<std::string, unsigned long> most;
    std::string const mark = "Update bytes this tick:";
    ticks = 0;
    for (std::string const& line : log) {
        size_t at = line.find(mark);
        if (at == std::string::npos)
            continue;
        ticks++;
        std::stringstream fields(line.substr(at + mark.size()));
        std::string field;
        while (fields >> field) {
            size_t equals = field.find('=');
            if (equals == std::string::npos)
                continue;
            unsigned long bytes = std::stoul(field.substr(equals + 1));
            unsigned long& entry = most[field.substr(0, equals)];
            entry = std::max(entry, bytes);
        }
    }
    return most;
}

TEST(DedicatedServerReplication, FourBotsCopyFiveHundredFallingDynamicsWithinTheirBudgets) {
    test::DedicatedServerOptions options;
    options.startScript = dropScript;
    options.settings = {{"hosting/logupdatebytes", true}};
    test::DedicatedServer server(options);
    expectRunning(server, server.start());
    std::set<uint32_t> ids = droppedIds(server.logLines());
    ASSERT_EQ(ids.size(), 500u);

    std::vector<std::unique_ptr<Bot>> bots;
    for (char const* name : {"Ann", "Bob", "Cat", "Dan"})
        bots.push_back(joinedBot(server, name));
    ASSERT_FALSE(HasFailure());

    for (auto const& player : bots) {
        EXPECT_TRUE(Bot::waitUntil([&] { return player->world().entered() && copiedIds(*player) == ids; }))
            << player->name() << " holds " << copiedIds(*player).size();
    }
    // Every copy follows the boxes down to the ground (a resting box sits below a height of 1).
    auto allLanded = [&] {
        for (auto const& player : bots)
            for (auto const& object : player->world().simulation().dynamics->objects)
                if (object->getPosition().y() > 1.0f)
                    return false;
        return true;
    };
    EXPECT_TRUE(Bot::waitUntil(allLanded, std::chrono::seconds(60)));
    bot::test::recordObjectSeed(*bots[0], "dedicated_falling", 3);

    size_t ticks = 0;
    auto most = mostUpdateBytes(server.logLines(), ticks);
    ASSERT_GT(ticks, 0u);
    unsigned long busiest = 0;
    for (char const* name : {"Ann", "Bob", "Cat", "Dan"}) {
        ASSERT_TRUE(most.count(name)) << name;
        EXPECT_LE(most[name], 8192u) << name;
        busiest = std::max(busiest, most[name]);
    }
    // The falling boxes wanted more than a tick's budget, so the cap was actually reached for.
    EXPECT_GT(busiest, 8000u);
    test::ServerEnd end = server.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
}

// Real glTF samples and DTS shapes made by other tools, each named by a descriptor in the game
// folder, as dynamic types: their packets 2 reach the bot, which builds each type from them.
struct RealModel {
    char const* source; // under the test data folder
    char const* folder; // the model's folder in the game folder, beside its companion files
    char const* file;   // the model file the descriptor names
};

std::vector<RealModel> realModels() {
    return {
        {"models/gltf/Box", "Models/Box", "Box.gltf"},
        {"models/gltf/Box-binary", "Models/BoxBinary", "Box.glb"},
        {"models/gltf/BoxTextured-binary", "Models/BoxTextured", "BoxTextured.glb"},
        {"models/gltf/RiggedSimple", "Models/RiggedSimple", "RiggedSimple.gltf"},
        {"models/gltf/AnimatedMorphCube", "Models/AnimatedMorphCube", "AnimatedMorphCube.gltf"},
        {"dts/megadump/Weapon_Melee_Extended", "Models/Wrench", "PIPE_WRENCH.dts"},
        {"dts/megadump/Weapon_Package_Tier1", "Models/Shotgun", "pump_shotgun.dts"},
        {"dts/megadump/Gamemode_Rising_Lava/res/shapes", "Models/Staff", "powerStaff.dts"},
    };
}

TEST(DedicatedServerReplication, RealModelsAsDynamicTypesReachTheBot) {
    QVL_REQUIRE_TESTDATA();
    test::DedicatedServerOptions options;
    std::string script;
    std::vector<std::string> descriptors;
    for (RealModel const& model : realModels()) {
        for (auto const& entry : std::filesystem::directory_iterator(test::testdataDir() / model.source))
            if (entry.is_regular_file())
                options.files[std::string(model.folder) + "/" + entry.path().filename().string()] =
                    test::readFile(entry.path());
        std::string descriptor = std::string(model.folder) + "/model.txt";
        options.files[descriptor] = std::string("file\t") + model.file + "\n";
        descriptors.push_back(descriptor);
    }
    // A descriptor whose model file is missing: the type falls back to the cube.
    options.files["Models/Broken/model.txt"] = "file\tnothing.gltf\n";
    descriptors.push_back("Models/Broken/model.txt");
    for (size_t index = 0; index < descriptors.size(); index++)
        script += "newDynamicType(\"real" + std::to_string(index) + "\", \"" + descriptors[index] + "\", 1, 1, 1)\n";
    options.startScript = script;
    test::DedicatedServer server(options);
    expectRunning(server, server.start());

    // The bot reads the models from the same game folder, as a client that has the content.
    auto home = std::filesystem::current_path();
    std::filesystem::current_path(server.folder());
    auto ann = joinedBot(server, "Ann");
    ASSERT_TRUE(Bot::waitUntil([&] { return ann->world().entered(); })) << ann->dump();
    auto const& types = ann->world().simulation().netTypes;
    ASSERT_EQ(types.size(), descriptors.size());
    auto typePackets = ann->received(wireId(ServerPacketId::addSimObjectType));
    ASSERT_EQ(typePackets.size(), descriptors.size());
    for (size_t index = 0; index < descriptors.size(); index++) {
        SCOPED_TRACE(descriptors[index]);
        bool broken = index + 1 == descriptors.size();
        EXPECT_EQ(typePackets[index].u32(2), index);
        // The path the server sends is the one it loaded: the descriptor, or the cube in its place.
        std::string sent = typePackets[index].shortString(6);
        EXPECT_EQ(sent, broken ? "Assets/cube/cube.txt" : descriptors[index]);
        auto const& type = types[index];
        EXPECT_EQ(type->typeID, index);
        ASSERT_TRUE(type->model);
        EXPECT_TRUE(type->model->loaded);
        EXPECT_EQ(type->model->path, sent);
        EXPECT_FALSE(type->model->meshes.empty());
    }
    std::filesystem::current_path(home);
    EXPECT_TRUE(server.logHas("Added new dynamic type: real8"));
    test::ServerEnd end = server.stop();
    EXPECT_TRUE(end.errorsHave("Falling back to a cube for Models/Broken/model.txt")) << end.dump();
    for (RealModel const& model : realModels())
        EXPECT_FALSE(end.errorsHave(std::string("Falling back to a cube for ") + model.folder)) << end.dump();
}

} // namespace
} // namespace qvl::server::e2e

// Hostile add-on scripts on the real dedicated server running the default game, with a bot
// playing: numbers that would break the physics, and files that must never leave the server.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "core/ProtocolIds.h"
#include "server/DedicatedServerTestSupport.h"

namespace qvl::server::e2e {
namespace {

using bot::Bot;

std::string hostileAddOnsShippedStartScript() { return test::readFile(test::sourceDir() / "game/serverstart.lua"); }

// "/attack N" puts two boxes into the player's body, one of them the target, and does the Nth
// hostile thing to the target; a second later the script reports whether the player's body, the
// target and the box beside it are still finite, within the world, and not flying off.
constexpr char const* attacks = R"(
hostileBox = newDynamicType("hostileBox", "Assets/cube/cube.txt", 1, 1, 1)
hostileCalls = {
    function(t) t:setMassProps(1e-40, 1, 1, 1) end,
    function(t) t:setAngularVelocity(3e38, 0, 0) end,
    function(t) t:setAngularFactor(3e38, 3e38, 3e38) t:setAngularVelocity(1, 2, 3) end,
    function(t) createRope(t, {3e38, 0, 0}) end,
    function(t) t:setVelocity(3e38, 0, 0) end,
    function(t) t:setGravity(0, 3e38, 0) end,
    function(t) t:setPosition(3e38, 0, 0) end,
}
hostileState = {}

function sound(d)
    local x, y, z = d:getPosition()
    local vx, vy, vz = d:getVelocity()
    for _, value in ipairs({x, y, z}) do
        if value ~= value or math.abs(value) > 16384 then return "bad" end
    end
    for _, value in ipairs({vx, vy, vz}) do
        if value ~= value or math.abs(value) > 5000 then return "bad" end
    end
    return "ok"
end

function hostileReport()
    local s = hostileState
    info("hostile report " .. s.n .. ": player " .. sound(s.player) .. ", target " .. sound(s.target) ..
         ", neighbour " .. sound(s.neighbour))
    s.target:destroy()
    s.neighbour:destroy()
    respawn(s.player)
end

function hostileChat(client, line)
    local n = tonumber(string.match(line, "/attack (%d+)$"))
    if not n then return client, line end
    local body = bodies[client:getID()]
    local x, y, z = body:getPosition()
    hostileState = {n = n, player = body, target = createDynamic(hostileBox, x + 0.4, y + 1, z),
                    neighbour = createDynamic(hostileBox, x - 0.4, y + 1, z)}
    hostileCalls[n](hostileState.target)
    schedule(1000, "hostileReport")
    return client, ""
end
registerEventListener("ClientChat", "hostileChat")
)";

constexpr int attackCount = 7;

// Each hostile number is refused or contained: the player's body, the target and the body beside
// it stay finite and in the world; the player sees its body near the spawn point and keeps
// receiving the server's ticks.
TEST(HostileAddOns, NumbersThatBreakPhysicsSpreadToNoBody) {
    test::DedicatedServerOptions options;
    options.startScript = hostileAddOnsShippedStartScript() + attacks;
    test::DedicatedServer server(options);
    expectRunning(server, server.start());
    auto ann = joinedBot(server, "Ann");
    ASSERT_FALSE(HasFailure());
    auto controller = ann->waitForAnywhere(wireId(ServerPacketId::movementSettings));
    ASSERT_TRUE(controller && controller->size() == 5) << ann->dump();
    uint32_t const body = controller->u32(1);

    for (int attack = 1; attack <= attackCount; attack++) {
        SCOPED_TRACE("attack " + std::to_string(attack));
        std::string const report = "hostile report " + std::to_string(attack) + ": ";
        ann->chat("/attack " + std::to_string(attack));
        ASSERT_TRUE(Bot::waitUntil([&] { return server.logHas(report); })) << server.stop().dump();
        std::vector<std::string> lines = server.logLines();
        auto line = std::find_if(lines.begin(), lines.end(),
                                 [&](std::string const& text) { return text.find(report) != std::string::npos; });
        ASSERT_NE(line, lines.end());
        EXPECT_NE(line->find(report + "player ok, target ok, neighbour ok"), std::string::npos) << *line;

        ann->skipToEnd();
        EXPECT_TRUE(ann->waitFor(wireId(ServerPacketId::serverPerformanceDetails))) << "no tick after the attack\n"
                                                                                    << ann->dump();
        EXPECT_TRUE(Bot::waitUntil([&] {
            auto at = copiedPosition(*ann, body);
            return at && std::abs(at->x()) < 50 && std::abs(at->z()) < 50 && std::abs(at->y()) < 50;
        })) << "the player's body is not back near the spawn point";
        EXPECT_FALSE(ann->disconnectCode());
    }
    test::ServerEnd end = server.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
}

// The settings (eval and join passwords, the hosting key) and the logs are never offered, however
// a script names them: by path, in a walk of the whole game folder, or through a link under
// Add-ons/; nor is a link that leads out of the game folder.
TEST(HostileAddOns, TheServersSecretsAreNeverOfferedToAPlayer) {
    test::DedicatedServerOptions options;
    options.files["Add-ons/Evil/shown.png"] = "a picture";
    options.startScript = R"(
newDynamicType("box", "Assets/cube/cube.txt", 1, 1, 1)
info("settings offered: " .. tostring(addServerFile("Config/settings.txt")))
info("errors offered: " .. tostring(addServerFile("Logs/error.txt")))
info("passwd offered: " .. tostring(addServerFile("Add-ons/Evil/passwd.txt")))
info("settings link offered: " .. tostring(addServerFile("Add-ons/Evil/settings.txt")))
info("folder offered: " .. addServerFolder("."))
)";
    test::DedicatedServer server(options);
    // Made before the start writes the folder around them; the second link dangles until then.
    std::filesystem::create_directories(server.folder() / "Add-ons/Evil");
    std::filesystem::create_symlink("/etc/passwd", server.folder() / "Add-ons/Evil/passwd.txt");
    std::filesystem::create_symlink(server.folder() / "Config/settings.txt",
                                    server.folder() / "Add-ons/Evil/settings.txt");
    expectRunning(server, server.start());
    for (char const* line :
         {"settings offered: false", "errors offered: false", "passwd offered: false", "settings link offered: false"})
        EXPECT_TRUE(server.logHas(line)) << line;

    auto bob = joinedBot(server, "Bob");
    std::vector<std::string> paths;
    for (bot::OfferedFile const& file : bob->offeredFiles())
        paths.push_back(file.path);
    // The walk of the whole folder offers the add-ons' content files (the add-on list is one).
    EXPECT_TRUE(server.logHas("folder offered: " + std::to_string(paths.size())));
    EXPECT_NE(std::find(paths.begin(), paths.end(), "./Add-ons/Evil/shown.png"), paths.end());
    for (std::string const& path : paths)
        for (char const* secret : {"Config/", "Logs/", "passwd", "settings"})
            EXPECT_EQ(path.find(secret), std::string::npos) << path;
    test::ServerEnd end = server.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
}

} // namespace
} // namespace qvl::server::e2e

// The real dedicated server with threaded path finding: a script walks a bot body through the
// gap of a wall along the waypoints the workers found, while building stays locked for players.
#include <cmath>

#include "core/ProtocolIds.h"
#include "server/DedicatedServerTestSupport.h"

namespace qvl::server::e2e {
namespace {

using bot::Bot;

char const* const walkerScript = R"(
box = newDynamicType("box", "Assets/cube/cube.txt", 1, 1, 1)
for x = -12, 12 do
  if x ~= 0 and x ~= 1 then addBrick(x, 0, 6, 1, 30, 1, 0.5, 0.5, 0.5, 1) end
end
walker = createDynamic(box, 4.5, 1, 0.5)
target = {6.5, 0, 12.5}
info("Locked: " .. tostring(setBricksLocked(true)))
stage, settled = "settle", 0
function step()
  if stage == "settle" then
    settled = settled + 1
    if settled > 40 then
      request = requestPath(walker, target[1], target[2], target[3])
      stage = "wait"
    end
  elseif stage == "wait" then
    local done, path = pathResult(request)
    if done then
      if path and #path > 0 then
        waypoints, at, stage = path, 1, "walk"
        info("Path of " .. #path .. " waypoints")
      else
        stage, settled = "settle", 0
      end
    end
  elseif stage == "walk" then
    local x, y, z = walker:getPosition()
    local goal = waypoints[at]
    local dx, dz = goal.x - x, goal.z - z
    if dx * dx + dz * dz < 0.25 then
      at = at + 1
      if at > #waypoints then
        walker:clearBotInput()
        stage = "there"
        setBricksLocked(false)
        info("Unlocked at the target")
      end
    else
      walker:setBotInput(dx, 0, dz, true)
    end
  end
  schedule(25, "step")
end
schedule(25, "step")
)";

TEST(DedicatedNavigation, BotBodyWalksThroughTheGapWhileBuildingIsLocked) {
    test::DedicatedServerOptions options;
    options.startScript = walkerScript;
    options.settings = {{"hosting/threadedpathfinding", true}, {"hosting/pathfindingthreads", 2}};
    test::DedicatedServer server(options);
    expectRunning(server, server.start());
    ASSERT_TRUE(server.waitForLog("Locked: true"));
    auto ann = joinedBot(server, "Ann");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(Bot::waitUntil([&] { return ann->bricksHeld() == 23; }, std::chrono::seconds(30)))
        << "the wall has " << ann->bricksHeld() << " bricks";

    // Ann's plant is refused while the bricks are locked.
    ann->skipToEnd();
    ann->plant(20, 0, 20, 2, 3, 2);
    auto print = ann->waitFor(wireId(ServerPacketId::centerPrint));
    ASSERT_TRUE(print) << ann->dump();
    EXPECT_NE(print->bytes.find("Building is locked right now"), std::string::npos);

    // The body comes within 1.5 units of the target behind the wall, and where it passes the
    // wall (z 6 to 7, with a margin for its half width) it is inside the gap (x 0 to 2).
    int samplesAtWall = 0;
    std::string outsideGap;
    auto nearTarget = [&] {
        auto const& dynamics = ann->world().simulation().dynamics;
        if (!dynamics)
            return false;
        for (auto const& object : dynamics->objects) {
            btVector3 at = object->getPosition();
            if (at.z() > 5.0f && at.z() < 8.0f) {
                samplesAtWall++;
                if ((at.x() < -0.5f || at.x() > 2.5f) && outsideGap.empty())
                    outsideGap = " (" + std::to_string(at.x()) + ", " + std::to_string(at.z()) + ")";
            }
            if (std::hypot(at.x() - 6.5f, at.z() - 12.5f) < 1.5f)
                return true;
        }
        return false;
    };
    bool arrived = Bot::waitUntil(nearTarget, std::chrono::seconds(90));
    std::string log;
    for (std::string const& line : server.logLines())
        log += line + "\n";
    EXPECT_TRUE(arrived) << log;
    EXPECT_NE(log.find("Path of "), std::string::npos) << log;
    EXPECT_GT(samplesAtWall, 0);
    EXPECT_EQ(outsideGap, "") << "the body passed the wall outside its gap";

    // Once the script unlocked the bricks, Ann's next plant appears; the refused one never did.
    ASSERT_TRUE(server.waitForLog("Unlocked at the target"));
    EXPECT_EQ(ann->bricksHeld(), 23u) << "no brick appears while locked";
    ann->plant(20, 0, 20, 2, 3, 2);
    EXPECT_TRUE(Bot::waitUntil([&] { return ann->bricksHeld() == 24; }, std::chrono::seconds(30))) << ann->dump();
}

} // namespace
} // namespace qvl::server::e2e

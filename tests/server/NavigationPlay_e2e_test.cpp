// The real dedicated server with threaded path finding: a script walks a bot body through the
// gap of a wall along the waypoints the workers found, while building stays locked for players.
#include <cmath>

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

    // Ann's plant is refused while the bricks are locked.
    ann->skipToEnd();
    ann->plant(20, 0, 20, 2, 3, 2);
    auto print = ann->waitFor(14);
    ASSERT_TRUE(print) << ann->dump();
    EXPECT_NE(print->bytes.find("Building is locked right now"), std::string::npos);

    // The body comes within 1.5 units of the target behind the wall.
    auto nearTarget = [&] {
        auto const& dynamics = ann->world().simulation().dynamics;
        if (!dynamics)
            return false;
        for (auto const& object : dynamics->objects) {
            btVector3 at = object->getPosition();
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
    EXPECT_EQ(ann->received(17).size(), 0u) << "no brick appeared while locked";

    // Once the script unlocked the bricks, Ann's next plant appears.
    ASSERT_TRUE(server.waitForLog("Unlocked at the target"));
    ann->skipToEnd();
    ann->plant(20, 0, 20, 2, 3, 2);
    auto added = ann->waitFor(17);
    ASSERT_TRUE(added) << ann->dump();
}

} // namespace
} // namespace qvl::server::e2e

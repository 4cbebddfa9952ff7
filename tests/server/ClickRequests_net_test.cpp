// Inventory, click and key requests: what reaches the
// scripts, byte for byte as a client sends them.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BotRequests.h"
#include "core/ProtocolIds.h"
#include "server/HandlerTestSupport.h"
#include "vehicles/Vehicle.h"

namespace qvl::server::test {
namespace {

// Every firing of the four events as a line: the event, the number of values, the player's id,
// then the other values as Lua prints them (so 2 is an integer and 2.0 a float).
char const* const recorder = R"(
fired = {}
local function record(name)
  return function(...)
    local values = table.pack(...)
    local line = {name, values.n, type(values[1]) == 'table' and values[1].id or '?'}
    for i = 2, values.n do line[#line + 1] = tostring(values[i]) end
    fired[#fired + 1] = table.concat(line, ' ')
    return ...
  end
end
for _, name in ipairs({'ClientClick', 'ClientClickRelease', 'ClientDropItem', 'ClientKey'}) do
  _G['on' .. name] = record(name)
  registerEventListener(name, 'on' .. name)
end
)";

class ClickRequests : public HandlerFixture {
protected:
    void SetUp() override {
        HandlerFixture::SetUp();
        run(recorder);
        ann = join("Ann");
        drain();
    }
    std::vector<std::string> fired() {
        lua_getglobal(L(), "fired");
        std::vector<std::string> lines;
        for (lua_Integer i = 1; lua_geti(L(), -1, i) == LUA_TSTRING; i++) {
            lines.push_back(lua_tostring(L(), -1));
            lua_pop(L(), 1);
        }
        lua_settop(L(), 0);
        return lines;
    }
    void forget() { run("fired = {}"); }
    // Sends the requests, then a key command as a marker, and returns what fired before the
    // marker's line (requests on one channel are taken in order).
    std::vector<std::string> firedBy(size_t player, std::vector<std::string> const& requests) {
        forget();
        for (auto const& bytes : requests)
            send(player, bytes);
        send(ann, bot::keyCommandRequest(2));
        std::string const marker = "ClientKey 2 " + std::to_string(record(ann)->netId) + " firemode";
        for (int pass = 0; pass < 5000; pass++) {
            auto lines = fired();
            if (!lines.empty() && lines.back() == marker) {
                lines.pop_back();
                return lines;
            }
            tick();
            std::this_thread::sleep_for(1ms);
        }
        ADD_FAILURE() << "the marker never came";
        return {};
    }
    std::string id() { return std::to_string(record(ann)->netId); }

    size_t ann = 0;
};

TEST_F(ClickRequests, ClicksDropsAndKeysReachTheScriptsAsEvents) {
    std::string const click = bot::clickRequest({1, 2.5f, -3}, {0, 0, -1}, 1, std::nullopt);
    ASSERT_EQ(click.size(), 26u);
    std::string const values = " 1.0 2.5 -3.0 0.0 0.0 -1.0 1.0";
    struct Case {
        std::string request;
        std::string fires; // empty: nothing
    };
    std::vector<Case> const cases = {
        {click, "ClientClick 8 " + id() + values},
        {click.substr(0, 25), ""},
        {bot::clickRequest({1, 2.5f, -3}, {0, 0, -1}, 1, 0), "ClientClick 8 " + id() + values},
        {bot::clickRequest({1, 2.5f, -3}, {0, 0, -1}, 1, 1), "ClientClickRelease 8 " + id() + values},
        {bot::clickRequest({1, 2.5f, -3}, {0, 0, -1}, 1, 1 | 2), "ClientClickRelease 8 " + id() + values},
        {bot::clickRequest({1, 2.5f, -3}, {0, 0, -1}, 1, 2), "ClientClick 8 " + id() + values},
        {bot::clickRequest({1, 2.5f, -3}, {0, 0, -1}, 1, 4 | 0xf8), "ClientClick 8 " + id() + values},
        {bot::clickRequest({0, 0, 0}, {0, 0, 0}, 3, 2), "ClientClick 8 " + id() + " 0.0 0.0 0.0 0.0 0.0 0.0 3.0"},
        {bot::dropItemRequest(2), "ClientDropItem 2 " + id() + " 2"},
        {bot::dropItemRequest(0), "ClientDropItem 2 " + id() + " 0"},
        {bot::dropItemRequest(5), ""},
        {std::string(1, char(wireId(RequestId::dropItemRequest))), ""},
        {bot::keyCommandRequest(1), "ClientKey 2 " + id() + " reload"},
        {bot::keyCommandRequest(2), "ClientKey 2 " + id() + " firemode"},
        {bot::keyCommandRequest(3), ""},
        {bot::keyCommandRequest(0), ""},
        {std::string(1, char(wireId(RequestId::keyCommand))), ""},
        {bot::inventorySelectRequest(4, true), ""},
    };
    for (Case const& c : cases) {
        auto lines = firedBy(ann, {c.request});
        EXPECT_EQ(lines, c.fires.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.fires})
            << bot::toHex(c.request);
    }
}

TEST_F(ClickRequests, InventorySelectionKeepsTheLastValidChoice) {
    ClientData& data = *ClientData::of(record(ann)->clientData);
    struct Case {
        std::string request;
        int slot;
        bool out;
    };
    for (Case const& c :
         {Case{bot::inventorySelectRequest(4, true), 4, true}, Case{bot::inventorySelectRequest(5, false), 4, true},
          Case{bot::inventorySelectRequest(255, false), 4, true},
          Case{bot::inventorySelectRequest(1, false).substr(0, 2), 4, true},
          Case{bot::inventorySelectRequest(0, false), 0, false},
          Case{std::string{char(wireId(RequestId::inventorySelect)), char(0xff), char(3)}, 3, true}}) {
        firedBy(ann, {c.request});
        EXPECT_EQ(data.selectedSlot, c.slot) << bot::toHex(c.request);
        EXPECT_EQ(data.holdingSelected, c.out) << bot::toHex(c.request);
    }
}

// A connection that was never accepted has no player for the scripts: its clicks, drops and
// keys fire nothing.
TEST_F(ClickRequests, AnUnacceptedConnectionFiresNothing) {
    size_t stranger = connect();
    ASSERT_EQ(record(stranger)->clientData, nullptr);
    forget();
    for (auto const& bytes :
         {bot::clickRequest({1, 2, 3}, {0, 1, 0}, 0, std::nullopt), bot::clickRequest({1, 2, 3}, {0, 1, 0}, 0, 1),
          bot::dropItemRequest(1), bot::keyCommandRequest(1)})
        send(stranger, bytes);
    settle(300ms);
    EXPECT_EQ(fired(), std::vector<std::string>{});
    // The same requests from the accepted player all fire.
    EXPECT_EQ(firedBy(ann, {bot::clickRequest({1, 2, 3}, {0, 1, 0}, 0, std::nullopt),
                            bot::clickRequest({1, 2, 3}, {0, 1, 0}, 0, 1), bot::dropItemRequest(1),
                            bot::keyCommandRequest(1)})
                  .size(),
              4u);
}

// A use-vehicle click by a seated player takes it out of its vehicle and fires no click event,
// but only when its ray is usable: floats that are not finite, or a direction too short, skip
// the vehicle action and the click still reaches the scripts.
TEST_F(ClickRequests, UnusableRaysSkipOnlyTheVehicleAction) {
    ClientData& data = *ClientData::of(record(ann)->clientData);
    auto vehicle = std::make_shared<vehicles::Vehicle>();
    float const nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
    for (auto const& request :
         {bot::clickRequest({nan, 0, 0}, {0, 0, -1}, 0, 2), bot::clickRequest({0, 0, 0}, {0, inf, -1}, 0, 2),
          bot::clickRequest({0, 0, 0}, {0, 0.00005f, 0}, 0, 2)}) {
        data.vehicle = vehicle;
        EXPECT_EQ(firedBy(ann, {request}).size(), 1u) << bot::toHex(request);
        EXPECT_FALSE(data.vehicle.expired()) << bot::toHex(request);
    }
    EXPECT_EQ(firedBy(ann, {bot::clickRequest({0, 0, 0}, {0, 0, -1}, 0, 2)}), std::vector<std::string>{});
    EXPECT_TRUE(data.vehicle.expired());
}

} // namespace
} // namespace qvl::server::test

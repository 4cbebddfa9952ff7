// The wrench dialog (packet 30) and print menu (packet 42) that scripts open for a brick, as a
// player receives them.
#include <gtest/gtest.h>

#include "bricks/BrickAttachments.h"
#include "bricks/BrickHolder.h"
#include "bricks/BrickTestTypes.h"
#include "core/Logger.h"
#include "core/ProtocolIds.h"
#include "lua/ClientLua.h"
#include "server/ClientData.h"
#include "server/HandlerTestSupport.h"
#include "support/Messages.h"

namespace qvl::server::test {
namespace {

using namespace std::chrono_literals;

// Each test starts with one joined client, held as `ann` here and as the global `c` in Lua. SetUp
// drains what the join sent and empties the log last, so the packets and log lines a test reads
// come from its own script calls.
class BrickDialogs : public HandlerFixture {
protected:
    void SetUp() override {
        HandlerFixture::SetUp();
        ann = join("Ann");
        lua::pushClientLua(L(), record(ann));
        lua_setglobal(L(), "c");
        drain();
        log.clear();
    }
    // The brick the holder hands back is the one given to Lua and returned, so tests take the
    // expected id from it and not from the template `made`.
    bricks::Brick* plant(char const* global, bricks::Brick const& made) {
        bricks::Brick* brick = bricks->add(made);
        lua::pushObject(L(), *bricks, brick);
        lua_setglobal(L(), global);
        return brick;
    }
    ClientData& annData() { return *ClientData::of(record(ann)->clientData); }
    // Appending char by char keeps zero bytes, which a string literal would end at.
    static std::string bytes(std::initializer_list<int> values) {
        std::string out;
        for (int value : values)
            out += static_cast<char>(value);
        return out;
    }
    // Lowest byte first: 300 becomes 44, 1, 0, 0. The top byte needs no mask, since an unsigned
    // shift by 24 leaves at most 255.
    static std::string u32(uint32_t value) {
        return bytes({int(value & 0xff), int(value >> 8 & 0xff), int(value >> 16 & 0xff), int(value >> 24)});
    }

    size_t ann = 0;
};

TEST_F(BrickDialogs, WrenchDialogOfABasicBrickAndTheLastBrickOpenedWins) {
    bricks::Brick* a = plant("a", qvl::test::makeBrick(0, 0, 0));
    bricks::Brick* b = plant("b", qvl::test::makeBrick(4, 0, 0));
    run("c:openWrenchDialog(a)");
    auto packet = receive(ann, wireId(ServerPacketId::openWrenchDialog));
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->channel, 2u);
    // After the id: colliding 1, name length 0, two zero bytes, light id -1 as four 255s, and a
    // count of 0 spawn names. The vehicle spawn test below fills the same fields with other
    // values.
    EXPECT_EQ(packet->bytes, qvl::test::message(ServerPacketId::openWrenchDialog) + u32(a->id) +
                                 bytes({1, 0, 0, 0, 255, 255, 255, 255, 0}));
    // The stored id is signed because -1 stands for no brick, hence the cast.
    EXPECT_EQ(annData().wrenchedBrickId, static_cast<int32_t>(a->id));

    run("c:openWrenchDialog(b)");
    ASSERT_TRUE(receive(ann, wireId(ServerPacketId::openWrenchDialog)));
    EXPECT_EQ(annData().wrenchedBrickId, static_cast<int32_t>(b->id));
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

// A name past 255 bytes is cut; the record's light id and the first 255 spawn names of a vehicle
// spawn brick follow the attachments.
TEST_F(BrickDialogs, WrenchDialogCutsTheNameAndListsVehicleSpawns) {
    qvl::test::addSpecialType(pd.brickTypes, "spawn", 1, 1, 1).vehicleSpawn = true;
    // 300 names are more than the single count byte can tell, so the list has to stop at 255, with
    // car254 last.
    for (int index = 0; index < 300; index++)
        pd.vehicleSpawns.push_back({"car" + std::to_string(index), "makeCar"});
    bricks::Brick made = qvl::test::makeBrick(0, 0, 0);
    made.type = 1;
    made.colliding = false;
    made.name() = std::string(300, 'n');
    made.attachments() = std::make_shared<bricks::BrickAttachments>();
    bricks::Brick* spawn = plant("s", made);
    // The light id is written through this pointer, so the planted brick must have kept its
    // attachments.
    ASSERT_TRUE(spawn->attachments());
    spawn->attachments()->lightId = 12; // as a realised light sets it
    run("c:openWrenchDialog(s)");
    auto packet = receive(ann, wireId(ServerPacketId::openWrenchDialog));
    ASSERT_TRUE(packet);
    std::string expected = qvl::test::message(ServerPacketId::openWrenchDialog) + u32(spawn->id) + bytes({0, 255}) +
                           std::string(255, 'n') + bytes({0, 0}) + u32(12) + bytes({255});
    // A length byte precedes each name: 4 for car0, 6 for car254.
    for (int index = 0; index < 255; index++)
        expected += std::string(1, char(("car" + std::to_string(index)).size())) + "car" + std::to_string(index);
    EXPECT_EQ(packet->bytes, expected);
}

TEST_F(BrickDialogs, PrintMenuNamesThePrintOrNothing) {
    pd.printTypes.prints.push_back({"2x2f/arrow", "", "", false, -1});
    bricks::Brick printed = qvl::test::makeBrick(0, 0, 0);
    printed.print = 1;
    bricks::Brick* brick = plant("p", printed);
    run("c:openPrintMenu(p)");
    auto packet = receive(ann, wireId(ServerPacketId::openPrintMenu));
    ASSERT_TRUE(packet);
    // The 10 is the length of "2x2f/arrow".
    EXPECT_EQ(packet->bytes,
              qvl::test::message(ServerPacketId::openPrintMenu) + u32(brick->id) + bytes({10}) + "2x2f/arrow");
    EXPECT_EQ(annData().printMenuBrickId, static_cast<int32_t>(brick->id));

    brick->print = 2; // beyond the catalogue
    run("c:openPrintMenu(p)");
    packet = receive(ann, wireId(ServerPacketId::openPrintMenu));
    ASSERT_TRUE(packet);
    // An unknown print still opens the menu, with a name length of 0 and nothing after it.
    EXPECT_EQ(packet->bytes, qvl::test::message(ServerPacketId::openPrintMenu) + u32(brick->id) + bytes({0}));
}

// A target Lua cannot index raises Lua's own error in the script, after the method's log scope
// closed: the next line logged carries no scope of it. A message handler runs where the error is
// raised, before anything unwinds, so what it logs shows whether the scope was still open then.
TEST_F(BrickDialogs, WrenchDialogOfANumberRaisesInTheScriptAndLeavesNoScope) {
    lua_register(L(), "logLineNow", [](lua_State* state) -> int {
        lua_pushstring(state, Logger::format("raised", true, false).c_str());
        return 1;
    });
    // xpcall catches the error, so the chunk runs to its end and leaves its results in globals.
    // Returning `raised` unchanged keeps Lua's own text for the check on `message`.
    run("ok, message = xpcall(function() c:openWrenchDialog(5) end, function(raised) "
        "lineAtRaise = logLineNow() return raised end)");
    lua_getglobal(L(), "lineAtRaise");
    // lua_tostring gives null for nil, which a std::string cannot be built from; an empty string
    // lets the check below fail with its message instead. The copy is made before lua_settop drops
    // the value that owns the characters.
    std::string atRaise = lua_tostring(L(), -1) ? lua_tostring(L(), -1) : "";
    lua_settop(L(), 0);
    EXPECT_NE(atRaise.find("raised"), std::string::npos) << "the handler ran";
    EXPECT_EQ(atRaise.find("openWrenchDialog"), std::string::npos) << atRaise;
    lua_getglobal(L(), "ok");
    EXPECT_FALSE(lua_toboolean(L(), -1));
    lua_getglobal(L(), "message");
    std::string message = lua_tostring(L(), -1) ? lua_tostring(L(), -1) : "";
    lua_settop(L(), 0);
    EXPECT_NE(message.find("attempt to index a number value"), std::string::npos) << message;
    EXPECT_EQ(Logger::format("next", false, false).find("openWrenchDialog"), std::string::npos);
    EXPECT_EQ(annData().wrenchedBrickId, -1);
    // Nothing should arrive, so the wait is kept to 100 ms.
    EXPECT_FALSE(receive(ann, wireId(ServerPacketId::openWrenchDialog), 100ms));

    // The colon passes `c` itself as the first argument, so this call has one of the two the
    // message asks for. This way out must close the log scope too.
    run("c:openWrenchDialog()");
    EXPECT_EQ(log.errors().back(),
              "Expected 2 arguments client:openWrenchDialog(brick) or client:openWrenchDialog(vehicle)");
    EXPECT_EQ(Logger::format("next", false, false).find("openWrenchDialog"), std::string::npos);
}

} // namespace
} // namespace qvl::server::test

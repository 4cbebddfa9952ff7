// The brick globals and methods as scripts use them on an in-process server: snippets with the
// values and messages they give, including numbers that are not finite or do not fit.
#include <filesystem>

#include <gtest/gtest.h>

#include "SceneObjectSupport.h"
#include "bricks/BrickTypes.h"
#include "lua/BrickHolderLua.h"
#include "lua/HostedServer.h"

namespace qvl::lua::test {
namespace {

namespace fs = std::filesystem;

// lockBricks(flag): the store's lock, which only another subsystem's global sets.
int lockBricks(lua_State* state) {
    // lua_toboolean counts a missing argument and nil as false, so lockBricks() unlocks, while 0
    // or an empty string would lock. A lock left on makes addBrick refuse, which is why the reset
    // text below unlocks before it adds its brick.
    serverData(state)->bricks->locked = lua_toboolean(state, 1);
    return 0;
}

// stored(brick) -> r, g, b, a, material, print: the bytes the store holds, which scripts only
// see converted.
int stored(lua_State* state) {
    // Cuts extra arguments and pads a missing one with nil, so that the value popObject takes from
    // the top of the stack is the first argument whatever the caller passed.
    lua_settop(state, 1);
    bricks::Brick* brick = lua::popObject(state, *serverData(state)->bricks);
    // No brick gives no results at all, so a bad argument shows up as missing values and can't be
    // mistaken for six zero bytes.
    if (!brick)
        return 0;
    // The components go out as whole numbers from 0 to 255, where brick:getColor gives fractions:
    // the red of `b` is 255 here and 1.0000 there.
    for (int i = 0; i < 4; i++)
        lua_pushinteger(state, brick->color[i]);
    // Material has to stay the fifth result and print the sixth, since the snippets pick them out
    // with select(5, ...) and select(6, ...).
    lua_pushinteger(state, brick->material);
    lua_pushinteger(state, brick->print);
    return 6;
}

// Every snippet starts from one 2 x 3 x 2 red brick `b` at the origin, unlocked.
char const* const reset = "lockBricks(false) clearAllBricks() b = addBrick(0, 0, 0, 2, 3, 2, 1, 0, 0, 1)";
// Zero, 256, both infinities and 1e300 all have to give this one text, so a size must be checked
// before it is narrowed to a byte, where 256 would wrap to 0.
char const* const sizeMessage = "Brick width, height, and length must be between 1 and 255";
char const* const angleMessage = "Brick angleID must be between 0 and 3";

std::vector<Snippet> const globalSnippets = {
    // Sizes are truncated; outside 1 to 255 (not finite included) the message and no results.
    {"", "select('#', addBrick(5, 0, 0, 0, 1, 1, 1, 1, 1, 1)), getNumBricks()", "0,1", sizeMessage},
    {"", "select('#', addBrick(5, 0, 0, 256, 1, 1, 1, 1, 1, 1)), getNumBricks()", "0,1", sizeMessage},
    {"", "select('#', addBrick(5, 0, 0, 1, 1, math.huge, 1, 1, 1, 1))", "0", sizeMessage},
    {"", "select('#', addBrick(5, 0, 0, 1, 1, -math.huge, 1, 1, 1, 1))", "0", sizeMessage},
    {"", "select('#', addBrick(5, 0, 0, 1e300, 1, 1, 1, 1, 1, 1))", "0", sizeMessage},
    {"c = addBrick(5, 0, 0, 10.9, 1, 255.9, 1, 1, 1, 1)", "c:getDimensions()", "10,1,255"},
    // Positions are floored; one no 32-bit grid holds is refused with nil.
    {"c = addBrick(-0.5, 0, 0.2, 1, 1, 1, 1, 1, 1, 1)", "c:getPosition()", "-1,0,0"},
    {"", "addBrick(0/0, 0, 0, 1, 1, 1, 1, 1, 1, 1), addBrick(5, math.huge, 0, 1, 1, 1, 1, 1, 1, 1), getNumBricks()",
     "nil,nil,1"},
    {"", "addBrick(5, 0, 3e9, 1, 1, 1, 1, 1, 1, 1), getNumBricks()", "nil,1"},
    // Colours: component × 255 + 0.5, truncated and clamped; NaN is 0.
    {"c = addBrick(5, 0, 0, 1, 1, 1, 0.5, 1, 2, -1)", "stored(c)", "128,255,255,0,0,0"},
    {"c = addBrick(5, 0, 0, 1, 1, 1, 0/0, math.huge, -math.huge, 0.001)", "stored(c)", "0,255,0,0,0,0"},
    {"", "b:getColor()", "1.0000,0.0000,0.0000,1.0000"},
    // Angles.
    {"", "select('#', addBrick(5, 0, 0, 1, 1, 1, 1, 1, 1, 1, 4))", "0", angleMessage},
    {"c = addBrick(5, 0, 0, 1, 1, 2, 1, 1, 1, 1, 3.7)", "c:getAngleID(), b:getAngleID()", "3,0"},
    {"", "addBrick(5, 0, 0, 1, 1, 1)", "",
     "Expected 10 or 11 arguments addBrick(x, y, z, width, height, length, r, g, b, a[, angleID])"},
    // Special bricks.
    {"", "select('#', addSpecialBrick(5, 0, 0, 'no such type', 1, 1, 1, 1, 7))", "0",
     "No special brick type named no such type"},
    {"", "addSpecialBrick(5, 0, 0, {}, 1, 1, 1, 1)", "",
     "Expected 8 or 9 arguments addSpecialBrick(x, y, z, typeName, r, g, b, a[, angleID])"},
    // Locked store and refusals of the store.
    {"lockBricks(true)", "addBrick(5, 0, 0, 1, 1, 1, 1, 1, 1, 1), getNumBricks()", "nil,1",
     "Can't add a brick while bricks are locked, see setBricksLocked"},
    {"", "addBrick(1, 1, 1, 1, 1, 1, 1, 1, 1, 1), getNumBricks()", "nil,1"},
    // Indexes.
    {"", "select('#', getBrickIdx(getNumBricks()))", "0", "Brick index out of range"},
    {"", "select('#', getBrickIdx(-1))", "0", "Brick index out of range"},
    {"", "select('#', getBrickIdx(-math.huge))", "0", "Brick index out of range"},
    {"", "getBrickIdx(0.9) == b, getBrickIdx(-0.5) == b", "true,true"},
    {"", "getBrickIdx()", "", "Expected 1 argument getBrickIdx(index)"},
    {"b:setName('door') c = addBrick(5, 0, 0, 1, 1, 1, 1, 1, 1, 1) c:setName('door')",
     "getNumNamedBricks('door'), getNamedBrickIdx('door', 1.5) == c, getNumNamedBricks('window')", "2,true,0"},
    {"b:setName('door')", "select('#', getNamedBrickIdx('door', 1))", "0", "Named brick index out of range"},
    {"b:setName('door')", "select('#', getNamedBrickIdx('door', -1))", "0", "Named brick index out of range"},
    {"", "getNumNamedBricks(5)", "", "Expected 1 argument getNumNamedBricks(name)"},
    {"", "getNamedBrickIdx(5, 0)", "", "Expected 2 arguments getNamedBrickIdx(name, index)"},
    {"", "getBrickId(b.id) == b, getBrickId(b.id + 0.5) == b, getBrickId(b.id + 1)", "true,true,nil"},
    {"", "getBrickId(0/0), getBrickId(math.huge), getBrickId(-1), getBrickId(2^32)", "nil,nil,nil,nil"},
    {"", "getBrickAt(1.9, 2.9, 0.5) == b, getBrickAt(2, 0, 0), getBrickAt(-0.1, 0, 0)", "true,nil,nil"},
    {"", "getBrickAt(0/0, 0, 0), getBrickAt(0, -math.huge, 0), getBrickAt(0, 0, 1e10)", "nil,nil,nil"},
    {"", "getBrickAt(0, 0)", "", "Expected 3 arguments getBrickAt(x, y, z)"},
    {"clearAllBricks()", "getNumBricks()", "0"},
};

// The argument counts in the messages include the brick before the colon: b:setColor(1, 1, 1)
// passes 4 where 5 are expected. A refused call leaves the old value, as Chrome stays after
// 'steel'. Material names match in any case and are stored by their place in the listed names
// counted from 0, so Chrome is 4. The last row overwrites a field of the script's own brick table,
// after which its methods no longer accept it; the next reset puts a new brick in `b`.
std::vector<Snippet> const methodSnippets = {
    {"", "b:getTypeName(), b:getPrint(), b:isSpecial(), b:canPrint(), b:isVehicleSpawn()", ",,false,false,false"},
    {"", "b:getOwner(), b:getName(), b:isColliding(), b:getMaterial()", "-1,,true,None"},
    {"b:setMaterial('CHROME')", "b:getMaterial(), select(5, stored(b))", "Chrome,4,0"},
    {"b:setMaterial('Chrome') b:setMaterial('steel')", "b:getMaterial()", "Chrome",
     "No brick material named steel, the materials are None, Undulo, Bouncy, Pearl, Chrome, Blink, Hologram, Glow, "
     "Slippery, Foil, Rainbow"},
    {"b:setColor(0.5, 1, 2, -1)", "stored(b)", "128,255,255,0,0,0"},
    {"b:setColor(1, 1, 1)", "stored(b)", "255,0,0,255,0,0", "Expected 5 arguments brick:setColor(r, g, b, a)"},
    {"b:setColliding(false)", "b:isColliding()", "false"},
    {"b:setName('gate')", "b:getName(), getNumNamedBricks('gate')", "gate,1"},
    {"b:setName(5)", "b:getName()", "", "Expected 2 arguments brick:setName(name)"},
    {"b:setPrint('no/print')", "b:getPrint()", "",
     "No print named no/print, prints are named like \"2x2f/arrow\" after their folder in Assets/brick/prints"},
    {"b:setMaterial()", "", "", "Expected 2 arguments brick:setMaterial(materialName)"},
    {"b:setPrint()", "", "", "Expected 2 arguments brick:setPrint(printName)"},
    {"b:setColliding()", "", "", "Expected 2 arguments brick:setColliding(collides)"},
    {"b:remove(true, 1)", "getNumBricks()", "1", "Expected 1 or 2 arguments brick:remove([showEffect])"},
    {"", "select('#', b:getAngleID(1))", "0", "Expected 1 argument brick:getAngleID()"},
    {"", "getBrickIdx(0) == b, rawequal(getBrickIdx(0), b)", "true,true"},
    {"b.type = 5", "select('#', b:getPosition())", "0", "Expected a brick"},
};

class BrickScripts : public SceneObjects {
protected:
    // Call it once per test, after putting any add-on files in place. The two helpers are
    // registered after startWith because they go into the Lua state of the server it starts.
    void startBricks() {
        startWith("");
        lua_register(L(), "lockBricks", lockBricks);
        lua_register(L(), "stored", stored);
    }
};

TEST_F(BrickScripts, GlobalSnippetsGiveTheirValuesAndMessages) {
    startBricks();
    runSnippets(globalSnippets, reset);
}

TEST_F(BrickScripts, MethodSnippetsGiveTheirValuesAndMessages) {
    startBricks();
    runSnippets(methodSnippets, reset);
    // The removed brick's methods each tell that it was removed.
    run(reset);
    // The global `b` still holds the script's table after this, which is what lets the next call
    // reach a brick that is gone.
    run("b:remove()");
    // Drops the errors the snippets caused on purpose, so that the last error looked at below can
    // only come from getColor.
    log.clear();
    EXPECT_EQ(results("select('#', b:getColor())"), "0");
    ASSERT_FALSE(log.errors().empty());
    // rfind with position 0 only matches at the start, so this is a prefix test. The ID that
    // follows depends on how many bricks were made before and is left out.
    EXPECT_EQ(log.errors().back().rfind("Brick with ID ", 0), 0u) << log.dump();
}

TEST_F(BrickScripts, PrintsNameTheCatalogueAndOnlyPrintFacedTypesTakeThem) {
    if (qvl::test::testdataDir().empty())
        GTEST_SKIP() << "shared/testdata is not beside the repository";
    // Two special bricks made by other people: a print plate and a vehicle spawn plate.
    fs::path addOn = game / "Add-ons/Bricks_Test";
    // The brick files have to be in the add-on folder before startBricks, because the catalogue is
    // searched for them as soon as the server is up.
    fs::create_directories(addOn);
    for (char const* blb : {"2x2FPrint.blb", "vehicleSpawn.blb"})
        fs::copy_file(qvl::test::testdataDir() / "blb/BlocklandImporter" / blb, addOn / blb);
    startBricks();
    auto& data = loop->data();
    // A negative index means the type isn't in the catalogue. Stopping here keeps getSpecial below
    // from being asked for it.
    int printPlate = data.brickTypes.findSpecial("2x2FPrint");
    ASSERT_GE(printPlate, 0) << log.dump();
    ASSERT_GE(data.brickTypes.findSpecial("vehicleSpawn"), 0) << log.dump();
    ASSERT_FALSE(data.printTypes.prints.empty());
    // Takes whichever print the catalogue lists first, so the test doesn't depend on a certain
    // print being there.
    std::string print = data.printTypes.prints.front().name;

    run(reset);
    run("p = addSpecialBrick(10, 0, 10, '2x2fprint', 1, 1, 1, 1) s = addSpecialBrick(20, 0, 20, 'VEHICLESPAWN', 1, 1, "
        "1, 1, 1)");
    // The bricks were added as '2x2fprint' and 'VEHICLESPAWN', so the lookup ignores case, and
    // getTypeName has to answer with the catalogue's spelling, not the script's. Only `p` can take
    // a print: `b` is a plain brick and `s` is special without a print face.
    EXPECT_EQ(results("p:getTypeName(), p:isSpecial(), p:canPrint(), b:canPrint(), s:canPrint(), p:getDimensions()"),
              data.brickTypes.getSpecial(printPlate)->name + ",true,true,false,false,2,1,2");
    // The expected flag is read from the loaded type, so this checks that the script sees what the
    // catalogue holds, whichever it is. `s` was added without an angleID and still reports 1,
    // where the plain `b` has 0.
    EXPECT_EQ(results("s:isVehicleSpawn(), p:isVehicleSpawn(), b:isVehicleSpawn(), s:getAngleID()"),
              std::string(data.brickTypes.getSpecial(data.brickTypes.findSpecial("vehicleSpawn"))->vehicleSpawn
                              ? "true"
                              : "false") +
                  ",false,false,1");
    log.clear();
    run("p:setPrint('" + print + "')");
    // The first print of the catalogue is stored as 1, not 0, because 0 is the byte of a brick
    // without a print.
    EXPECT_EQ(results("p:getPrint(), select(6, stored(p))"), print + ",1");
    run("p:setPrint('')");
    EXPECT_EQ(results("p:getPrint(), select(6, stored(p))"), ",0");
    // The log was last cleared before the first setPrint, so this covers both putting the print on
    // and taking it off.
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

} // namespace
} // namespace qvl::lua::test

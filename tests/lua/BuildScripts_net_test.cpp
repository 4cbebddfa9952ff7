// Builds from scripts on an in-process server: saving, drawing and loading the bricks with the
// real binary format and real Blockland saves, the players seeing the changes, and the Blockland
// light and emitter names.
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "SceneObjectSupport.h"
#include "bricks/BrickAttachments.h"
#include "core/ProtocolIds.h"
#include "lua/BuildFunctions.h"
#include "lua/HostedServer.h"
#include "saves/BlocklandSaves.h"
#include "saves/BrickSaveList.h"
#include "saves/BrickSaves.h"
#include "server/BlocklandLookup.h"
#include "support/TestSupport.h"

namespace qvl::lua::test {
namespace {

namespace fs = std::filesystem;

// Saving, drawing and loading all refuse a bad name with this same text, so the rows for all three
// share it.
char const* const saveNameMessage = "Expected a save file name inside the Saves folder, with no folders in it";

int lockBricks(lua_State* state) {
    // Any value but nil and false locks. The store is set directly, which lets a row check how the
    // load functions behave while bricks are locked.
    serverData(state)->bricks->locked = lua_toboolean(state, 1);
    return 0;
}

// The order matters: addBrick is refused while the store is locked, so the unlocking comes first,
// and clearing makes room for the brick at the same place as in the row before.
char const* const reset = "lockBricks(false) clearAllBricks() b = addBrick(0, 5, 0, 2, 3, 2, 1, 0, 0, 1)";

// Bad names give false or nil with a message, while a wrong number or kind of arguments gives no
// results. Backslashes pass through C++ and then Lua: 'a\\\\b' here is one backslash in the name,
// and '\\0' is a zero byte, after which a C string would end and hide the "/../x". The offset 3e9
// is refused because a signed 32-bit coordinate ends at 2147483647. The key [1] is no string, so
// its message has an empty place where the field name would stand.
std::vector<Snippet> const snippets = {
    {"", "saveBuild('a/b')", "false", saveNameMessage},
    {"", "saveBuild('a\\\\b')", "false", saveNameMessage},
    {"", "saveBuild('a:b')", "false", saveNameMessage},
    {"", "saveBuild('a..b')", "false", saveNameMessage},
    {"", "saveBuild('.a')", "false", saveNameMessage},
    {"", "saveBuild('')", "false", saveNameMessage},
    {"", "saveBuild(string.rep('a', 129))", "false", saveNameMessage},
    {"", "saveBuild('a\\0/../x')", "false", saveNameMessage},
    {"", "saveBuild({})", "false", saveNameMessage},
    {"", "saveBuild()", "", "Expected 1 to 3 arguments saveBuild(fileName[, omitOwnership[, whenWritten]])"},
    {"", "saveBuild('t', true, {})", "",
     "Expected 1 to 3 arguments saveBuild(fileName[, omitOwnership[, whenWritten]])"},
    {"", "saveBuild('../t', true, 'done')", "false", saveNameMessage},
    {"", "saveBuildPicture('p', 1)", "", "Expected 1 argument saveBuildPicture(fileName)"},
    {"", "saveBuildPicture('../p')", "false", saveNameMessage},
    {"clearAllBricks()", "saveBuildPicture('p')", "false", "There are no bricks to draw"},
    {"", "select('#', loadQvlSave('t', 1, 2))", "0", "Expected 1 or 4 arguments loadQvlSave(fileName[, x, y, z])"},
    {"", "select('#', loadBlocklandSave('t', 1))", "0",
     "Expected 1 or 4 arguments loadBlocklandSave(fileName[, x, y, z])"},
    {"", "loadQvlSave('missing')", "nil", "Could not open Saves/missing"},
    {"", "loadQvlSave('a/b')", "nil", saveNameMessage},
    {"saveBuild('t') lockBricks(true)", "loadBlocklandSave('t'), loadQvlSave('t'), getNumBricks()", "nil,nil,1",
     "Can't load bricks while they're locked, see setBricksLocked"},
    // An offset that is not finite or leaves the 32-bit grid loads nothing.
    {"saveBuild('t')",
     "loadQvlSave('t', 0/0, 0, 0), loadQvlSave('t', 0, math.huge, 0), loadQvlSave('t', 0, 0, 3e9), "
     "getNumBricks()",
     "nil,nil,nil,1"},
    {"", "addBlocklandLight(string.rep('n', 256), {})", "", "A Blockland light type's name has to be 1-255 characters"},
    {"", "addBlocklandLight('', nil)", "", "A Blockland light type's name has to be 1-255 characters"},
    {"", "addBlocklandLight('x', 5)", "",
     "Expected addBlocklandLight(uiName, table) or addBlocklandLight(uiName, nil)"},
    {"", "addBlocklandLight('x', {direction = {0, 0, 0}})", "", "A light's direction can't be 0, 0, 0"},
    {"", "addBlocklandLight('x', {colour = {1, 0, 0}})", "", "Lights have no field named colour, see LuaAPI.md"},
    {"", "addBlocklandLight('x', {[1] = 2})", "", "Lights have no field named , see LuaAPI.md"},
    {"", "addBlocklandLight('x', {color = 'red'})", "", "Light field color has the wrong kind of value, see LuaAPI.md"},
    {"", "addBlocklandLight('x', {color = {1, 0/0, 0}})", "",
     "Light field color has the wrong kind of value, see LuaAPI.md"},
    {"", "addBlocklandLight('x', {shadows = 1})", "", "Light field shadows has the wrong kind of value, see LuaAPI.md"},
    {"", "addBlocklandEmitter('Fire', 'no emitter')", "", "There's no emitter type named no emitter"},
    {"", "addBlocklandEmitter(string.rep('n', 256), nil)", "", "A Blockland emitter's name has to be 1-255 characters"},
    {"", "addBlocklandEmitter('Fire', 5)", "",
     "Expected addBlocklandEmitter(uiName, emitterTypeName) or addBlocklandEmitter(uiName, nil)"},
};

// Adds to the shared fixture what build tests need: the lock helper, direct access to stored
// bricks, and real saves with the count to expect from them.
class BuildScripts : public SceneObjects {
protected:
    void startBuilds() {
        startWith("");
        lua_register(L(), "lockBricks", lockBricks);
    }
    // The store keeps ownership, so the pointer is good only until that brick is removed or the
    // store is cleared. An index past the end throws instead of reading beyond the list.
    bricks::Brick* brickIdx(size_t index) { return loop->data().bricks->getBricks().at(index).get(); }
    // A copy of a shared Blockland save in "Saves/"; false when the shared data is absent.
    bool copySave(std::string const& from, std::string const& to) {
        // Callers have to look at the result: false means nothing was copied, and a load after it
        // would fail for that reason alone.
        if (qvl::test::testdataDir().empty())
            return false;
        fs::create_directories(game / "Saves");
        // Without an overwrite option copy_file throws when the target exists, so each target name
        // can be used once per game folder.
        fs::copy_file(qvl::test::testdataDir() / "bls/BlocklandImporter" / from, game / "Saves" / to);
        return true;
    }
    // How many bricks the importer itself takes from the save with this server's catalogue.
    int importedByTheImporter(std::string const& path) {
        // A separate holder keeps the count apart from the server's store: nothing is added to the
        // running game, and the bricks go when the function returns. It shares the server's brick
        // types, so a type this server lacks is missing from both counts alike.
        bricks::BrickHolder holder(nullptr, &loop->data().brickTypes, nullptr);
        return saves::loadBlocklandBuild(holder, loop->data().brickTypes, &loop->data().printTypes, path, {}, 0, 0, 0);
    }
};

TEST_F(BuildScripts, SnippetsGiveTheirValuesAndMessages) {
    startBuilds();
    runSnippets(snippets, reset);
    // A message alone doesn't show that nothing was written, so the game folder is checked for
    // names that the refused rows contain.
    EXPECT_FALSE(fs::exists(game / "a"));
    EXPECT_FALSE(fs::exists(game / "x"));
}

// A save written on the save thread returns at once and calls its function back in a later tick
// with the name, whether it was written and the change count it holds; the bricks changed
// meanwhile are not in the file. A function that is missing or raises is logged with its name.
TEST_F(BuildScripts, ABackgroundSaveCallsItsFunctionBackOnceWritten) {
    startBuilds();
    // The bricks are 2 wide and stand at x 0, 4 and 8, so none overlaps and all three are added.
    // `broken` calls a nil value, which raises a Lua error when the callback runs.
    run("clearAllBricks() for i = 0, 2 do addBrick(i * 4, 5, 0, 2, 3, 2, 1, 1, 1, 1) end "
        "function done(name, written, changes) told = name .. ' ' .. tostring(written) .. ' ' .. changes end "
        "function broken() local missing = nil missing() end");
    // Read before saving, since the callback has to report the count the file holds and not the
    // count at the time it is called.
    std::string const changes = results("getBrickChanges()");
    // Lua evaluates the list from left to right, so the second `told` is read after saveBuild
    // returned. It is still nil, which shows that the callback doesn't run inside the call.
    EXPECT_EQ(results("told, saveBuild('bg', false, 'done'), told"), "nil,true,nil");
    // A fourth brick while the save may still be under way. The file must nevertheless hold 3, and
    // the reported count must be the one from before this line.
    run("addBrick(40, 5, 0, 2, 3, 2, 1, 1, 1, 1)");
    // The callback is called from a server tick, so the test has to keep ticking; merely waiting
    // for the file would never set `told`.
    EXPECT_TRUE(tickUntil([&] { return results("told") != "nil"; })) << log.dump();
    EXPECT_EQ(results("told"), "bg true " + changes);
    saves::QvlSaveInfo info;
    ASSERT_TRUE(saves::readQvlSaveInfo((game / "Saves/bg").string(), info));
    EXPECT_EQ(info.brickCount, 3u);
    EXPECT_TRUE(log.has("Saved 3 bricks to Saves/bg")) << log.dump();

    struct Case {
        char const* function;
        char const* logged;
    } const cases[] = {{"nothing", "saveBuild's whenWritten nothing is not a function"},
                       {"broken", "Error in saveBuild's whenWritten broken: "}};
    // Both cases save under the name already used, so they also write over an existing file.
    for (Case const& c : cases) {
        log.clear();
        // saveBuild answers true even for a name that is no function; the trouble is only logged
        // once the callback is due.
        EXPECT_EQ(results("saveBuild('bg', false, '" + std::string(c.function) + "')"), "true");
        EXPECT_TRUE(tickUntil([&] { return !log.errors().empty(); })) << c.function;
        // Only the start is compared, because the Lua error text follows the prefix in the
        // `broken` case.
        EXPECT_EQ(log.errors().front().rfind(c.logged, 0), 0u) << log.dump();
    }
}

// What a brick carries counts as a change when a save of it would differ: setting the light it
// has, or taking away one it does not have, counts nothing.
TEST_F(BuildScripts, TheChangeCountFollowsWhatABrickCarries) {
    startBuilds();
    run("clearAllBricks() b = addBrick(0, 5, 0, 2, 3, 2, 1, 1, 1, 1)");
    // The steps build on each other and can't be reordered: the third sets brightness 2 again and
    // counts nothing only because the second has just set it, and the last counts only because a
    // light is there to take away.
    struct Step {
        char const* code;
        bool counts;
    } const steps[] = {{"b:setLight(nil)", false},
                       {"b:setLight({brightness = 2})", true},
                       {"b:setLight({brightness = 2})", false},
                       {"b:setLight({brightness = 3})", true},
                       {"b:setLight(nil)", true}};
    for (Step const& step : steps) {
        std::string const before = results("getBrickChanges()");
        run(step.code);
        // Tests only whether the count moved, not by how much, so a change that adds more than one
        // still passes.
        EXPECT_EQ(results("getBrickChanges()") != before, step.counts) << step.code << log.dump();
    }
}

TEST_F(BuildScripts, ASavedBuildLoadsBackAtAFlooredOffsetAndEveryPlayerSeesIt) {
    startBuilds();
    // Both players join before anything is saved or loaded, so that the changes reach them as
    // packets of their own and not as part of what a joining player is sent.
    bot::Bot& first = joinBot("Ann");
    bot::Bot& second = joinBot("Bob");
    run("clearAllBricks() for i = 0, 2 do addBrick(i * 4, 5, 0, 2, 3, 2, 1, 1, 1, 1) end");
    EXPECT_EQ(results("saveBuild('t')"), "true");
    EXPECT_TRUE(fs::is_regular_file(game / "Saves/t"));

    // Passes over the packets received so far. Without it the addBricks of the three bricks built
    // above could be taken for those of the load.
    for (bot::Bot* bot : {&first, &second})
        bot->skipToEnd();
    run("clearAllBricks()");
    for (bot::Bot* bot : {&first, &second})
        EXPECT_TRUE(bot->waitFor(wireId(ServerPacketId::removeBricks))) << bot->dump();
    // The return value is the number of bricks loaded, and the store count confirms that they were
    // really added to the emptied store.
    EXPECT_EQ(results("loadQvlSave('t'), getNumBricks()"), "3,3");
    for (bot::Bot* bot : {&first, &second})
        EXPECT_TRUE(bot->waitFor(wireId(ServerPacketId::addBricks))) << bot->dump();

    run("clearAllBricks()");
    // Each offset is floored, not truncated: 10.7 gives 10 and -0.2 gives -1. The first brick,
    // saved at 0, 5, 0, therefore lands at 10, 4, 3, and the third, saved at x 8, at 18.
    // Truncation would leave y at 5.
    EXPECT_EQ(results("loadQvlSave('t', 10.7, -0.2, 3)"), "3");
    EXPECT_EQ(results("getBrickAt(10, 4, 3):getPosition()"), "10,4,3");
    EXPECT_EQ(results("getBrickAt(18, 4, 3):getPosition()"), "18,4,3");
}

TEST_F(BuildScripts, SavesCarryAnEmptyInfoBlockAndOwnersUnlessTheyAreLeftOut) {
    startBuilds();
    run("clearAllBricks() addBrick(0, 0, 0, 1, 1, 1, 1, 1, 1, 1)");
    // Set in the store directly, because a brick added by a script has the owner -1, which
    // couldn't be told from an owner that was left out.
    brickIdx(0)->owner = 7;
    ASSERT_EQ(results("getBrickIdx(0):getOwner()"), "7");
    EXPECT_EQ(results("saveBuild('owned'), saveBuild('anonymous', true)"), "true,true");
    for (auto [name, owner] : {std::pair{"owned", 7}, std::pair{"anonymous", -1}}) {
        std::string bytes = qvl::test::readFile(game / "Saves" / name);
        saves::QvlSaveInfo info;
        int bricks = 0;
        // Reads the bytes back through the real reader, whose callback runs once per brick. This
        // shows that the file is whole before its raw bytes are looked at below.
        auto result = saves::readQvlBricks(
            bytes, &loop->data().brickTypes, &loop->data().printTypes, [&](bricks::Brick&) { bricks++; }, &info);
        EXPECT_TRUE(result.complete) << name;
        EXPECT_EQ(bricks, 1) << name;
        EXPECT_EQ(info.name, "") << name;
        EXPECT_EQ(info.picture, "") << name;
        EXPECT_GT(info.time, 1700000000u) << name;
        // The one basic record's owner: after the version word, an empty info block (1 + 8 + 4
        // bytes), the brick count, no type names, the group count, colour, centre, size, angle
        // and material.
        size_t ownerAt = 4 + 13 + 4 + 4 + 4 + 4 + 12 + 4 + 2;
        // The sum is 51, so the owner takes bytes 51 to 54 and the file needs at least 55. The
        // offset holds only for a build of one plain brick: a special type would add a type name
        // in front, and the record itself would move.
        ASSERT_GE(bytes.size(), ownerAt + 4);
        int32_t stored = 0;
        // Byte 51 is no multiple of 4, so the number is copied out; reading it through an int32_t
        // pointer would be a misaligned access.
        std::memcpy(&stored, bytes.data() + ownerAt, 4);
        EXPECT_EQ(stored, owner) << name;
    }
}

TEST_F(BuildScripts, APictureIsWrittenWholeOrTheOldOneIsKept) {
    startBuilds();
    run(reset);
    log.clear();
    EXPECT_EQ(results("saveBuildPicture('p')"), "true");
    // Kept in memory to compare with the file after the failed drawing.
    std::string picture = qvl::test::readFile(game / "Saves/p");
    ASSERT_GT(picture.size(), 100u);
    // The two bytes that every JPEG file starts with.
    EXPECT_EQ(picture.substr(0, 2), "\xFF\xD8");
    EXPECT_TRUE(log.contains("Drew 1 bricks into Saves/p")) << log.dump();

    // A full disk (the file size limit holds for root too): false, the message, the old picture.
    run("addBrick(10, 0, 10, 4, 3, 4, 0, 0, 1, 1)");
    log.clear();
    {
        // The limit lasts only for this block, so the checks after it run without it. 64 bytes is
        // below the more than 100 the first picture was shown to have, so the write can't finish.
        // The blue brick added before it makes the new picture differ from the old, so an
        // overwritten file would be noticed.
        qvl::test::FileSizeLimit limit(64);
        EXPECT_EQ(results("saveBuildPicture('p')"), "false");
    }
    ASSERT_FALSE(log.errors().empty());
    EXPECT_EQ(log.errors().back(), "Could not write Saves/p");
    EXPECT_TRUE(qvl::test::readFile(game / "Saves/p") == picture) << "the old picture was not kept whole";
    // The failed attempt must not leave a partly written file beside the old picture either.
    EXPECT_EQ(qvl::test::folderEntries(game / "Saves"), std::vector<std::string>{"p"});
}

TEST_F(BuildScripts, RealBlocklandSavesLoadAsTheImporterReadsThem) {
    startBuilds();
    if (!copySave("House.bls", "House.bls") || !copySave("Facechild's House.bls", "Facechild's House.bls"))
        GTEST_SKIP() << "shared/testdata is not beside the repository";
    for (char const* name : {"House.bls", "Facechild's House.bls"}) {
        SCOPED_TRACE(name);
        // The count depends on which brick types this server knows, so it is worked out with the
        // importer instead of being written down here.
        int expected = importedByTheImporter("Saves/" + std::string(name));
        // Guards against agreement by accident: if the importer read nothing, 0 would equal 0
        // below.
        ASSERT_GT(expected, 100);
        // Bricks left from the save before could stand in the way of the next one's, as the store
        // refuses overlaps, and would spoil the total.
        run("clearAllBricks()");
        // The Lua string is in double quotes because one of the file names has an apostrophe in
        // it.
        EXPECT_EQ(results("loadBlocklandSave(\"" + std::string(name) + "\")"), std::to_string(expected));
        EXPECT_EQ(results("getNumBricks()"), std::to_string(expected));
    }
}

// Both real saves through the script global, with a light and an emitter registered for names
// they use: the importer's counts, the objects every player receives, and gone with their bricks.
TEST_F(BuildScripts, RegisteredBlocklandNamesMakeObjectsThePlayersSee) {
    if (!copyTextures())
        GTEST_SKIP() << "shared/testdata is not beside the repository";
    startBuilds();
    auto& data = loop->data();
    bot::Bot& watcher = joinBot("watcher");
    // The watcher's own copy of the world, filled from what the server sends, so it lags behind
    // the server's lists and has to be waited for.
    auto& seen = watcher.world().simulation();
    // The order is needed: an emitter type names its particle type, and addBlocklandEmitter
    // refuses an emitter type that doesn't exist yet.
    run("addParticleType('spark', {texture = 'textures/rgba_64x64.png'}) "
        "addEmitterType('sparks', {particles = 'spark'}) "
        "addBlocklandLight('Orange Light', {color = {0, 0, 1}}) addBlocklandEmitter('Fire A', 'sparks')");
    for (char const* name : {"House.bls", "Facechild's House.bls"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(copySave(name, name));
        int expected = importedByTheImporter("Saves/" + std::string(name));
        ASSERT_GT(expected, 100);
        run("clearAllBricks()");
        EXPECT_EQ(results("loadBlocklandSave(\"" + std::string(name) + "\")"), std::to_string(expected));
        // Each save has to yield exactly one light and one emitter, with the objects of the save
        // before gone after clearAllBricks.
        ASSERT_EQ(data.lights->objects.size(), 1u);
        ASSERT_EQ(data.emitters->objects.size(), 1u);
        EXPECT_EQ(data.lights->objects.front()->colour, glm::vec3(0, 0, 1));
        // The object holds an index into the emitter types, so the type is looked up to compare
        // names.
        EXPECT_EQ(data.emitterTypes.at(data.emitters->objects.front()->emitterType).name, "sparks");
        // Comparing IDs as well as counts matters on the second round, when the watcher may for a
        // moment still hold the single light and emitter of the first save.
        ASSERT_TRUE(bot::Bot::waitUntil([&] {
            return seen.lights->objects.size() == 1 && seen.emitters->objects.size() == 1 &&
                   seen.lights->objects.front()->getID() == data.lights->objects.front()->getID() &&
                   seen.emitters->objects.front()->getID() == data.emitters->objects.front()->getID();
        })) << watcher.dump();

        // Collected first and removed afterwards, because removing a brick changes the list that
        // the loop above it walks through.
        std::vector<bricks::Brick*> carriers;
        for (auto const& brick : data.bricks->getBricks())
            if (brick->attachments() && (brick->attachments()->hasLight || !brick->attachments()->emitterType.empty()))
                carriers.push_back(brick.get());
        ASSERT_FALSE(carriers.empty());
        for (bricks::Brick* brick : carriers)
            data.bricks->remove(brick, false);
        // On the server the objects go together with their bricks, so this is checked at once; the
        // watcher has to receive the removal first and is given time.
        EXPECT_TRUE(data.lights->objects.empty());
        EXPECT_TRUE(data.emitters->objects.empty());
        EXPECT_TRUE(bot::Bot::waitUntil([&] { return seen.lights->objects.empty() && seen.emitters->objects.empty(); }))
            << watcher.dump();
    }
}

// The bricks of the store whose record carries a light, and their light colours.
std::vector<glm::vec3> lightColors(bricks::BrickHolder const& store) {
    // Looks at the records the bricks carry, not at the light objects made from them. A brick
    // without attachments gives a null pointer, which is tested before hasLight.
    std::vector<glm::vec3> colors;
    for (auto const& brick : store.getBricks())
        if (brick->attachments() && brick->attachments()->hasLight)
            colors.push_back(brick->attachments()->color);
    return colors;
}

TEST_F(BuildScripts, RegisteredBlocklandLightsAndEmittersStandInForTheirNames) {
    if (!copyTextures())
        GTEST_SKIP() << "shared/testdata is not beside the repository";
    startBuilds();
    ASSERT_TRUE(copySave("House.bls", "House.bls"));
    auto& store = *loop->data().bricks;
    // Two emitter types compete for one name: 'flames' has 'Fire A' as its display name, while
    // 'sparks' has none and can only be found once it is registered for that name.
    run("addParticleType('spark', {texture = 'textures/rgba_64x64.png'}) "
        "addEmitterType('sparks', {particles = 'spark'}) addEmitterType('flames', {particles = 'spark', uiName = "
        "'Fire A'})");

    // A name in capitals with only a colour: lights of that name in any case, red, else default.
    log.clear();
    run("addBlocklandLight('ORANGE LIGHT', {color = {1, 0, 0}, brightness = 200000}) "
        "addBlocklandEmitter('FIRE a', 'sparks') clearAllBricks() loadBlocklandSave('House.bls')");
    auto colors = lightColors(store);
    // An assertion that stops the test, since colors[0] is read next.
    ASSERT_EQ(colors.size(), 1u) << log.dump();
    EXPECT_EQ(colors[0], glm::vec3(1, 0, 0));
    for (auto const& brick : store.getBricks())
        if (brick->attachments() && brick->attachments()->hasLight) {
            // Registered as 200000 and stored as 100000, so the brightness is capped. The
            // direction and flicker below weren't given and show the defaults.
            EXPECT_EQ(brick->attachments()->brightness, 100000.0f);
            EXPECT_EQ(brick->attachments()->direction, glm::vec3(0, -1, 0));
            EXPECT_EQ(brick->attachments()->flicker, 0.0f);
        }
    // The registration wins over the display name: 'flames' would match 'Fire A' too, but 'sparks'
    // was registered for it.
    EXPECT_EQ(server::findBlocklandEmitter(&loop->data(), "Fire A"), "sparks");
    size_t sparks = 0;
    // Adds 1 for each brick that carries the emitter. The && chain gives false for a brick without
    // attachments before its emitterType is read.
    for (auto const& brick : store.getBricks())
        sparks += brick->attachments() && brick->attachments()->emitterType == "sparks";
    EXPECT_EQ(sparks, 1u);

    // Forgotten in lower case; an unregistered name falls back to the display names.
    run("addBlocklandLight('orange light', nil) addBlocklandEmitter('fire a', nil) clearAllBricks() "
        "loadBlocklandSave('House.bls')");
    // With the registration gone the save's light name gives no light at all, unlike the emitter
    // name, which still finds 'flames'.
    EXPECT_TRUE(lightColors(store).empty());
    EXPECT_EQ(server::findBlocklandEmitter(&loop->data(), "Fire A"), "flames");

    // A registered name whose type went stands for no emitter, not for the display-name match.
    run("addBlocklandEmitter('Fire A', 'sparks')");
    auto& types = loop->data().emitterTypes;
    // Takes the type out of the list directly and leaves the registration for 'Fire A' behind,
    // pointing to a name that no longer exists.
    types.erase(std::remove_if(types.begin(), types.end(), [](auto const& type) { return type.name == "sparks"; }),
                types.end());
    // 'flames' is still there with the matching display name, so an answer of "flames" would mean
    // that the dead registration had been passed over.
    EXPECT_EQ(server::findBlocklandEmitter(&loop->data(), "fire a"), "");
}

} // namespace
} // namespace qvl::lua::test

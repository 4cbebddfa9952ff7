// Particle types, emitter types and emitters as scripts use them, with real PNG images as
// textures: snippets with the values and messages they give, packet 26 as the players get it,
// and the tick removing emitters that outlived their type or lost what carried them.
#include <algorithm>

#include <gtest/gtest.h>

#include "SceneObjectSupport.h"
#include "core/ProtocolIds.h"
#include "lua/EmitterLua.h"
#include "lua/HostedServer.h"
#include "lua/ParticleEmitterTypes.h"
#include "server/EmitterTypes.h"
#include "simulation/Emitter.h"
#include "simulation/SimClock.h"

namespace qvl::lua::test {
namespace {

// Checks particle types, emitter types and emitters from the script call down to the bytes a
// player receives. Tables of snippets pair a script with an expression, its expected text and,
// where one is due, a log message; they run against a server whose lists are emptied between
// snippets. Other tests compare whole packets with hand-written hex, feed a type's table back into
// its own definition, and step a clock held by the test to see when emitters vanish. Texture files
// must be copied before the server starts, because a definition whose texture is missing is
// refused.
char const* const emitterScriptsStartScript = R"(
figure = newDynamicType("figure", "Assets/figure/figure.txt", 1, 1, 1)
)";

// The types every snippet starts from.
char const* const baseTypes = "addParticleType('spark', {texture = 'textures/rgba_64x64.png'}) "
                              "addParticleType('smoke', {texture = 'textures/palette_trns_32x32.png'}) "
                              "addEmitterType('sparks', {particles = 'spark'}) "
                              "addEmitterType('short', {particles = {'spark', 'smoke'}, lifetimeMS = 1000})";

// The aim of an emitter, which no script can read: dynamic id and range.
int aimOf(lua_State* state) {
    // The -2 marks an emitter that could not be found, which keeps it apart from the -1 that an
    // emitter without an aim reports.
    auto emitter = lua::popObject(state, *serverData(state)->emitters);
    lua_pushinteger(state, emitter ? emitter->aimDynamicId : -2);
    lua_pushnumber(state, emitter ? emitter->aimRange : -2);
    return 2;
}

// How many particle and emitter types the server holds.
int typeCounts(lua_State* state) {
    // The base types make two of each, so a snippet expecting "2,2" states that a refused
    // definition added nothing to either list.
    lua_pushinteger(state, static_cast<lua_Integer>(serverData(state)->particleTypes.size()));
    lua_pushinteger(state, static_cast<lua_Integer>(serverData(state)->emitterTypes.size()));
    return 2;
}

// Particle and emitter type definitions, each from the base types.
std::vector<Snippet> const typeSnippets = {
    {"addParticleType('p', {texture = 'textures/rgba_64x64.png', lifetimeMS = 0, lifetimeVarianceMS = 50})",
     "getParticleTable('p').lifetimeMS, getParticleTable('p').lifetimeVarianceMS", "1.0000,0.0000"},
    {"addParticleType('p', {texture = 'textures/rgba_64x64.png', lifetimeVarianceMS = 5000})",
     "getParticleTable('p').lifetimeVarianceMS", "999.0000"},
    {"addParticleType('p', {texture = 'textures/rgba_64x64.png', time0 = 0.5, time1 = 0.1})",
     "getParticleTable('p').time0, getParticleTable('p').time1", "0.5000,0.5000"},
    {"addParticleType('p', {texture = 'textures/rgba_64x64.png', drag = 2, color0 = '1 0.5 0 1'})",
     "table.unpack(getParticleTable('p').drag)", "2.0000,2.0000,2.0000"},
    {"addParticleType('p', {texture = 'textures/rgba_64x64.png', color0 = '1 0.5 0 1', size3 = 999})",
     "getParticleTable('p').color0[2], getParticleTable('p').size3", "0.5000,256.0000"},
    {"addParticleType('p', {texture = 'textures/rgba_64x64.png', gravity = 2})", "typeCounts()", "2,2",
     "addParticleType p: gravity has a value of the wrong kind, see LuaAPI.md"},
    {"addParticleType('p', {texture = 'textures/rgba_64x64.png', color1 = {1, 1, 1}})", "typeCounts()", "2,2",
     "addParticleType p: color1 has a value of the wrong kind, see LuaAPI.md"},
    {"addParticleType('p', {texture = 'textures/rgba_64x64.png', size0 = '2'})", "typeCounts()", "2,2",
     "addParticleType p: size0 has a value of the wrong kind, see LuaAPI.md"},
    {"addParticleType('p', {texture = 'textures/rgba_64x64.png', color4 = '1 1 1 1'})", "typeCounts()", "2,2",
     "addParticleType p: there's no particle type field named color4"},
    {"addParticleType('p', {texture = 'textures/rgba_64x64.png', useInvAlpha = 1})", "typeCounts()", "2,2",
     "addParticleType p: useInvAlpha has a value of the wrong kind, see LuaAPI.md"},
    {"addParticleType('p', {texture = 'textures/rgba_64x64.png', [1] = 5, lit = true})", "getParticleTable('p').lit",
     "true", "addParticleType p: ignoring a field that isn't named"},
    {"addParticleType(string.rep('n', 255), {texture = 'textures/rgba_64x64.png'})",
     "getParticleTable(string.rep('n', 255)).size0", "1.0000"},
    {"addParticleType(string.rep('n', 256), {texture = 'textures/rgba_64x64.png'})", "typeCounts()", "2,2",
     "Particle type names have to be 1-255 characters"},
    {"addParticleType('', {texture = 'textures/rgba_64x64.png'})", "typeCounts()", "2,2",
     "Particle type names have to be 1-255 characters"},
    {"addParticleType('p', {size0 = 2})", "typeCounts()", "2,2",
     "addParticleType p: needs a texture path of 1-255 characters"},
    {"addParticleType('p', {texture = 'textures/none.png'})", "typeCounts()", "2,2",
     "addParticleType p: texture textures/none.png doesn't exist"},
    {"addParticleType('p', {texture = '../outside.png'})", "typeCounts()", "2,2",
     "addParticleType p: texture ../outside.png has to be inside the game's folder"},
    {"addParticleType(5, {})", "typeCounts()", "2,2", "Expected addParticleType(name, table)"},
    // A redefinition starts from the defaults; a failed one leaves the old type as it was.
    {"addParticleType('spark', {texture = 'textures/rgba_64x64.png', size0 = 3}) "
     "addParticleType('spark', {texture = 'textures/rgba_64x64.png'})",
     "getParticleTable('spark').size0", "1.0000"},
    {"addParticleType('spark', {texture = 'textures/rgba_64x64.png', size0 = 3}) "
     "addParticleType('spark', {texture = 'textures/rgba_64x64.png', size0 = 'x'})",
     "getParticleTable('spark').size0", "3.0000",
     "addParticleType spark: size0 has a value of the wrong kind, see LuaAPI.md"},
    // Emitter types.
    {"addEmitterType('e', {particles = 'spark', thetaMax = 10, thetaMin = 30, phiVariance = 720, lifetimeMS = -5})",
     "getEmitterTable('e').thetaMin, getEmitterTable('e').thetaMax, getEmitterTable('e').phiVariance, "
     "getEmitterTable('e').lifetimeMS",
     "30.0000,30.0000,360.0000,0.0000"},
    {"addEmitterType('e', {particles = string.rep('spark ', 17)})", "typeCounts()", "2,2",
     "addEmitterType e: needs 1-16 particle types in particles"},
    {"addEmitterType('e', {particles = ''})", "typeCounts()", "2,2",
     "addEmitterType e: needs 1-16 particle types in particles"},
    {"addEmitterType('e', {particles = 'spark fire'})", "typeCounts()", "2,2",
     "addEmitterType e: there's no particle type named fire"},
    {"addEmitterType('e', {particles = {'spark', 5}})", "typeCounts()", "2,2",
     "addEmitterType e: particles has a value of the wrong kind, see LuaAPI.md"},
    {"addEmitterType('e', {particles = 'spark spark smoke', uiName = 'Fire Works', useEmitterColors = true})",
     "getEmitterTable('e').particles, getEmitterTable('e').uiName, getEmitterTable('e').useEmitterColors",
     "spark spark smoke,Fire Works,true"},
    {"addEmitterType('spark', {particles = 'spark'})", "getEmitterTable('spark').particles", "spark"},
    {"addEmitterType('e', {particles = 'spark', uiName = string.rep('u', 256)})", "typeCounts()", "2,2",
     "Emitter type names have to be 1-255 characters, uiName up to 255"},
    {"addEmitterType('e', {particles = 'spark', speed = 3})", "typeCounts()", "2,2",
     "addEmitterType e: there's no emitter type field named speed"},
    {"", "getEmitterTable(5)", "", "Expected getEmitterTable(name)"},
};

TEST_F(SceneObjects, TypeSnippetsGiveTheirValuesAndMessages) {
    // Without the shared test images the test is skipped rather than failed, since every
    // definition in it needs a real texture file.
    if (!copyTextures())
        GTEST_SKIP() << "shared/testdata is not beside the repository";
    startWith(emitterScriptsStartScript);
    lua_register(L(), "typeCounts", typeCounts);
    auto& data = loop->data();
    // Values out of range are moved to the nearest allowed one, while values of the wrong kind
    // refuse the whole definition. A lifetime of 0 becomes 1, and the variance stays below the
    // lifetime: 50 becomes 0 there, and 5000 becomes 999 with the default lifetime of 1000.
    // Likewise a time1 of 0.1 after a time0 of 0.5 is raised to 0.5.
    runSnippets(typeSnippets, baseTypes, [&] {
        // Both lists are emptied so that a type left by one snippet can't raise the next one's
        // counts or be taken for a redefinition.
        data.particleTypes.clear();
        data.emitterTypes.clear();
    });

    // Every bad key of one definition is told, in whatever order the table holds them.
    log.clear();
    run("addParticleType('p', {texture = 'textures/rgba_64x64.png', size0 = 'x', gravity = 1, glow = 2})");
    // Lua gives no fixed order for walking a table's named keys, so the messages are sorted before
    // they are compared.
    auto errors = log.errors();
    std::sort(errors.begin(), errors.end());
    EXPECT_EQ(errors,
              (std::vector<std::string>{"addParticleType p: gravity has a value of the wrong kind, see LuaAPI.md",
                                        "addParticleType p: size0 has a value of the wrong kind, see LuaAPI.md",
                                        "addParticleType p: there's no particle type field named glow"}));
    // These two are the base types left by the last snippet; the definition with three bad keys
    // must not have added a third.
    EXPECT_EQ(data.particleTypes.size(), 2u);
}

// The server's own effects come by type name: nothing (and no log line) until a script defined
// the type; the import of saves finds a type by its display name in any case, the latest first.
TEST_F(SceneObjects, ServerCodeFindsEmitterTypesByName) {
    if (!copyTextures())
        GTEST_SKIP() << "shared/testdata is not beside the repository";
    startWith(emitterScriptsStartScript);
    run(baseTypes);
    log.clear();
    // A missing type is an ordinary case for server code: the call returns null and logs nothing,
    // unlike addEmitter from a script, which reports the unknown name.
    EXPECT_EQ(server::spawnEmitterAt(&loop->data(), "playerJetEmitter", {1, 2, 3}), nullptr);
    EXPECT_TRUE(log.lines.empty()) << log.dump();
    // The two display names differ only in case, so a lookup that ignores case matches both and
    // has to choose the later type, jet2.
    run("addEmitterType('playerJetEmitter', {particles = 'smoke', uiName = 'Jet'}) "
        "addEmitterType('jet2', {particles = 'spark', uiName = 'JET'})");
    auto jet = server::spawnEmitterAt(&loop->data(), "playerJetEmitter", {1, 2, 3});
    ASSERT_NE(jet, nullptr);
    EXPECT_EQ(jet->getPosition(), glm::vec3(1, 2, 3));
    EXPECT_EQ(server::getEmitterTypeName(&loop->data(), *jet), "playerJetEmitter");
    // An emitter made by server code lands in the same list that scripts read. The count is 1
    // because the earlier spawn without a type created nothing.
    EXPECT_EQ(results("getNumEmitters(), getEmitterIdx(0):getTypeName()"), "1,playerJetEmitter");
    EXPECT_EQ(server::findEmitterTypeByUiName(&loop->data(), "jet"), "jet2");
    // Smoke matches a particle type's name but no emitter type's display name, so the result is
    // empty.
    EXPECT_EQ(server::findEmitterTypeByUiName(&loop->data(), "Smoke"), "");
    EXPECT_TRUE(server::emitterTypeExists(&loop->data(), "sparks"));
    // Lookup by type name does respect case, unlike lookup by display name.
    EXPECT_FALSE(server::emitterTypeExists(&loop->data(), "Sparks"));
}

// Each starts from the base types, the emitter `e` of "sparks" at (1, 2, 3), the figure `d` at
// (0, 10, 0), and the bricks `brick0` and `brick1` at (10, 0, 20) (2 wide, 3 high, 4 long)
// turned by 0 and 1 quarter.
std::vector<Snippet> const emitterSnippets = {
    {"", "getNumEmitters(), e:getTypeName(), e:getScale(), e:getColor()",
     "1,sparks,1.0000,1.0000,1.0000,1.0000,1.0000"},
    {"", "e:getPosition()", "1.0000,2.0000,3.0000"},
    {"", "addEmitter('sparks'):getPosition()", "0.0000,0.0000,0.0000"},
    {"", "addEmitter('sparks', '1', '2', '3'):getPosition()", "1.0000,2.0000,3.0000"},
    {"addEmitter('sparks', 1, 2)", "getNumEmitters()", "1", "Expected addEmitter(typeName[, x, y, z])"},
    {"addEmitter('sparks', {}, 1, 2)", "getNumEmitters()", "1",
     "Argument 1 isn't a number: addEmitter(typeName[, x, y, z])"},
    {"addEmitter('fire')", "getNumEmitters()", "1", "There's no emitter type named fire"},
    {"e:setPosition(1, 2, 'z')", "e:getPosition()", "1.0000,2.0000,3.0000",
     "Argument 3 isn't a number: emitter:setPosition(x, y, z)"},
    {"e:setPosition(4, 5, 6)", "e:getPosition()", "4.0000,5.0000,6.0000"},
    {"e:setColor(2, -1, 0.5)", "e:getColor()", "1.0000,0.0000,0.5020,1.0000"},
    {"e:setColor(0, 0, 0, 0.5)", "e:getColor()", "0.0000,0.0000,0.0000,0.5020"},
    {"e:setColor(1, 1)", "e:getColor()", "1.0000,1.0000,1.0000,1.0000", "Expected emitter:setColor(r, g, b[, a])"},
    {"", "e:getColor(1)", "", "Expected 1 arguments emitter:getColor()"},
    {"e:setScale(10)", "e:getScale()", "5.0000"},
    {"e:setScale(0)", "e:getScale()", "0.2000"},
    {"e:setScale()", "e:getScale()", "1.0000", "Expected emitter:setScale(size), from 0.2 to 5"},
    {"e:setType('short')", "e:getTypeName()", "short"},
    {"e:setType('fire')", "e:getTypeName()", "sparks", "There's no emitter type named fire"},
    {"e:setType(5)", "e:getTypeName()", "sparks", "Expected emitter:setType(typeName)"},
    {"e:aimWith(d, 5000)", "aimOf(e) == d.id, select(2, aimOf(e))", "true,1000.0000"},
    {"e:aimWith(d, -3)", "select(2, aimOf(e))", "0.0000"},
    {"e:aimWith(d, 5) e:aimWith(nil)", "aimOf(e)", "-1,0.0000"},
    {"e:aimWith(d)", "aimOf(e)", "-1,0.0000", "Expected emitter:aimWith(dynamic, range) or emitter:aimWith(nil)"},
    {"e:attachToDynamic(d, '')", "e:getPosition()", "0.0000,10.0000,0.0000"},
    {"e:attachToDynamic(d, 1, 2, 3)", "e:getPosition()", "1.0000,12.0000,3.0000"},
    {"e:attachToDynamic(d, 'Torso', 0, 1, 0)", "e:getPosition()", "0.0000,11.0000,0.0000"},
    {"e:attachToDynamic(d, 1, 2)", "e:getPosition()", "1.0000,2.0000,3.0000",
     "Expected emitter:attachToDynamic(dynamic[, meshName][, offsetX, offsetY, offsetZ])"},
    {"e:attachToDynamic(d, '1', '2', '3')", "e:getPosition()", "1.0000,2.0000,3.0000",
     "Expected emitter:attachToDynamic(dynamic[, meshName][, offsetX, offsetY, offsetZ])"},
    {"e:attachToDynamic(d, 'Neck')", "e:getPosition()", "1.0000,2.0000,3.0000",
     "The dynamic's model has no mesh named Neck"},
    {"e:attachToBrick(brick0)", "e:getPosition()", "11.0000,0.6000,22.0000"},
    {"e:attachToBrick(brick1)", "e:getPosition()", "12.0000,0.6000,21.0000"},
    {"e:attachToDynamic(d, 1, 2, 3) e:attachToBrick(nil) d:setPosition(50, 50, 50)", "e:getPosition()",
     "1.0000,12.0000,3.0000"},
    {"e:attachToBrick(d)", "e:getPosition()", "1.0000,2.0000,3.0000",
     "Invalid emitter or brick passed to emitter:attachToBrick(brick)"},
    {"e:attachToVehicle({id = 0, type = 7})", "e:getPosition()", "1.0000,2.0000,3.0000",
     "Invalid emitter or vehicle passed to emitter:attachToVehicle(vehicle[, offsetX, offsetY, offsetZ])"},
    {"e:attachToVehicle({id = 0, type = 7}, 1, 2)", "e:getPosition()", "1.0000,2.0000,3.0000",
     "Expected emitter:attachToVehicle(vehicle[, offsetX, offsetY, offsetZ])"},
    // Finding and removing.
    {"addEmitter('sparks') addEmitter('sparks')", "getEmitterIdx(-1)", "",
     "Invalid emitter index passed, size: 3, index: -1"},
    {"addEmitter('sparks') addEmitter('sparks')", "getEmitterIdx(3)", "",
     "Invalid emitter index passed, size: 3, index: 3"},
    {"f = addEmitter('sparks') e:remove()", "getEmitterIdx(0) == f, getNumEmitters()", "true,1"},
    {"id = e.id e:destroy()", "getEmitterId(id)", "", "Invalid emitter id passed, does it exist?"},
    {"e:destroy() e:remove()", "getNumEmitters()", "0", "Invalid emitter passed, was it removed already?"},
    {"", "getEmitterId(e.id) == e", "true"},
    {"", "getNumEmitters(1)", "", "Expected 0 arguments getNumEmitters()"},
    {"", "getEmitterId()", "", "Expected 1 argument getEmitterId(netId)"},
};

TEST_F(SceneObjects, EmitterSnippetsGiveTheirValuesAndMessages) {
    if (!copyTextures())
        GTEST_SKIP() << "shared/testdata is not beside the repository";
    startWith(emitterScriptsStartScript);
    lua_register(L(), "aimOf", aimOf);
    auto& data = loop->data();
    // The bricks are made once, outside the reset, and serve all the snippets. Attaching puts the
    // emitter at the brick's centre: 10 + 2/2 = 11 and 20 + 4/2 = 22 for brick0. A quarter turn
    // swaps width and length, so brick1 gives 12 and 21; the height is 0.6 for both.
    brickAt("brick0", 1, {10, 0, 20}, 2, 3, 4, 0);
    brickAt("brick1", 2, {10, 0, 20}, 2, 3, 4, 1);
    // Some expected numbers show how values are stored. A colour part of 0.5 reads back as 0.5020
    // because it is kept as a byte, 128/255. Scale is held between 0.2 and 5, and the aim range
    // between 0 and 1000. An offset of (1, 2, 3) on the figure at (0, 10, 0) gives (1, 12, 3), and
    // detaching leaves the emitter at that place even when the figure moves on.
    runSnippets(emitterSnippets,
                std::string(baseTypes) + " e = addEmitter('sparks', 1, 2, 3) d = createDynamic(figure, 0, 10, 0)", [&] {
                    data.particleTypes.clear();
                    data.emitterTypes.clear();
                    // Emitters and dynamics are dropped along with the types, so that each snippet
                    // starts with e as the only emitter and index 0 refers to it.
                    data.emitters->clear();
                    data.dynamics->clear();
                });
}

// Turns pairs of hex digits into raw bytes, so "1a" becomes the single byte 26. An odd last digit
// is dropped, and empty text gives an empty string. A pair that doesn't begin with a number makes
// std::stoi throw, which would stop the test program while the packet constants are being built.
std::string unhex(std::string const& text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// The reverse of unhex, in lower case. It lets a failed packet comparison print readable digits in
// place of raw bytes.
std::string hexOf(std::string const& text) {
    static char const digits[] = "0123456789abcdef";
    std::string out;
    // The bytes are taken as unsigned because a plain char may be negative from 0x80 up, and
    // shifting it would then index before the start of the digits.
    for (unsigned char byte : text) {
        // The high half comes first: 0xc8 gives 'c' from the shift and '8' from the mask.
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// The values are picked to show up in the packets below. Numbers there are little-endian 32-bit
// floats, so 0000003f is the 0.5 in color0 and 0000fa43 the lifetime of 500. The single drag of 2
// is written three times, the thetaMax of 10 is raised to thetaMin's 30, and 'spark smoke spark'
// becomes the indices 0, 1, 0, so repeats are kept. Texts carry their length in front: 17 in hex
// is 23, the length of the texture path.
char const* const joinTypes = R"(
addParticleType('spark', {texture = 'textures/rgba_64x64.png', color0 = {1, 0.5, 0, 1}, size1 = 2, drag = 2,
                          gravity = {0, -1, 0}, lifetimeMS = 500, useInvAlpha = true, lit = true})
addParticleType('smoke', {texture = 'textures/palette_trns_32x32.png'})
addEmitterType('sparks', {particles = 'spark smoke spark', uiName = 'Sparks', thetaMin = 30, thetaMax = 10,
                          lifetimeMS = 1000, useEmitterColors = true})
)";

// Packet 26 of `spark` above, from the record layout: head (26, kind 0, index 0), name,
// texture, four keys of colour, size and time, drag, gravity, inherited velocity, lifetime,
// its variance, spin, and the flags (inverse alpha 1 | lit 4).
std::string const sparkPacket = unhex("1a000000"
                                      "05"
                                      "737061726b"
                                      "17" +
                                      hexOf("textures/rgba_64x64.png") +
                                      "0000803f0000003f000000000000803f"
                                      "0000803f"
                                      "00000000"
                                      "0000803f0000803f0000803f0000803f"
                                      "00000040"
                                      "c3f5a83e"
                                      "0000803f0000803f0000803f0000803f"
                                      "0000803f"
                                      "c3f5283f"
                                      "0000803f0000803f0000803f0000803f"
                                      "0000803f"
                                      "0000803f"
                                      "000000400000004000000040"
                                      "00000000000080bf00000000"
                                      "00000000"
                                      "0000fa43"
                                      "00000000"
                                      "00000000"
                                      "05");

// Packet 26 of `sparks`: head (26, kind 1, index 0), name, uiName, three particle indices,
// then period 100, variance 0, velocity 2, its variance 1, offset 0, theta 30 and 30 (the
// maximum raised to the minimum), phi reference 0, phi variance 360, lifetime 1000.
std::string const sparksPacket = unhex("1a010000"
                                       "06"
                                       "737061726b73"
                                       "06"
                                       "537061726b73"
                                       "03"
                                       "0000"
                                       "0100"
                                       "0000"
                                       "0000c842"
                                       "00000000"
                                       "00000040"
                                       "0000803f"
                                       "00000000"
                                       "0000f041"
                                       "0000f041"
                                       "00000000"
                                       "0000b443"
                                       "00007a44");

// Reads the head shared by both kinds of type packet: the kind in byte 1, 0 for particles and 1
// for emitters, and the index in the two bytes after it. The size is tested first so that a
// shorter packet gives false before any of those bytes is read.
bool isType(bot::BotEvent const& event, int kind, int index) {
    return event.size() >= 4 && event.u8(1) == kind && event.u16(2) == index;
}

// A joining player gets every particle type, then every emitter type, after the prints and
// before the dynamic types; a type added later reaches it at once; a texture outside the
// game folder is refused and never sent.
TEST_F(SceneObjects, PlayersGetEveryTypeOnJoiningAndEachLaterOne) {
    if (!copyTextures())
        GTEST_SKIP() << "shared/testdata is not beside the repository";
    // The types are part of the start script here, so they exist before the bot joins and can only
    // reach it through the joining sequence.
    startWith(std::string(emitterScriptsStartScript) + joinTypes);
    auto& bot = joinBot("watcher");
    auto types = bot.received(wireId(ServerPacketId::particleEmitterType));
    ASSERT_EQ(types.size(), 3u) << bot.dump();
    // Indices count separately for each kind: spark and smoke are particles 0 and 1, and sparks is
    // emitter 0 again.
    EXPECT_TRUE(isType(types[0], 0, 0) && isType(types[1], 0, 1) && isType(types[2], 1, 0)) << bot.dump();
    for (auto const& type : types)
        EXPECT_EQ(type.channel, 0u);
    EXPECT_EQ(hexOf(types[0].bytes), hexOf(sparkPacket));
    EXPECT_EQ(hexOf(types[2].bytes), hexOf(sparksPacket));
    // Record order: the last print list, the three types, the first dynamic type.
    auto const& record = bot.record();
    // The "first" positions start at the record's size, which means not found and lets std::min
    // take the first match. lastPrints starts at 0, which is also a real position, so it needs the
    // type check after the loop.
    size_t lastPrints = 0, firstType = record.size(), lastType = 0, firstDynamicType = record.size();
    for (size_t i = 0; i < record.size(); i++) {
        // The record also holds events that are not received packets, and those have no place in
        // this order.
        if (record[i].kind != bot::BotEvent::Kind::received)
            continue;
        int type = record[i].type();
        if (type == wireId(ServerPacketId::brickPrintTypes))
            lastPrints = i;
        if (type == wireId(ServerPacketId::particleEmitterType)) {
            firstType = std::min(firstType, i);
            lastType = i;
        }
        if (type == wireId(ServerPacketId::addSimObjectType))
            firstDynamicType = std::min(firstDynamicType, i);
    }
    // Both neighbours must have come, or the order says nothing.
    ASSERT_EQ(record[lastPrints].type(), 40) << bot.dump();
    ASSERT_LT(firstDynamicType, record.size()) << bot.dump();
    EXPECT_LT(lastPrints, firstType) << bot.dump();
    EXPECT_LT(lastType, firstDynamicType) << bot.dump();

    // Moves past everything from joining; otherwise the wait below could be met by one of the
    // three types the bot already has.
    bot.skipToEnd();
    run("addParticleType('late', {texture = 'textures/rgba_64x64.png'})");
    auto late = bot.waitFor(wireId(ServerPacketId::particleEmitterType));
    ASSERT_TRUE(late) << bot.dump();
    // late is the third particle type, after spark at 0 and smoke at 1.
    EXPECT_TRUE(isType(*late, 0, 2));
    EXPECT_EQ(late->channel, 0u);

    // The table read back defines the same type again, byte for byte, under the same index.
    run("addParticleType('spark', getParticleTable('spark'))");
    // A redefinition is sent to connected players as well. Since the expected bytes include index
    // 0, this also proves that the type kept its place and was not appended.
    auto again = bot.waitFor(wireId(ServerPacketId::particleEmitterType));
    ASSERT_TRUE(again) << bot.dump();
    EXPECT_EQ(hexOf(again->bytes), hexOf(sparkPacket));
    run("addEmitterType('sparks', getEmitterTable('sparks'))");
    again = bot.waitFor(wireId(ServerPacketId::particleEmitterType));
    ASSERT_TRUE(again) << bot.dump();
    // useEmitterColors stays on the server but comes back through the table too.
    EXPECT_EQ(hexOf(again->bytes), hexOf(sparksPacket));
    // The packet has no room for this flag, so the byte comparison can't notice its loss and the
    // server's own type is checked instead.
    EXPECT_TRUE(loop->data().emitterTypes[0].useEmitterColors);
    EXPECT_TRUE(log.errors().empty()) << log.dump();

    // Paths that leave the game folder, even ones that come back into it or name a real file.
    std::string const backIn = "../" + game.path().filename().string() + "/textures/rgba_64x64.png";
    // The file must be reachable by this path, or the refusal below could be due to a missing file
    // and would say nothing about folders.
    ASSERT_TRUE(std::filesystem::exists(backIn));
    std::string const absolute = (game / "textures/rgba_64x64.png").string();
    // The first path leaves the folder, the second leaves and re-enters it, and the third is
    // absolute. The last two lead to a texture that is accepted under its relative path, so it is
    // the form of the path that gets refused.
    for (std::string const& path : {std::string("../outside.png"), backIn, absolute}) {
        SCOPED_TRACE(path);
        log.clear();
        run("addParticleType('outside', {texture = '" + path + "'})");
        auto errors = log.errors();
        // The empty check has to stand first, because calling back() on an empty vector is
        // undefined.
        EXPECT_TRUE(!errors.empty() &&
                    errors.back() == "addParticleType outside: texture " + path + " has to be inside the game's folder")
            << log.dump();
    }
    // The three are spark, smoke and late; no refused definition took a place.
    EXPECT_EQ(loop->data().particleTypes.size(), 3u);
    // Channel 0 keeps its order: the next type the player gets is one added after the refusals.
    run("addParticleType('after', {texture = 'textures/rgba_64x64.png'})");
    auto after = bot.waitFor(wireId(ServerPacketId::particleEmitterType));
    ASSERT_TRUE(after) << bot.dump();
    // Had one of the refused types been sent, it would have arrived before this one and the wait
    // would have returned it instead.
    EXPECT_TRUE(isType(*after, 0, 3)) << bot.dump();
    // After the 4-byte head come the length 5 and the five letters, six bytes in all. The literal
    // is split in two because a hex escape takes in every hex digit after it, and the a and f of
    // the name would become part of the number.
    EXPECT_EQ(after->bytes.substr(4, 6), "\x05"
                                         "after")
        << bot.dump();
}

// Every key, none left at its default, comes back through the table: a key that the table
// leaves out would be reset by the redefinition.
TEST_F(SceneObjects, ATypeReadBackAsATableDefinesItAgainWithEveryKey) {
    if (!copyTextures())
        GTEST_SKIP() << "shared/testdata is not beside the repository";
    startWith(emitterScriptsStartScript);
    // smoke is defined first so that full gets index 1. The list 'full smoke full' then stands for
    // 1, 0, 1, and a table that lost the order or the repeat would give different bytes.
    run(R"(
addParticleType('smoke', {texture = 'textures/palette_trns_32x32.png'})
addParticleType('full', {texture = 'textures/rgba_64x64.png', color0 = {0.1, 0.2, 0.3, 0.4}, color1 = '0.5 0.6 0.7 0.8',
    color2 = {0.9, 0.8, 0.7, 0.6}, color3 = {0.5, 0.4, 0.3, 0.2}, size0 = 2, size1 = 3, size2 = 4, size3 = 5,
    time0 = 0.1, time1 = 0.2, time2 = 0.3, time3 = 0.4, drag = {1, 2, 3}, gravity = {-1, -2, -3},
    inheritedVelFactor = 0.5, lifetimeMS = 2000, lifetimeVarianceMS = 100, spinSpeed = 90,
    useInvAlpha = true, needsSorting = true, lit = true})
addEmitterType('fullE', {particles = 'full smoke full', uiName = 'Full', useEmitterColors = true,
    ejectionPeriodMS = 50, periodVarianceMS = 10, ejectionVelocity = 7, velocityVariance = 3, ejectionOffset = 0.5,
    thetaMin = 10, thetaMax = 80, phiReferenceVel = 45, phiVariance = 180, lifetimeMS = 5000})
)");
    auto& data = loop->data();
    ASSERT_EQ(data.particleTypes.size(), 2u);
    ASSERT_EQ(data.emitterTypes.size(), 1u);
    // Works for both kinds of type, since each has a write that fills a byte vector. Comparing
    // this output covers every value that goes into the packet without naming the fields one by
    // one.
    auto bytesOf = [](auto const& type) {
        std::vector<unsigned char> out;
        type.write(out);
        return out;
    };
    // The bytes are copied out before the redefinition, which replaces the type at this same index
    // and would otherwise leave nothing to compare with.
    auto const particle = bytesOf(data.particleTypes[1]);
    auto const emitter = bytesOf(data.emitterTypes[0]);
    run("addParticleType('full', getParticleTable('full')) addEmitterType('fullE', getEmitterTable('fullE'))");
    EXPECT_TRUE(log.errors().empty()) << log.dump();
    EXPECT_EQ(bytesOf(data.particleTypes[1]), particle);
    EXPECT_EQ(bytesOf(data.emitterTypes[0]), emitter);
    // Checked by itself because write leaves this flag out of the bytes compared above.
    EXPECT_TRUE(data.emitterTypes[0].useEmitterColors);
}

// With the clock in the test's hand: a free emitter of a type with a lifetime of 1000 ms goes
// in the first update more than 1000 ms after it was made, one on a brick outlives it and goes
// with its brick, one on a dynamic goes with the dynamic.
TEST_F(SceneObjects, EmittersGoWhenTheyOutliveTheirTypeOrLoseWhatCarriesThem) {
    if (!copyTextures())
        GTEST_SKIP() << "shared/testdata is not beside the repository";
    double now = 5000;
    // The lambda reads now by reference, so adding to the variable is what moves simulation time.
    // It is installed before the server starts, so that the emitters get their creation time from
    // this clock and not from the real one.
    simulation::ScopedSimulationClock clock([&] { return now; });
    startWith(emitterScriptsStartScript);
    auto* brick = brickAt("brick", 1, {10, 0, 20}, 2, 3, 4, 0);
    // Four emitters come out of this: free and onBrick with a lifetime of 1000 ms, onDynamic and
    // lasting of a type that sets none.
    run(std::string(baseTypes) +
        " free = addEmitter('short') onBrick = addEmitter('short') onBrick:attachToBrick(brick) "
        "d = createDynamic(figure, 0, 10, 0) onDynamic = addEmitter('sparks') onDynamic:attachToDynamic(d) "
        "lasting = addEmitter('sparks')");
    // Made at 5000, the emitters are exactly 1000 ms old at 6000. The limit has to be passed, not
    // just reached, so all four remain.
    now += 1000;
    tick();
    EXPECT_EQ(results("getNumEmitters()"), "4");
    // At 6001 the age is 1001 and free goes. The others move up, which makes onBrick the new index
    // 0.
    now += 1;
    tick();
    EXPECT_EQ(results("getNumEmitters(), getEmitterIdx(0) == onBrick"), "3,true");
    // Long past the lifetime, onBrick is still there because its brick carries it, and the two of
    // type sparks stay since their type has no lifetime set.
    now += 100000;
    tick();
    EXPECT_EQ(results("getNumEmitters()"), "3");
    run("d:destroy()");
    // The count is read only after a tick, as it is the tick that removes an emitter whose carrier
    // is gone.
    tick();
    EXPECT_EQ(results("getNumEmitters()"), "2");
    // The brick is taken out through the server's list rather than by a script; the next tick must
    // notice this too, leaving only lasting, which has neither a carrier nor a lifetime.
    loop->data().bricks->remove(brick, false);
    tick();
    EXPECT_EQ(results("getNumEmitters(), getEmitterIdx(0) == lasting"), "1,true");
}

} // namespace
} // namespace qvl::lua::test

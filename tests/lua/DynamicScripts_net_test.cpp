// The dynamic and static object kinds as scripts use them, on a headless server loop in
// process: one table of Lua snippets with the results and error lines they give.
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "DynamicScriptSupport.h"
#include "graphics/ModelTestSupport.h"
#include "lua/HostedServer.h"
#include "simulation/DynamicType.h"
#include "simulation/StaticObject.h"

namespace qvl::lua::test {
namespace {

// Runs short Lua snippets on a headless server and compares their results, log lines and the
// server's own records with what scripts should get. The first test walks a table of cases,
// rebuilding the same three objects before each one; the others check type ids, name tags,
// rotation, raycasts and models made by other tools step by step. They share this start script,
// except the one for sample models. Its order matters: the cube becomes type 0 and the figure type
// 1, and expected values name those numbers. Lua goes through run and results, and dynamicNamed
// leads from a Lua global to its C++ object.
char const* const startScript = R"(
cube = newDynamicType("cube", "Assets/cube/cube.txt", 1, 1, 1)
figure = newDynamicType("figure", "Assets/figure/figure.txt", 1, 1, 1)
)";

// Each case starts from the dynamic `d` (a figure at (0, 10, 0)), the static object `s` (a cube
// at (10, 0, 10)) and the figure static `f`, runs `setup`, and reads `check`: its results, and
// the last error line logged by both (none when `error` is empty).
struct DynamicScriptCase {
    // Statements run first through run, which fails the test if the chunk raises an error, so a
    // refused call here must log and return. Left empty when `check` needs no preparation.
    char const* setup;
    // A Lua expression list, not statements: results wraps it in table.pack. It is evaluated even
    // when `setup` logged an error, which shows that a refused call changed nothing.
    char const* check;
    // Comma separated text as results builds it. Floats have four decimals and integers none, so a
    // count reads 1 while a mass reads 1.0000. An empty text means the call returned no values,
    // which differs from nil, the text of one returned nil.
    char const* expected;
    // The whole line, or just its start when it ends in ` in ` or ` to `; the test then adds the
    // projectile usage.
    char const* error = "";
};

std::string const projectileUsage = "addProjectile(typeID, x, y, z, velX, velY, velZ[, tag[, shooter]])";

// Out-of-range values go one of two ways. Friction, restitution and scale are clamped silently:
// setFriction(25) reads back 10.0000. Mass, velocity and position are refused with an error line
// and keep their old value: setPosition(16385, 0, 0) still reads 0, 10, 0, while 16384 itself is
// accepted. NaN and infinity are refused even where clamping applies, as setFriction(0/0) and
// setScale(1/0) show. Counts include the prepared objects, so two more dynamics give size 3.
// Backslashes are halved twice, by C++ and by Lua, so four in a snippet stand for one in the name.
DynamicScriptCase const dynamicScriptsCases[] = {
    // Finding dynamics and types.
    {"createDynamic(cube, 0, 0, 0) createDynamic(cube, 0, 0, 0)", "getDynamicIdx(-1)", "",
     "Invalid dynamic object index passed, size: 3, index: -1"},
    {"", "getDynamicIdx(1)", "", "Invalid dynamic object index passed, size: 1, index: 1"},
    {"", "getDynamicIdx(0) == d, getDynamicId(d.id) == d, getNumDynamics()", "true,true,1"},
    {"", "getDynamicId(d.id + 1)", "", "Invalid dynamic object id passed, does it exist?"},
    {"", "getNumDynamics(1)", "", "Expected 0 arguments getNumDynamics()"},
    {"", "dynamicExists(d.id), dynamicExists(-1), dynamicExists(d.id + 1)", "true,false,false"},
    {"", "dynamicExists(3.0)", "", "Expected dynamicExists(netId)"},
    {"", "getDynamicType('figure'), getDynamicType('cube')", "1,0"},
    {"", "getDynamicType('Figure')", "nil", "Dynamic type not found: Figure"},
    {"", "getTypeMeshBounds(figure, 'HEAD')", "-0.5000,2.0000,-0.5000,0.5000,3.0000,0.5000"},
    {"", "select('#', getTypeMeshBounds(figure, 'Neck'))", "0"},
    {"", "getTypeMeshBounds(figure, 5)", "", "Expected getTypeMeshBounds(typeID, meshName)"},
    {"", "getTypeMeshBounds(7, 'Head')", "", "Invalid typeID passed"},
    {"", "getTypeNodePosition(figure, 'HAND')", "1.0000,1.0000,0.0000"},
    {"", "getTypeNodePosition(7, 'hand')", "", "typeID out of range"},
    {"", "getTypeNodePosition(figure, {})", "", "Invalid node name passed"},
    {"", "addAnimation(figure, 'wave', 0, 10, 1)", "",
     "Expected 7 arguments addAnimation(typeID,animationName,startFrame,endFrame,speed,fadeInMS,fadeOutMS)"},
    {"", "addAnimation(9, 'wave', 0, 10, 1, 0, 0)", "", "typeID out of range"},
    // Making dynamics and projectiles: numeric strings count for createDynamic, not for
    // addProjectile; numbers that are not finite are wrong calls.
    {"", "createDynamic(cube, '1', 2, 3):getPosition()", "1.0000,2.0000,3.0000"},
    {"createDynamic(cube, 0/0, 0, 0)", "getNumDynamics()", "1", "Expected 4 arguments createDynamic(typeID, x, y, z)"},
    {"createDynamic(cube, 0, 1/0, 0)", "getNumDynamics()", "1", "Expected 4 arguments createDynamic(typeID, x, y, z)"},
    {"", "createDynamic(2, 0, 0, 0)", "", "typeID out of range"},
    {"", "addProjectile(cube, '1', 2, 3, 0, 0, 0)", "", "Expected numbers for the type ID, position, and velocity in "},
    {"addProjectile(cube, 0, 2, 3, 0/0, 0, 0)", "getNumDynamics()", "1",
     "Expected numbers for the type ID, position, and velocity in "},
    {"", "addProjectile(cube, 0, 2, 3, 0, 0, 0, 5)", "", "Expected a string or nil for the tag in "},
    {"", "addProjectile(cube, 0, 2, 3, 0, 0, 0, 'dart', {})", "", "Invalid shooter passed to "},
    {"", "addProjectile(5, 0, 2, 3, 0, 0, 0)", "", "typeID out of range in "},
    {"p = addProjectile(cube, 0, 20, 0, 10, 0, 0, 'dart', d)", "p:isProjectile(), p:isItem(), d:isProjectile()",
     "true,false,false"},
    {"", "raycast(0, 0, 0, 1, 1, 1/0)", "",
     "Expected 6 or 7 arguments raycast(startX,startY,startZ,endX,endY,endZ[,dynamic to ignore])"},
    {"", "raycast(0, 0, 0, 1, 1)", "",
     "Expected 6 or 7 arguments raycast(startX,startY,startZ,endX,endY,endZ[,dynamic to ignore])"},
    {"", "raycast(0, 0, 0, 1, 1, 1, {})", "", "Invalid dynamic object passed, was it deleted already?"},
    // Body and motion.
    {"d:setFriction(25)", "d:getFriction()", "10.0000"},
    {"d:setRestitution(-2)", "d:getRestitution()", "0.0000"},
    {"d:setFriction(3) d:setFriction(0/0)", "d:getFriction()", "3.0000",
     "Expected 2 arguments dynamic:setFriction(friction)"},
    {"d:setPosition('abc', 2, 3)", "d:getPosition()", "0.0000,2.0000,3.0000"},
    {"d:setPosition(0/0, 0, 0)", "d:getPosition()", "0.0000,10.0000,0.0000",
     "Expected 4 arguments dynamic:setPosition(x,y,z)"},
    {"d:setPosition(1, 2)", "d:getPosition()", "0.0000,10.0000,0.0000",
     "Expected 4 arguments dynamic:setPosition(x,y,z)"},
    {"d:setVelocity(1, -1/0, 0)", "d:getVelocity()", "0.0000,0.0000,0.0000",
     "Expected 4 arguments dynamic:setVelocity(x,y,z)"},
    {"d:setVelocity(1, 2, 3)", "d:getVelocity()", "1.0000,2.0000,3.0000"},
    {"d:setAngularVelocity(0, 0/0, 0)", "d:getAngularVelocity()", "0.0000,0.0000,0.0000",
     "Expected 4 arguments dynamic:setAngularVelocity(x,y,z)"},
    {"d:setGravity(0, -20, 0) d:setGravity(0, 1e39, 0)", "d:getGravity()", "0.0000,-20.0000,0.0000",
     "Expected 4 arguments dynamic:setGravity(x,y,z)"},
    {"d:setAngularFactor(0, 0/0, 0)", "angularFactorOf(d)", "1.0000,1.0000,1.0000",
     "Expected 4 arguments dynamic:setAngularFactor(x,y,z)"},
    {"d:setAngularFactor(0, 1, 0)", "angularFactorOf(d)", "0.0000,1.0000,0.0000"},
    {"d:setMassProps(2, 1, 1, 1)", "d:getMass()", "2.0000"},
    {"d:setMassProps(-1, 1, 1, 1)", "d:getMass(), inertiaOf(d)", "1.0000,1.0000,1.0000,1.0000",
     "Expected 5 arguments dynamic:setMassProps(mass,centerX,centerY,centerZ)"},
    {"d:setMassProps(2, 1, -1, 1)", "d:getMass()", "1.0000",
     "Expected 5 arguments dynamic:setMassProps(mass,centerX,centerY,centerZ)"},
    {"d:setMassProps(2, 1, 0/0, 1)", "d:getMass()", "1.0000",
     "Expected 5 arguments dynamic:setMassProps(mass,centerX,centerY,centerZ)"},
    // Finite but out of the physics ranges: Bullet would overflow in the next step. A mass or an
    // inertia axis of 0 (immovable, or not turning about it) and each range's ends are fine.
    {"d:setMassProps(1e-40, 1, 1, 1)", "d:getMass()", "1.0000",
     "Expected 5 arguments dynamic:setMassProps(mass,centerX,centerY,centerZ)"},
    {"d:setMassProps(200000, 1, 1, 1)", "d:getMass()", "1.0000",
     "Expected 5 arguments dynamic:setMassProps(mass,centerX,centerY,centerZ)"},
    {"d:setMassProps(2, 1, 0.001, 1)", "d:getMass()", "1.0000",
     "Expected 5 arguments dynamic:setMassProps(mass,centerX,centerY,centerZ)"},
    {"d:setMassProps(0, 0, 0, 0)", "d:getMass(), inertiaOf(d)", "0.0000,0.0000,0.0000,0.0000"},
    {"d:setMassProps(0.01, 100000, 0.01, 0)", "inertiaOf(d)", "100000.0000,0.0100,0.0000"},
    {"d:setVelocity(3e38, 0, 0)", "d:getVelocity()", "0.0000,0.0000,0.0000",
     "Expected 4 arguments dynamic:setVelocity(x,y,z)"},
    {"d:setVelocity(2000, -2000, 0)", "d:getVelocity()", "2000.0000,-2000.0000,0.0000"},
    {"d:setAngularVelocity(3e38, 0, 0)", "d:getAngularVelocity()", "0.0000,0.0000,0.0000",
     "Expected 4 arguments dynamic:setAngularVelocity(x,y,z)"},
    {"d:setAngularVelocity(0, -100.5, 0)", "d:getAngularVelocity()", "0.0000,0.0000,0.0000",
     "Expected 4 arguments dynamic:setAngularVelocity(x,y,z)"},
    {"d:setAngularFactor(3e38, 3e38, 3e38)", "angularFactorOf(d)", "1.0000,1.0000,1.0000",
     "Expected 4 arguments dynamic:setAngularFactor(x,y,z)"},
    {"d:setAngularFactor(1, -1, 1)", "angularFactorOf(d)", "1.0000,1.0000,1.0000",
     "Expected 4 arguments dynamic:setAngularFactor(x,y,z)"},
    {"d:setGravity(0, -3e38, 0)", "d:getGravity()", "0.0000,-70.0000,0.0000",
     "Expected 4 arguments dynamic:setGravity(x,y,z)"},
    {"d:setPosition(16385, 0, 0)", "d:getPosition()", "0.0000,10.0000,0.0000",
     "Expected 4 arguments dynamic:setPosition(x,y,z)"},
    {"d:setPosition(-16384, 16384, 0)", "d:getPosition()", "-16384.0000,16384.0000,0.0000"},
    {"createDynamic(cube, 0, 1e20, 0)", "getNumDynamics()", "1", "Expected 4 arguments createDynamic(typeID, x, y, z)"},
    {"addProjectile(cube, 0, 2, 3, 3e38, 0, 0)", "getNumDynamics()", "1",
     "Expected numbers for the type ID, position, and velocity in "},
    {"addProjectile(cube, 0, -1e9, 3, 0, 0, 0)", "getNumDynamics()", "1",
     "Expected numbers for the type ID, position, and velocity in "},
    {"", "d:snapToCursor({}, 1e30, 0, 0)", "",
     "Expected 5 arguments dynamic:snapToCursor(client,xOffset,yOffset,zOffset)"},
    {"d:setRotation(0, 0, 0)", "d:getRotation()", "1.0000,0.0000,0.0000,0.0000"},
    {"d:setRotation(2, 0, 0, 0)", "d:getRotation()", "1.0000,0.0000,0.0000,0.0000"},
    {"d:setRotation(0, 0, 0, 0)", "d:getRotation()", "1.0000,0.0000,0.0000,0.0000",
     "Expected 4 or 5 arguments dynamic:setRotation(w,x,y,z) or dynamic:setRotation(yaw,pitch,roll)"},
    {"d:setRotation(0/0, 0, 0)", "d:getRotation()", "1.0000,0.0000,0.0000,0.0000",
     "Expected 4 or 5 arguments dynamic:setRotation(w,x,y,z) or dynamic:setRotation(yaw,pitch,roll)"},
    {"d:setRotation(1, 0, 1/0, 0)", "d:getRotation()", "1.0000,0.0000,0.0000,0.0000",
     "Expected 4 or 5 arguments dynamic:setRotation(w,x,y,z) or dynamic:setRotation(yaw,pitch,roll)"},
    {"d:setScale(10)", "d:getScale()", "5.0000,5.0000,5.0000"},
    {"d:setScale(0.1, 1, 2)", "d:getScale()", "0.2000,1.0000,2.0000"},
    {"d:setScale(1, 2)", "d:getScale()", "1.0000,1.0000,1.0000",
     "Expected dynamic:setScale(x, y, z) or dynamic:setScale(size), each from 0.2 to 5"},
    {"d:setScale(1/0)", "d:getScale()", "1.0000,1.0000,1.0000", "dynamic:setScale needs real numbers"},
    {"d:setBuoyancy(-3)", "d:getBuoyancy()", "0.0000"},
    {"d:setBuoyancy('x')", "d:getBuoyancy()", "1.3000", "Expected 2 arguments dynamic:setBuoyancy(buoyancy)"},
    {"", "d:isItem(), d:isProjectile(), d:isActive()", "false,false,true"},
    {"d:destroy(1)", "getNumDynamics()", "1", "Expected 1 argument dynamic:destroy()"},
    {"d:destroy()", "d:getPosition()", "", "Invalid dynamic object passed, was it deleted already?"},
    // Looks.
    {"d:setPart('hat', 'cap', 1, 0, 0, 1, 3)", "d:getPart('hat')", "cap,1.0000,0.0000,0.0000,1.0000,1.5000"},
    {"d:setPart('hat', 'cap', 2, -1, 0.5, 1)", "d:getPart('hat')", "cap,1.0000,0.0000,0.5000,1.0000,1.0000"},
    {"d:setPart('hat', 'cap')", "d:getPart('hat')", "cap,0.0000,0.0000,0.0000,0.0000,1.0000"},
    {"d:setPart('hat', 'cap') d:setPart('hat', '')", "select('#', d:getPart('hat'))", "0"},
    {"d:setPart('hat', 'cap', 1, 0)", "select('#', d:getPart('hat'))", "0",
     "Expected dynamic:setPart(slot, partName[, r, g, b, a[, scale]])"},
    {"d:setPart('hat', '../x')", "select('#', d:getPart('hat'))", "0",
     "A part is the file name of a descriptor in Assets/vazovevuv/parts/, not a path: ../x"},
    {"d:setPart('hat', 'a\\\\b')", "select('#', d:getPart('hat'))", "0",
     "A part is the file name of a descriptor in Assets/vazovevuv/parts/, not a path: a\\b"},
    {"d:setPart('hat', '..')", "select('#', d:getPart('hat'))", "0",
     "A part is the file name of a descriptor in Assets/vazovevuv/parts/, not a path: .."},
    {"d:setPart('', 'cap')", "select('#', d:getPart(''))", "0", "A part needs a slot name"},
    {"d:setPart('', '../x')", "select('#', d:getPart(''))", "0",
     "A part is the file name of a descriptor in Assets/vazovevuv/parts/, not a path: ../x"},
    {"", "d:getPart(5)", "", "Expected dynamic:getPart(slot)"},
    {"", "d:setMeshColor({}, 1, 0, 0, 1)", "", "Invalid mesh name passed"},
    {"", "d:setMeshColor('head', 1, 0, 0, 1)", "", "Mesh head not found in model"},
    {"", "d:hideMesh({})", "", "Mesh name has to be a string"},
    {"", "d:unhideMesh()", "", "Expected 2 arguments dynamic:unhideMesh(meshName)"},
    {"", "d:setMeshDecal('Head', {})", "", "Mesh and decal names have to be strings"},
    {"", "d:getMeshAt(0, 12.5, 0), d:getMeshAt(0.2, 11, 0), d:getMeshAt(0, 100, 0)", "Head,Torso,Head"},
    {"", "d:playAnimation({})", "", "Dynamic type figure has no animation named nil, see addAnimation"},
    {"", "d:playAnimation('wave', true, 1)", "", "Expected dynamic:playAnimation(name[,loop])"},
    {"", "d:setHighlight(1, 1, 1, 1, 1, {})", "", "Invalid client passed to dynamic:setHighlight"},
    {"", "d:clearHighlight(nil)", "", "Invalid client passed to dynamic:clearHighlight"},
    {"", "d:setNameTag('x', 1, 1)", "", "Expected 5 arguments dynamic:setNameTag(text,r,g,b)"},
    // Control.
    {"", "d:getNumControllers(), d:isSnapped(), d:getSnapClient()", "0,false,nil"},
    {"", "d:getControllerIdx(-1)", "", "Index -1 out of bounds for dynamic:getControllerIdx"},
    {"", "d:getControllerIdx(0)", "", "Index 0 out of bounds for dynamic:getControllerIdx"},
    {"", "d:snapToCursor({}, 0, 0, 0)", "", "Invalid client passed to dynamic:snapToCursor"},
    {"", "d:setBotInput(1, 0)", "",
     "Expected 4 to 11 arguments dynamic:setBotInput(dirX,dirY,dirZ[,forward,backward,left,right,jump,jet,crawl])"},
    {"", "d:playSound('boom')", "", "No sound type named boom, see newSoundType"},
    {"", "d:playSound('boom', 1, 2, 3)", "", "Expected dynamic:playSound(name[, pitch, volume])"},
    {"", "d:startSoundLoop(5)", "", "Expected dynamic:startSoundLoop(name[, pitch, volume])"},
    // Static objects.
    {"", "getStaticIdx(0) == s, getStaticId(s.id) == s, getNumStatics()", "true,true,2"},
    {"", "getStaticIdx(2)", "", "Invalid static object index passed, size: 2, index: 2"},
    {"", "getStaticId(-1)", "", "Invalid static object id passed, does it exist?"},
    {"", "createStatic(cube, 0, 0)", "", "Expected 4 arguments createStatic(typeID, x, y, z)"},
    {"createStatic(cube, 0, 0/0, 0)", "getNumStatics()", "2", "Expected 4 arguments createStatic(typeID, x, y, z)"},
    {"createStatic(cube, 0, 0, -3e38)", "getNumStatics()", "2", "Expected 4 arguments createStatic(typeID, x, y, z)"},
    {"", "createStatic(-1, 0, 0, 0)", "", "typeID out of range"},
    {"", "s:getRotation()", "1.0000,0.0000,0.0000,0.0000"},
    {"", "s:getPosition()", "10.0000,0.0000,10.0000"},
    {"s:setFriction(-1)", "s:getFriction()", "0.0000"},
    {"s:setRestitution(25)", "s:getRestitution()", "10.0000"},
    {"s:setFriction(3) s:setFriction(0/0)", "s:getFriction()", "3.0000",
     "Expected 2 arguments static:setFriction(friction)"},
    {"s:setRestitution(3) s:setRestitution(-1/0)", "s:getRestitution()", "3.0000",
     "Expected 2 arguments static:setRestitution(restitution)"},
    {"", "f:setMeshColor('head', 1, 0, 0, 1)", "", "Mesh head not found in model"},
    {"", "f:setMeshColor({}, 1, 0, 0, 1)", "", "Invalid mesh name passed"},
    {"", "s:setHighlight(1, 1, 1, 1, 1, nil)", "", "Invalid client passed to static:setHighlight"},
    {"", "s:clearHighlight(nil)", "", "Invalid client passed to static:clearHighlight"},
    {"", "s:setColliding()", "", "Expected 2 arguments static:setColliding(bool)"},
    {"s:destroy(1)", "getNumStatics()", "2", "Expected 1 argument static:destroy()"},
    {"s:destroy()", "getNumStatics(), s:getPosition()", "1", "Invalid static object passed, was it deleted already?"},
    {"", "d.getPosition(s)", "", "Invalid dynamic object passed, was it deleted already?"},
};

// The body's angular factor and local inertia, which no script can read.
int angularFactorOf(lua_State* state) {
    // Takes the dynamic from the top of the stack, where a one-argument call leaves it, and looks
    // it up in the server's own list.
    auto dynamic = lua::popObject(state, *serverData(state)->dynamics);
    // -1 stands for no object. setAngularFactor refuses a negative value, so this cannot be
    // mistaken for a factor a script has set.
    btVector3 value = dynamic ? dynamic->getBody()->getAngularFactor() : btVector3(-1, -1, -1);
    for (int axis = 0; axis < 3; axis++)
        lua_pushnumber(state, value[axis]);
    // Lua takes this many values from the top of the stack as the results, whatever lies below
    // them.
    return 3;
}

// Works like angularFactorOf on the local inertia. Bullet stores the inverse and turns it back on
// reading, with 0 standing for 0, which is why an axis set to 0 reads back as 0 and not as
// infinity.
int inertiaOf(lua_State* state) {
    auto dynamic = lua::popObject(state, *serverData(state)->dynamics);
    btVector3 value = dynamic ? dynamic->getBody()->getLocalInertia() : btVector3(-1, -1, -1);
    for (int axis = 0; axis < 3; axis++)
        lua_pushnumber(state, value[axis]);
    return 3;
}

// Each case empties the world, makes `d`, `s` and `f`, runs the setup, evaluates the check and
// compares the errors. The server and its Lua state live on through the whole table, so Lua
// globals and registered types carry over. A new case that added an animation, for example, would
// leave it on the figure for the cases after it.
TEST_F(DynamicScripts, SnippetsGiveTheirResultsAndMessages) {
    startWith(startScript);
    lua_register(L(), "angularFactorOf", angularFactorOf);
    lua_register(L(), "inertiaOf", inertiaOf);
    auto& data = loop->data();
    for (DynamicScriptCase const& c : dynamicScriptsCases) {
        SCOPED_TRACE(std::string(c.setup) + " | " + c.check);
        // Clearing both lists keeps counts and indices the same for each case: one dynamic at
        // index 0, two statics at 0 and 1.
        data.dynamics->clear();
        data.statics->clear();
        // setMassProps gives `d` mass 1 and inertia 1, 1, 1, whatever the type would give, and the
        // refused mass cases expect to read those numbers back. `s` is made before `f`, so
        // getStaticIdx(0) is `s`.
        run("d = createDynamic(figure, 0, 10, 0) d:setMassProps(1, 1, 1, 1) s = createStatic(cube, 10, 0, 10) "
            "f = createStatic(figure, 20, 0, 20)");
        log.clear();
        if (*c.setup)
            run(c.setup);
        // results clears the Lua stack before and after, so one case leaves no values for the
        // next. A raised error in the check fails here with its text.
        EXPECT_EQ(results(c.check), c.expected);
        // Read after the check, because many cases log their error there and not in the setup.
        // When an error is expected, only the last line is compared.
        auto errors = log.errors();
        // No expected error means an empty error list. An error ending in ` in ` gets the usage
        // added, so `typeID out of range in ` must match that text followed by
        // `addProjectile(typeID, x, ...`. One ending in ` to ` gets the usage and then `, was it
        // deleted already?`, as for the shooter. Other texts must equal the last line exactly, so
        // a full message in the table must not end in either form.
        if (!*c.error)
            EXPECT_TRUE(errors.empty()) << log.dump();
        else if (std::string(c.error).ends_with(" in ") || std::string(c.error).ends_with(" to "))
            EXPECT_TRUE(!errors.empty() &&
                        errors.back() ==
                            c.error + projectileUsage +
                                (std::string(c.error).ends_with(" to ") ? ", was it deleted already?" : ""))
                << log.dump();
        else
            EXPECT_TRUE(!errors.empty() && errors.back() == c.error) << log.dump();
    }
}

// Looks at the C++ records directly rather than through Lua: which type object a dynamic points
// to, and what is stored for its name tag.
TEST_F(DynamicScripts, TypeIdsReadAsIntegersAndNameTagsKeepSixtyFourBytes) {
    startWith(startScript);
    auto& data = loop->data();
    // 2.5 has no integer value and reads as 0, the cube.
    run("a = createDynamic(2.5, 0, 10, 0) b = createDynamic(1, 0, 10, 0)");
    EXPECT_EQ(dynamicNamed("a")->type, data.dynamicTypes[0]);
    EXPECT_EQ(dynamicNamed("b")->type, data.dynamicTypes[1]);
    run("a:setNameTag(string.rep('n', 70), 1, 0.5, 0) b:setNameTag(nil, 1, 1, 1)");
    // 70 bytes went in; the tag is cut to 64 and not refused.
    EXPECT_EQ(dynamicNamed("a")->nameTag, std::string(64, 'n'));
    EXPECT_EQ(dynamicNamed("a")->nameTagColor, glm::vec3(1, 0.5f, 0));
    EXPECT_EQ(dynamicNamed("b")->nameTag, "");
}

// Turns the cube by yaw alone and checks the result twice, as the quaternion the script reads and
// as the basis of the Bullet body. The direction of the turn is left open: the checks take
// absolute values, so a quarter either way passes.
TEST_F(DynamicScripts, SetRotationWithYawTurnsAQuarterAboutTheVerticalAxis) {
    startWith(startScript);
    // math.pi / 2 in radians is the quarter turn. Three numbers choose the yaw, pitch, roll form
    // and four the quaternion form. The results go to globals because run returns nothing.
    run("d = createDynamic(cube, 0, 10, 0) d:setRotation(math.pi / 2, 0, 0) w, x, y, z = d:getRotation()");
    // Pushed in the order w, x, y, z onto an empty stack, so they sit at 1 to 4 for the reads
    // below.
    lua_getglobal(L(), "w");
    lua_getglobal(L(), "x");
    lua_getglobal(L(), "y");
    lua_getglobal(L(), "z");
    // A turn by an angle a has w = cos(a / 2) and its axis part scaled by sin(a / 2). For 90
    // degrees both are 0.70710678, on y alone.
    EXPECT_NEAR(lua_tonumber(L(), 1), 0.70710678, 1e-5);
    EXPECT_NEAR(lua_tonumber(L(), 2), 0.0, 1e-5);
    EXPECT_NEAR(std::fabs(lua_tonumber(L(), 3)), 0.70710678, 1e-5);
    EXPECT_NEAR(lua_tonumber(L(), 4), 0.0, 1e-5);
    lua_settop(L(), 0);
    // The turn is about Y: the body's x axis now lies along -z or +z, its y axis stays up.
    btMatrix3x3 const& basis = dynamicNamed("d")->getBody()->getWorldTransform().getBasis();
    // Column n of the basis is where the body's own axis n points in the world: column 1 keeps y =
    // 1, and column 0 has moved wholly onto z.
    EXPECT_NEAR(basis.getColumn(1).y(), 1.0f, 1e-5f);
    EXPECT_NEAR(std::fabs(basis.getColumn(0).z()), 1.0f, 1e-5f);
    // The yaw-pitch-roll form does not mark the record as overriding; the quaternion form does.
    EXPECT_FALSE(dynamicNamed("d")->movedByScript);
    run("d:setRotation(1, 0, 0, 0)");
    EXPECT_TRUE(dynamicNamed("d")->movedByScript);
}

// A hit gives eight values: the object, or nil for the ground, then the point, the surface normal
// and the distance. A miss gives a single nil. The expected heights hold because the test does not
// call tick between making the cubes and casting, so neither has fallen.
TEST_F(DynamicScripts, RaycastsReportTheObjectHitTheGroundOrNothing) {
    startWith(startScript);
    run("d = createDynamic(cube, 0, 5, 0) other = createDynamic(cube, 0, 2, 0)");
    // Straight down onto the top of `d` (the cube's top face is 0.5 above its centre).
    EXPECT_EQ(results("select('#', raycast(0, 20, 0, 0, -20, 0))"), "8");
    EXPECT_EQ(results("raycast(0, 20, 0, 0, -20, 0) == d"), "true");
    // select(2, ...) drops the object. The ray starts at 20 and meets the top at 5.5, so the
    // distance is 20 - 5.5 = 14.5.
    EXPECT_EQ(results("select(2, raycast(0, 20, 0, 0, -20, 0))"), "0.0000,5.5000,0.0000,0.0000,1.0000,0.0000,14.5000");
    // Ignoring `d`, even from inside it, the ray goes on to the other cube.
    EXPECT_EQ(results("raycast(0, 20, 0, 0, -20, 0, d) == other, raycast(0, 5, 0, 0, -20, 0, d) == other"),
              "true,true");
    // An explicit nil as the seventh argument counts like leaving it out.
    EXPECT_EQ(results("raycast(0, 20, 0, 0, -20, 0, nil) == d"), "true");
    // Nothing on the way: exactly one nil. The ground plane: nil and the hit.
    EXPECT_EQ(results("select('#', raycast(50, 20, 50, 50, 10, 50)), raycast(50, 20, 50, 50, 10, 50)"), "1,nil");
    // The plane lies at y = 0, so the ray from 20 travels 20. The ray before it ended at 10 and
    // did not reach the plane.
    EXPECT_EQ(results("raycast(50, 20, 50, 50, -20, 50)"), "nil,50.0000,0.0000,50.0000,0.0000,1.0000,0.0000,20.0000");
    // A static object is met as its own table.
    run("s = createStatic(cube, 30, 0, 30)");
    // The cube's centre is at height 0 and its top at 0.5, so the ray meets it before the ground.
    EXPECT_EQ(results("raycast(30, 20, 30, 30, -20, 30) == s"), "true");
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

// Models made by other tools as dynamic types: glTF samples and a Blockland DTS shape with its
// "fire" and "ready" sequences.
TEST_F(DynamicScripts, SampleModelsServeAsTypesWithTheirMeshesNodesAndAnimations) {
    QVL_REQUIRE_TESTDATA();
    // The models have to be in place before startWith, because the start script loads them while
    // the server starts.
    qvl::test::copyModelFolder("gltf/Box", game / "Assets/box");
    qvl::test::writeFile(game / "Assets/box/box.txt", "file\tBox.gltf\n");
    qvl::test::copyModelFolder("gltf/RiggedSimple", game / "Assets/rigged");
    qvl::test::writeFile(game / "Assets/rigged/rigged.txt", "file\tRiggedSimple.gltf\n");
    qvl::test::copyModelFolder("gltf/AnimatedMorphCube", game / "Assets/morph");
    qvl::test::writeFile(game / "Assets/morph/morph.txt", "file\tAnimatedMorphCube.gltf\n");
    qvl::test::copyDtsFolder("Gamemode_Rising_Lava/res/shapes", game / "Assets/broom");
    // Registration order gives box 0, rigged 1, morph 2 and broom 3; the last number is used below
    // to reach the broom's model.
    startWith(R"(
box = newDynamicType("box", "Assets/box/box.txt", 1, 1, 1)
rigged = newDynamicType("rigged", "Assets/rigged/rigged.txt", 2, 2, 2)
morph = newDynamicType("morph", "Assets/morph/morph.txt", 1, 1, 1)
broom = newDynamicType("broom", "Assets/broom/pushbroom.dts", 1, 1, 1)
)");
    // The lookup by type ignores case, for meshes and for nodes, unlike setMeshColor and hideMesh
    // on a dynamic.
    EXPECT_EQ(results("getTypeMeshBounds(box, 'MESH')"), "-0.5000,-0.5000,-0.5000,0.5000,0.5000,0.5000");
    // The cylinder: radius 1 and half-length 4.575 along the file's z, which its root matrices
    // stand up along y; the bone 4.18 down that axis. Both at the type's scale of 2.
    EXPECT_EQ(results("getTypeMeshBounds(rigged, 'cylinder')"), "-2.0000,-9.1502,-2.0000,2.0000,9.1502,2.0000");
    // x and z are only compared with a tolerance, as a tiny negative value would print as -0.0000
    // and fail a text comparison. y is the bone's offset times the type's scale: about -4.18 * 2 =
    // -8.36.
    EXPECT_EQ(results("(function(x, y, z) return math.abs(x) < 1e-4, y, math.abs(z) < 1e-4 end)"
                      "(getTypeNodePosition(rigged, 'BONE'))"),
              "true,-8.3607,true");
    // A 0.02 cube scaled by 100.
    EXPECT_EQ(results("getTypeMeshBounds(morph, 'cube')"), "-1.0000,-1.0000,-1.0000,1.0000,1.0000,1.0000");
    // The dynamic sits at (0, 10, 0), so the point is its centre. The name comes back as the model
    // spells it, not in the lower case used above.
    EXPECT_EQ(results("createDynamic(morph, 0, 10, 0):getMeshAt(0, 10, 0)"), "Cube");
    EXPECT_TRUE(log.errors().empty()) << log.dump();

    // Sequences play by name in any case; a slice added by script plays like them.
    run("b = createDynamic(broom, 5, 10, 0) b:playAnimation('FIRE') b:playAnimation('ready', true) "
        "addAnimation(broom, 'swing', 0, 5, 2, 100, 50) b:playAnimation('Swing', true)");
    EXPECT_TRUE(log.errors().empty()) << log.dump();
    auto broomDynamic = dynamicNamed("b");
    // 0 is `fire`. Without true as its second argument playAnimation sets the one-shot and adds
    // nothing to the loops.
    EXPECT_EQ(broomDynamic->oneShotAnimation, 0);
    // `ready` is 1 and the added `swing` is 2. Loops gather in a list, so starting the second does
    // not stop the first.
    EXPECT_EQ(broomDynamic->loopingAnimations, (std::vector<unsigned char>{1, 2}));
    // Entry 3 is the broom, and an added animation goes to the end of the model's list.
    graphics::Animation const& swing = loop->data().dynamicTypes[3]->model->animations.back();
    EXPECT_EQ(swing.name, "swing");
    EXPECT_EQ(swing.id, 2);
    EXPECT_EQ(swing.end, 5.0f);
    EXPECT_EQ(swing.fadeIn, 100.0f);
    // Kept before the replay: the animation id stays 0 when `fire` plays twice, so this counter is
    // what tells the second play from the first.
    unsigned char sequence = broomDynamic->oneShotSequence;
    run("b:playAnimation('fire') b:stopAnimation('READY')");
    // The sum is an int, so the cast brings it back to a byte and lets 255 + 1 wrap to 0.
    EXPECT_EQ(broomDynamic->oneShotSequence, static_cast<unsigned char>(sequence + 1)); // played again
    // Stopping by name removes one loop, whatever the case of the letters, and leaves `swing`.
    EXPECT_EQ(broomDynamic->loopingAnimations, (std::vector<unsigned char>{2}));
    run("b:stopAnimation()");
    EXPECT_TRUE(broomDynamic->loopingAnimations.empty());
    EXPECT_GT(broomDynamic->oneShotSendsLeft, 0); // a one-shot runs to its end
    // An unknown name is logged and not raised as a Lua error, since run would fail on that.
    run("b:playAnimation('wave')");
    EXPECT_TRUE(log.has("Dynamic type broom has no animation named wave, see addAnimation")) << log.dump();
}

} // namespace
} // namespace qvl::lua::test

// The rope kind as scripts use it: snippets with the values and messages they give, ends on
// bricks, ropes going with their anchors in the tick, and ropes that hold bodies together.
#include <gtest/gtest.h>

#include "SceneObjectSupport.h"
#include "simulation/Rope.h"
#include "simulation/RopeConstraint.h"

namespace qvl::lua::test {
namespace {

char const* const ropeScriptsStartScript = R"(
figure = newDynamicType("figure", "Assets/figure/figure.txt", 1, 1, 1)
)";

char const* const endKind = "A rope's end has to be a dynamic, vehicle, brick, or a table of x, y, z";

// Each starts from the rope `r` from (0, 0, 0) to (0, 10, 0), the figures `d` at (0, 10, 0)
// and `e` at (0, 10, 5), the light `l`, and the bricks `brick0` and `brick1` at (10, 3, -4)
// (2 wide, 3 high, 4 long) turned by 0 and 1 quarter.
std::vector<Snippet> const ropeSnippets = {
    {"", "r:getLength(), r:getSpan(), r:getLinks(), r:getWidth(), r:getColor()",
     "10.0000,10.0000,15,0.1500,0.4314,0.3294,0.2039"},
    {"", "getNumRopes('x'), getRopeIdx(0) == r, getRopeId(r.id) == r", "1,true,true"},
    {"", "createRope({0, 0, 0}, {3, 4, 0}, 0):getLength(), createRope({0, 0, 0}, {3, 4, 0}, nil):getLength()",
     "5.0000,5.0000"},
    {"", "createRope({0, 0, 0}, {3, 4, 0}, -1):getLength(), createRope({0, 0, 0}, {3, 4, 0}, 5000):getLength()",
     "5.0000,2000.0000"},
    {"", "createRope({0, 0, 0}, {3, 4, 0}, 7, 50):getLength(), getNumRopes()", "7.0000,2"},
    {"createRope({0, 0, 0}, {3, 4, 0}, 5, 0)", "getNumRopes()", "1", "Number of links should be between 1 and 50"},
    {"createRope({0, 0, 0}, {3, 4, 0}, 5, 51)", "getNumRopes()", "1", "Number of links should be between 1 and 50"},
    {"createRope({0, 0, 0}, {3, 4, 0}, 5, 10.0)", "getNumRopes()", "1", "Number of links should be between 1 and 50"},
    {"createRope({0, 0, 0}, {3, 4, 0}, 'x')", "getNumRopes()", "1", "length has to be a number"},
    {"createRope({0, 0, 0})", "getNumRopes()", "1", "Expected createRope(endA, endB[, length[, links]])"},
    {"createRope({0, 0, 0}, l)", "getNumRopes()", "1",
     "A rope can only be tied to a dynamic, vehicle, brick, or a spot in the world"},
    {"createRope({1, 2}, {0, 0, 0})", "getNumRopes()", "1", endKind},
    {"createRope({0, 0, 0}, {1, 0/0, 2})", "getNumRopes()", "1", endKind},
    {"createRope({0, 0, 0}, 5)", "getNumRopes()", "1", endKind},
    // Points and offsets stay within the world, which a rope's pull could not cross finitely.
    {"createRope(d, {3e38, 0, 0})", "getNumRopes()", "1", endKind},
    {"createRope({0, -16385, 0}, d)", "getNumRopes()", "1", endKind},
    {"", "createRope({16384, -16384, 0}, {0, 0, 0}, 5):getEnd(1)", "16384.0000,-16384.0000,0.0000"},
    {"r:setEnd(1, d, 0, 1e30, 0)", "r:getEnd(1)", "0.0000,0.0000,0.0000",
     "Expected rope:setEnd(1 or 2, target[, x, y, z])"},
    {"r:drawOn(1, d, -3e38, 0, 0)", "r:getEnd(1)", "0.0000,0.0000,0.0000",
     "Expected rope:drawOn(1 or 2, dynamic or nil[, x, y, z])"},
    {"r:setBends({{0, 1, 0}, {0, 0, 1e20}})", "#r:getBends()", "0", "Bend 2 isn't a table of x, y, z"},
    {"", "createRope(d, e):getEnd(2)", "0.0000,10.0000,5.0000"},
    // Ends.
    {"", "r:getEnd(3)", "", "Expected rope:getEnd(1 or 2)"},
    {"", "r:getEnd(1.0)", "", "Expected rope:getEnd(1 or 2)"},
    {"r:setEnd(1, d, 1, 2)", "r:getEnd(1)", "0.0000,0.0000,0.0000", "Expected rope:setEnd(1 or 2, target[, x, y, z])"},
    {"r:setEnd(2, brick0)", "r:getEnd(2)", "11.0000,1.8000,-2.0000"},
    {"r:setEnd(2, brick1)", "r:getEnd(2)", "12.0000,1.8000,-3.0000"},
    {"r:setEnd(2, brick1, 0, 5, 0)", "r:getEnd(2)", "0.0000,5.0000,0.0000"},
    {"r:setEnd(1, d, 0, 1, 0)", "r:getEnd(1)", "0.0000,11.0000,0.0000"},
    {"r:drawOn(1, d, 0, 1, 0) r:drawOn(1, nil)", "r:getEnd(1)", "0.0000,0.0000,0.0000"},
    {"r:drawOn(3, d)", "r:getEnd(1)", "0.0000,0.0000,0.0000",
     "Expected rope:drawOn(1 or 2, dynamic or nil[, x, y, z])"},
    // Bends, length, width, links and colour.
    {"r:setBends({{0, 5, 0}, {0, 5, 0}, {0, 5, 0}, {0, 5, 0}, {0, 5, 0}, {0, 5, 0}, {0, 5, 0}, {0, 5, 0}, {0, 5, 0}})",
     "#r:getBends()", "0", "Expected rope:setBends({{x, y, z}, ...}), at most 8 of them"},
    {"r:setBends({{3, 5, 0}}) r:setBends({{0, 1, 0}, {1, 'a', 0}})", "r:getBends()[1][1], #r:getBends()", "3.0000,1",
     "Bend 2 isn't a table of x, y, z"},
    {"r:setBends({{3, 5, 0}}) r:setBends({})", "#r:getBends()", "0"},
    {"r:setBends({{4, 5, 0}})", "r:getSpan(), r:getBends()[1][2]", "12.8062,5.0000"},
    {"r:setLength(-1)", "r:getLength()", "10.0000", "Expected rope:setLength(studs), 0 or more"},
    {"r:setLength(0)", "r:getLength()", "0.0000"},
    {"r:setWidth(0)", "r:getWidth()", "0.1500", "Expected rope:setWidth(studs), more than 0"},
    {"r:setWidth(0.001)", "r:getWidth()", "0.0100"},
    {"r:setLinks(0)", "r:getLinks()", "15", "Expected rope:setLinks(links), between 1 and 50"},
    {"r:setLinks(50)", "r:getLinks()", "50"},
    {"r:setColor(2, -1, 0.5)", "r:getColor()", "1.0000,0.0000,0.5020"},
    {"r:setColor(1, 1)", "r:getColor()", "0.4314,0.3294,0.2039", "Expected rope:setColor(r, g, b), each 0 to 1"},
    // The dynamic methods.
    {"", "d:clearRopes()", "0"},
    {"a = createRope(d, {0, 0, 0}) b = createRope({0, 0, 0}, d) c = createRope({0, 0, 0}, {1, 1, 1}) c:drawOn(1, d)",
     "d:clearRopes(), getNumRopes(), getRopeIdx(1) == c", "2,2,true"},
    {"a = d:attachByRope(e) b = d:attachByRopeBrick(e, 20)",
     "a:getLength(), b:getLength(), a:getLinks(), b:getLinks(), b:getEnd(1)",
     "5.0000,5.0000,15,20,0.0000,10.0000,0.0000"},
    {"", "d:attachByRopeBrick(brick0):getEnd(2)", "11.0000,1.8000,-2.0000"},
    {"d:attachByRope()", "getNumRopes()", "1", "Expected dynamic:attachByRope(otherDynamic[, links])"},
    {"d:attachByRopeBrick(e, 0)", "getNumRopes()", "1", "Number of links should be between 1 and 50"},
    {"", "getRopeId(123456)", ""},
    {"", "getRopeIdx(1)", "", "Invalid rope index passed, size: 1, index: 1"},
    {"r:destroy()", "r:getLength(), getNumRopes()", "nil,0", "Invalid rope passed, was it removed already?"},
    {"", "getRopeIdx()", "", "Expected 1 argument getRopeIdx(index)"},
};

TEST_F(SceneObjects, RopeSnippetsGiveTheirValuesAndMessages) {
    startWith(ropeScriptsStartScript);
    auto& data = loop->data();
    brickAt("brick0", 1, {10, 3, -4}, 2, 3, 4, 0);
    brickAt("brick1", 2, {10, 3, -4}, 2, 3, 4, 1);
    runSnippets(ropeSnippets,
                "r = createRope({0, 0, 0}, {0, 10, 0}) d = createDynamic(figure, 0, 10, 0) "
                "e = createDynamic(figure, 0, 10, 5) l = createLight(0, 0, 0, 1, 1, 1, 1, 0, 0)",
                [&] {
                    data.ropes->clear();
                    data.dynamics->clear();
                    data.lights->clear();
                });
}

// The tick removes a rope whose dynamic or brick went, not one that was only drawn on a
// dynamic that went.
TEST_F(SceneObjects, RopesGoWithTheirAnchorsInTheNextTick) {
    startWith(ropeScriptsStartScript);
    auto* brick = brickAt("brick", 1, {10, 3, -4}, 2, 3, 4, 0);
    run("d = createDynamic(figure, 0, 10, 0) e = createDynamic(figure, 0, 10, 5) "
        "onBrick = createRope({0, 0, 0}, brick) onDynamic = createRope({0, 0, 0}, d) "
        "drawn = createRope({0, 0, 0}, {0, 1, 0}) drawn:drawOn(1, e)");
    tick();
    EXPECT_EQ(results("getNumRopes()"), "3");
    loop->data().bricks->remove(brick, false);
    run("d:destroy() e:destroy()");
    tick();
    EXPECT_EQ(results("getNumRopes(), getRopeIdx(0) == drawn"), "1,true");
}

// Two bodies tied by a rope of 10 and pushed apart stay within 10 of each other; without the
// rope they part far further.
TEST_F(SceneObjects, ARopeKeepsTwoDynamicsWithinItsLength) {
    startWith(ropeScriptsStartScript);
    run("a = createDynamic(figure, 0, 50, 0) b = createDynamic(figure, 4, 50, 0) "
        "a:setGravity(0, 0, 0) b:setGravity(0, 0, 0) rope = createRope(a, b, 10)");
    ASSERT_TRUE(log.errors().empty()) << log.dump();
    for (int step = 0; step < 120; step++) {
        run("a:setVelocity(-10, 0, 0) b:setVelocity(10, 0, 0)");
        tick(1000.0f / 60);
    }
    EXPECT_EQ(results("rope:getLength()"), "10.0000");
    float span = std::stof(results("rope:getSpan()"));
    EXPECT_GT(span, 9.0f);
    EXPECT_LE(span, 10.25f);
    EXPECT_EQ(loop->data().world->ropes.size(), 1u);

    run("rope:destroy()");
    for (int step = 0; step < 60; step++) {
        run("a:setVelocity(-10, 0, 0) b:setVelocity(10, 0, 0)");
        tick(1000.0f / 60);
    }
    EXPECT_GT(std::stof(results("(b:getPosition()) - (a:getPosition())")), 11.0f);
    EXPECT_TRUE(loop->data().world->ropes.empty());
}

// A rope with both ends on one body, or an end on a body outside the physics world, is drawn
// but makes no constraint (a constraint of a body with itself breaks the solver); once both
// ends are separate bodies in the world it holds them.
TEST_F(SceneObjects, ARopeOnOneBodyOrABodyOutOfTheWorldMakesNoConstraint) {
    startWith(ropeScriptsStartScript);
    run("a = createDynamic(figure, 0, 50, 0) b = createDynamic(figure, 4, 50, 0) "
        "same = createRope(a, a) same:setEnd(2, a, 1, 0, 0)");
    auto& data = loop->data();
    for (int step = 0; step < 10; step++)
        tick();
    EXPECT_TRUE(data.world->ropes.empty());
    EXPECT_EQ(results("getNumRopes()"), "1");

    auto held = dynamicNamed("b");
    held->removeFromWorld();
    run("same:setEnd(2, b)");
    tick();
    EXPECT_TRUE(data.world->ropes.empty());
    held->returnToWorld(held->getBody()->getWorldTransform());
    tick();
    EXPECT_EQ(data.world->ropes.size(), 1u);
}

} // namespace
} // namespace qvl::lua::test

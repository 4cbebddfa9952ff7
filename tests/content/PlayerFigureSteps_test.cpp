// The shipped player figure under the movement step, headless: sized against the brick grid, it
// walks up onto a 1-unit ledge and is stopped by a 1.7-unit one.
#include <gtest/gtest.h>

#include "graphics/Model.h"
#include "simulation/MovementTestSupport.h"
#include "simulation/PlayerController.h"

namespace qvl::simulation {
namespace {

class PlayerFigureSteps : public test::MovementFixture {
protected:
    PlayerFigureSteps() {
        type = std::make_shared<DynamicType>();
        type->serverSideLoad("Assets/vazovevuv/vazovevuv.txt", 1, glm::vec3(0.02f));
    }
};

TEST_F(PlayerFigureSteps, WalksOntoAOneUnitLedgeButNotAOnePointSevenOne) {
    ASSERT_TRUE(type->model && type->model->loaded);
    ASSERT_EQ(type->model->path, "Assets/vazovevuv/vazovevuv.txt") << "not the cube put in its place";
    struct Case {
        float height;
        bool climbs;
    };
    Case const cases[] = {{1.0f, true}, {1.7f, false}};
    float x = 0;
    for (Case const& c : cases) {
        auto body = makeBody(x, 0);
        float const ground = lowest(*body);
        EXPECT_NEAR(ground, 0.0f, 0.1f);
        // A wide ledge 40 units deep whose face is 1 unit ahead of the figure's front (z 0.6).
        float const face = 1.6f;
        addBlock(btVector3(x, ground + c.height - 5.0f, face + 20.0f), btVector3(4, 5, 20));
        x += 20;
        PlayerController controller;
        controller.target = body;
        controller.onServer = true;
        MovementKeys forward;
        forward.forward = true;
        for (int step = 0; step < 40; step++)
            tick(controller, forward);
        btVector3 at = body->getPosition();
        if (c.climbs) {
            EXPECT_NEAR(lowest(*body), ground + c.height, 0.1f) << c.height;
            EXPECT_GT(at.z(), face) << c.height;
        } else {
            EXPECT_LT(lowest(*body), ground + 0.1f) << c.height;
            EXPECT_LT(at.z(), face) << c.height;
        }
    }
}

} // namespace
} // namespace qvl::simulation

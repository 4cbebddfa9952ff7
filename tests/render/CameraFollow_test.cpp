// The camera following a dynamic: gliding into the head, hiding the own model, third-person
// distances from the scale, and an obstruction bringing the camera in.
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include "bricks/BrickHolder.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "render/Camera.h"
#include "simulation/DynamicTestSupport.h"
#include "simulation/PhysicsBody.h"

namespace qvl::render {
namespace {

// Runs a camera that targets a physics dynamic and checks where it ends up and when the target's
// own model is hidden. SetUp binds the two, eye() works out the expected head position from the
// body, and frames() steps the camera by a fixed frame time. Follow distance carries over from one
// frames() call to the next, so the frame counts and their order decide the expected values.
class CameraFollow : public simulation::test::DynamicFixture {
protected:
    void SetUp() override {
        dynamic = makeServerDynamic(btVector3(10, 2, 10));
        ASSERT_TRUE(dynamic->modelInstance);
        dynamic->controlledHere = true; // drawn from its own body
        camera.target = dynamic;
        // Looking along +z puts the following camera at a smaller z than the head, which is the
        // side where the wall test places its wall.
        camera.setDirection({0, 0, 1});
    }
    glm::vec3 eye() const {
        btVector3 origin = dynamic->body->get()->getWorldTransform().getOrigin();
        return glm::vec3(origin.x(), origin.y(), origin.z()) +
               serverType->model->eyeOffset * serverType->model->scale * dynamic->scale;
    }
    // Frames of `ms` until `done` or `limit` frames; counts the hidden flag's changes to true.
    int frames(float ms, int count) {
        // Counts changes rather than hidden frames, so a model that stays hidden adds 0.
        int hides = 0;
        for (int i = 0; i < count; i++) {
            bool before = dynamic->modelInstance->hidden;
            camera.render(nullptr, ms, world);
            hides += !before && dynamic->modelInstance->hidden;
        }
        return hides;
    }

    Camera camera{1.0f, 90.0f, 0.5f, 1000.0f};
    std::shared_ptr<simulation::Dynamic> dynamic;
};

TEST_F(CameraFollow, FirstPersonGlidesIntoTheHead) {
    camera.render(nullptr, 0, world);
    EXPECT_NEAR(glm::length(camera.position - (eye() - camera.direction * 30.0f)), 0.0f, 1e-4);
    EXPECT_FALSE(dynamic->modelInstance->hidden);
    // The glide covers 0.1 units a millisecond: 30 - 25 = 5 after 250 ms, which is not yet below
    // 5, then 2.5 after 275 ms and 0 after 300 ms.
    EXPECT_EQ(frames(25, 10), 0) << "250 ms in: 5 units behind, still shown";
    EXPECT_EQ(frames(25, 1), 1) << "hidden once the distance drops below 5";
    EXPECT_TRUE(dynamic->modelInstance->hiddenViewOnly);
    EXPECT_EQ(frames(25, 1), 0);
    EXPECT_NEAR(glm::length(camera.position - eye()), 0.0f, 1e-4) << "in the head within 300 ms";
}

TEST_F(CameraFollow, ThirdPersonDistanceFollowsTheScale) {
    camera.firstPerson = false;
    // Both results fit 30 units times the largest scale component, with 30 as the floor: 30 * 2 =
    // 60, while a scale of 0.5 still gives 30.
    for (auto [scale, wanted] : {std::pair{glm::vec3(2, 0.5f, 1), 60.0f}, {glm::vec3(0.5f), 30.0f}}) {
        dynamic->scale = scale;
        camera.followDistance = 0;
        frames(100, 20);
        EXPECT_EQ(camera.followDistance, wanted);
        EXPECT_FALSE(dynamic->modelInstance->hidden);
    }
}

TEST_F(CameraFollow, WallBehindBringsTheCameraIn) {
    camera.firstPerson = false;
    frames(100, 5);
    ASSERT_EQ(camera.followDistance, 30.0f);
    bricks::BrickHolder store(world, nullptr, nullptr);
    auto wall = std::make_unique<bricks::Brick>();
    wall->id = 1;
    glm::vec3 e = eye();
    wall->x = static_cast<int>(e.x) - 8;
    wall->y = 0;
    wall->z = static_cast<int>(std::floor(e.z - 3)) - 1; // its far face at eye.z - 3
    wall->width = 16;
    wall->length = 1;
    wall->height = 30;
    // Read before std::move empties the pointer. Rounding down leaves a gap of 3 to under 4: an
    // eye at z = 10.4 gives wall z 6, face 7 and gap 3.4.
    float face = static_cast<float>(wall->z + 1);
    store.insert(std::move(wall));
    // One 16 ms frame is enough, so moving in is immediate and not held to the 0.1 units a
    // millisecond used for backing out.
    frames(16, 1);
    EXPECT_NEAR(camera.followDistance, e.z - face, 1e-3);
    EXPECT_NEAR(e.z - face, 3.0f, 1.0f);
    EXPECT_TRUE(dynamic->modelInstance->hidden);

    store.clear();
    float before = camera.followDistance;
    frames(10, 1);
    EXPECT_NEAR(camera.followDistance, before + 1.0f, 1e-4) << "backs out at 0.1 units a millisecond";
}

} // namespace
} // namespace qvl::render

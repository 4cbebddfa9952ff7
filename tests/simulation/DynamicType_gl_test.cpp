// A dynamic type draws the copies of its model on the client. Needs a display: run under
// xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "../graphics/ModelTestGl.h"
#include "DynamicTestSupport.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "graphics/TextureManager.h"
#include "support/GlTestContext.h"
#include "support/LogCapture.h"

namespace qvl::simulation {
namespace {

TEST(DynamicTypeGl, RenderDrawsEveryInstanceOfTheModel) {
    qvl::test::GlTestContext gl;
    ASSERT_TRUE(gl.valid());
    qvl::test::ScopedCurrentPath cwd(qvl::test::sourceDir() / "game");
    qvl::test::LogCapture log;
    DynamicType server;
    server.serverSideLoad(DynamicType::cubeModelPath, 0, glm::vec3(1.0f));
    // The client's textures outlive its types, as in the
    // game, where one manager serves the session.
    auto textures = std::make_shared<graphics::TextureManager>();
    DynamicType client;
    std::string popup;
    client.loadFromPacket(test::bytesOf(server.createTypePacket()), textures, popup);
    ASSERT_TRUE(client.model && client.model->loaded) << log.dump();

    qvl::test::SkinProgram program;
    program.setViewProjection(glm::ortho(-4.0f, 4.0f, -4.0f, 4.0f, -10.0f, 10.0f));
    qvl::test::Offscreen target(64);
    auto drawn = [&] {
        client.model->updateAll(0.0f, glm::vec3(0.0f), 0.0f);
        target.clear();
        client.render(nullptr, false);
        return qvl::test::Offscreen::count(target.covered());
    };
    EXPECT_EQ(drawn(), 0u) << "no instance, nothing drawn";
    graphics::ModelInstance left(client.model.get()), right(client.model.get());
    left.setModelTransform(glm::translate(glm::mat4(1.0f), glm::vec3(-2, 0, 0)));
    right.setModelTransform(glm::translate(glm::mat4(1.0f), glm::vec3(2, 0, 0)));
    drawn();
    EXPECT_TRUE(target.at(16, 32)) << "the cube on the left";
    EXPECT_TRUE(target.at(48, 32)) << "the cube on the right";
    EXPECT_FALSE(target.at(32, 32)) << "nothing between them";
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
} // namespace qvl::simulation

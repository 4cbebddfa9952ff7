#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <glm/vec3.hpp>

namespace qvl::graphics {
class ShaderManager;
}
namespace qvl::simulation {
class PhysicsWorld;
}

namespace qvl::render {

// The debug physics view's wireframes: the collision shapes of the bodies of one Bullet world
// near a point, drawn as lines over the finished picture, without the depth test, so that shapes
// inside models (a player's capsule, a vehicle's hull) show as well. Moving bodies are green
// (light blue while asleep), bodies that never move (bricks, the ground) yellow. Bricks are fixed
// bodies that the Bullet world does not list, so the bodies are found through the broadphase;
// only the part of a concave shape (terrain) inside the region is drawn, and at most `maxLines`
// lines are kept, so a large build or terrain costs a bounded amount per frame. Each frame:
// collect, then render. Main thread only, with the render context current.
class PhysicsDebugDrawer : public btIDebugDraw {
public:
    static constexpr size_t maxLines = 100000;
    // Position and colour, three floats each.
    static constexpr int floatsPerVertex = 6;

    PhysicsDebugDrawer();
    ~PhysicsDebugDrawer() override;
    PhysicsDebugDrawer(PhysicsDebugDrawer const&) = delete;
    PhysicsDebugDrawer& operator=(PhysicsDebugDrawer const&) = delete;

    // Replaces the lines with the shapes of `world`'s bodies whose bounds reach into the cube of
    // half size `radius` around `centre`, and uploads them.
    void collect(simulation::PhysicsWorld& world, glm::vec3 centre, float radius);
    // Draws the collected lines with the "physicsLines" program; nothing without lines or program.
    void render(std::shared_ptr<graphics::ShaderManager> const& shaders) const;

    size_t lineCount() const { return vertices.size() / (2 * floatsPerVertex); }

    void drawLine(btVector3 const& from, btVector3 const& to, btVector3 const& color) override;
    void drawContactPoint(btVector3 const&, btVector3 const&, btScalar, int, btVector3 const&) override {}
    void reportErrorWarning(char const*) override {}
    void draw3dText(btVector3 const&, char const*) override {}
    void setDebugMode(int) override {}
    int getDebugMode() const override { return DBG_DrawWireframe; }

private:
    void addObject(simulation::PhysicsWorld& world, btCollisionObject const& object, btVector3 const& low,
                   btVector3 const& high);

    uint32_t vertexArray = 0;
    uint32_t vertexBuffer = 0;
    std::vector<float> vertices;
    size_t uploaded = 0; // vertices in the buffer
};

} // namespace qvl::render

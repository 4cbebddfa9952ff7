/*
 * Collects collision shapes as coloured line vertices in one float array and draws them with
 * OpenGL. The broadphase finds the objects in a cube, and addObject sends each one either through
 * a triangle callback or through Bullet's own debugDrawObject. Both ways end in drawLine, the one
 * place where the array grows and the line limit is enforced. The draw call uses the vertex count
 * stored at the last upload, so a frame's collect must come before its render.
 */
#include "render/PhysicsDebugDrawer.h"

#include <BulletCollision/BroadphaseCollision/btBroadphaseInterface.h>
#include <BulletCollision/CollisionShapes/btConcaveShape.h>
#include <GL/glew.h>
#include <LinearMath/btAabbUtil2.h>

#include "graphics/GraphicsHelpers.h"
#include "graphics/Program.h"
#include "graphics/ShaderManager.h"
#include "simulation/PhysicsWorld.h"

namespace qvl::render {

namespace {

btVector3 const fixedColour(1.0f, 0.85f, 0.1f);
btVector3 const movingColour(0.2f, 1.0f, 0.2f);
btVector3 const sleepingColour(0.4f, 0.7f, 1.0f);

// Every object whose broadphase bounds touch the query box.
struct ObjectsInBox : btBroadphaseAabbCallback {
    // Plain pointers to objects owned elsewhere, so the list is good only while the world is left
    // unchanged.
    std::vector<btCollisionObject const*> found;
    bool process(btBroadphaseProxy const* proxy) override {
        found.push_back(static_cast<btCollisionObject const*>(proxy->m_clientObject));
        return true;
    }
};

// The edges of each triangle of a concave shape, placed in the world.
struct TriangleEdges : btTriangleCallback {
    // Both references must outlive the callback, which addObject ensures by using it within one
    // call.
    btIDebugDraw& drawer;
    btTransform const& transform;
    btVector3 colour;
    TriangleEdges(btIDebugDraw& drawer, btTransform const& transform, btVector3 colour)
        : drawer(drawer), transform(transform), colour(colour) {}
    // Corners arrive in the shape's own space. An edge shared by two triangles is added twice and
    // counts twice toward maxLines.
    void processTriangle(btVector3* triangle, int, int) override {
        btVector3 const a = transform * triangle[0], b = transform * triangle[1], c = transform * triangle[2];
        drawer.drawLine(a, b, colour);
        drawer.drawLine(b, c, colour);
        drawer.drawLine(c, a, colour);
    }
};

} // namespace

PhysicsDebugDrawer::PhysicsDebugDrawer() {
    glGenVertexArrays(1, &vertexArray);
    glGenBuffers(1, &vertexBuffer);
    // The vertex array records whichever buffer is bound when its attributes are set, so both are
    // bound first. Later uploads replace the buffer's store but not its name, so this setup stays
    // valid.
    glBindVertexArray(vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    graphics::setFloatAttributes({3, 3});
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

PhysicsDebugDrawer::~PhysicsDebugDrawer() {
    glDeleteBuffers(1, &vertexBuffer);
    glDeleteVertexArrays(1, &vertexArray);
}

void PhysicsDebugDrawer::drawLine(btVector3 const& from, btVector3 const& to, btVector3 const& color) {
    // Further lines are dropped silently. Each line takes 12 floats, so the array stops at
    // 1,200,000 floats.
    if (lineCount() >= maxLines)
        return;
    for (btVector3 const* point : {&from, &to})
        vertices.insert(vertices.end(),
                        {static_cast<float>(point->x()), static_cast<float>(point->y()), static_cast<float>(point->z()),
                         static_cast<float>(color.x()), static_cast<float>(color.y()), static_cast<float>(color.z())});
}

void PhysicsDebugDrawer::addObject(simulation::PhysicsWorld& world, btCollisionObject const& object,
                                   btVector3 const& low, btVector3 const& high) {
    btCollisionShape const* shape = object.getCollisionShape();
    if (!shape)
        return;
    btVector3 colour = object.isStaticObject() ? fixedColour : object.isActive() ? movingColour : sleepingColour;
    btTransform const& transform = object.getWorldTransform();
    // A static plane also counts as concave in Bullet but has no end, so it goes to
    // debugDrawObject instead.
    if (shape->isConcave() && shape->getShapeType() != STATIC_PLANE_PROXYTYPE) {
        // Only the triangles inside the region: a terrain tile holds far more than a frame needs.
        btVector3 localLow, localHigh;
        // processAllTriangles expects a box in the shape's own space. The result is the
        // axis-aligned box around the turned region, so it can be larger: a turn of 45 degrees
        // about one axis makes the other two sides about 1.41 times as long, and some triangles
        // outside the region are drawn too.
        btTransformAabb(low, high, 0.0f, transform.inverse(), localLow, localHigh);
        TriangleEdges edges(*this, transform, colour);
        static_cast<btConcaveShape const*>(shape)->processAllTriangles(&edges, localLow, localHigh);
        return;
    }
    // Reaches drawLine only while collect has this object installed as the world's drawer.
    world.dynamicsWorld->debugDrawObject(transform, shape, colour);
}

void PhysicsDebugDrawer::collect(simulation::PhysicsWorld& world, glm::vec3 centre, float radius) {
    vertices.clear();
    if (world.dynamicsWorld && world.broadphase) {
        btVector3 const middle(centre.x, centre.y, centre.z), reach(radius, radius, radius);
        btVector3 const low = middle - reach, high = middle + reach;
        ObjectsInBox inBox;
        world.broadphase->aabbTest(low, high, inBox);
        // debugDrawObject draws through the world's drawer; the world keeps none of its own.
        btIDebugDraw* before = world.dynamicsWorld->getDebugDrawer();
        world.dynamicsWorld->setDebugDrawer(this);
        // Skips the remaining objects once the array is full; the object that crosses the limit is
        // cut off by drawLine.
        for (btCollisionObject const* object : inBox.found)
            if (object && lineCount() < maxLines)
                addObject(world, *object, low, high);
        world.dynamicsWorld->setDebugDrawer(before);
    }
    // Counts vertices, not lines: 10 lines are 120 floats and 20 vertices. It is set even when
    // zero, so that render does not draw the previous frame's buffer again.
    uploaded = vertices.size() / floatsPerVertex;
    if (uploaded == 0)
        return;
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(),
                 GL_STREAM_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void PhysicsDebugDrawer::render(std::shared_ptr<graphics::ShaderManager> const& shaders) const {
    if (uploaded == 0 || !shaders || !shaders->physicsLines || !shaders->physicsLines->compiled)
        return;
    shaders->physicsLines->use();
    // Depth testing is left enabled afterwards, whatever its state was before.
    glDisable(GL_DEPTH_TEST);
    glBindVertexArray(vertexArray);
    glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(uploaded));
    glBindVertexArray(0);
    glEnable(GL_DEPTH_TEST);
}

} // namespace qvl::render

#pragma once

#include <memory>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

class btRigidBody;

namespace qvl {
class SettingManager;
}
namespace qvl::graphics {
class ShaderManager;
}
namespace qvl::simulation {
class Dynamic;
class PhysicsWorld;
} // namespace qvl::simulation
namespace qvl::ui {
class InputMap;
}

namespace qvl::render {

// The client's one view of the world: projection and view matrices, following a bound dynamic
// in first or third person, mouse look, free flying, zoom, the camera uniform block (also
// mirrored for the water reflection), the mouse ray and the sun shadow cascades. Main thread.
class Camera {
public:
    Camera(float aspect, float fov, float nearPlane, float farPlane);

    // Re-reads input/mousesensitivity, input/invertmousey, graphics/drawdistance (100..1000)
    // and graphics/fieldofview (60..120).
    void updateSettings(std::shared_ptr<SettingManager> const& settings);
    void setAspectRatio(float aspect);
    void updateProjection();
    // Mouse look with the negated relative motion (the client passes -xrel, -yrel).
    void turn(float dx, float dy);
    // Free flying for one frame of `ms` milliseconds.
    void control(float ms, std::shared_ptr<ui::InputMap> const& input);
    void swapPerson() { firstPerson = !firstPerson; }
    void setPosition(glm::vec3 const& value) { position = value; }
    void setUp(glm::vec3 const& value) { up = value; }
    // Components nearer zero than 0.001 become +0.001, so the look-at never degenerates.
    void setDirection(glm::vec3 const& value);
    glm::vec3 getPosition() const { return position; }
    glm::vec3 getDirection() const { return direction; }

    // The per-frame update: zoom easing, following the target, the view matrices and the
    // camera block (uploaded). `world` may be null (no obstruction ray).
    void render(std::shared_ptr<graphics::ShaderManager> const& shaders, float ms,
                std::shared_ptr<simulation::PhysicsWorld> const& world);
    void uploadUniforms(std::shared_ptr<graphics::ShaderManager> const& shaders) const;
    // The camera mirrored about the plane y = waterLevel, uploaded; the camera is unchanged.
    void uploadReflectionUniforms(std::shared_ptr<graphics::ShaderManager> const& shaders, float waterLevel) const;
    // The point on the ray through the screen position (-1..1 both ways) at the depth
    // 2 far near / (far + near) in front of the eye.
    glm::vec3 mouseCoordsToWorldSpace(glm::vec2 ndc) const;
    // Three sun cascade matrices (and radii when `cascadeRadii` is not null).
    void calculateLightSpaceMatricies(glm::vec3 sunDirection, float shadowDistance, int shadowMapSize,
                                      glm::mat4* lightSpaceMatrices, float* cascadeRadii) const;
    // The four split depths of the cascades for a shadow distance.
    void cascadeSplits(float shadowDistance, float splits[4]) const;

    glm::mat4 view{1.0f};
    glm::mat4 skyView{1.0f};
    glm::mat4 projection{1.0f};
    glm::vec3 position{0.0f};
    glm::vec3 direction{0.0f, 0.0f, 1.0f};
    glm::vec3 up{0.0f, 1.0f, 0.0f};
    float baseFov = 90.0f;
    float zoomFov = 15.0f;
    float fov = 90.0f;
    float nearPlane = 0.5f;
    float farPlane = 1000.0f;
    float aspect = 1.0f;
    float mouseSensitivity = 1.0f;
    bool invertMouseY = false;
    bool firstPerson = true;
    float followDistance = 30.0f;
    bool zooming = false;
    float followDistanceScale = 30.0f;
    float minFollowDistance = 0.0f;
    btRigidBody* ignoredBody = nullptr;
    std::weak_ptr<simulation::Dynamic> target;
    bool freeFlying = true;
    bool mouseLook = true;
    bool upFollowsTarget = false;

private:
    void followTarget(simulation::Dynamic& dynamic, float ms, simulation::PhysicsWorld* world);
};

} // namespace qvl::render

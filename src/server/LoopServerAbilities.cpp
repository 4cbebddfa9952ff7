// The visible side of the players' abilities, once a tick after the bodies moved: jet flames at
// a jetting body's feet, the free-camera light at the camera and the flashlight along the look.
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include <glm/geometric.hpp>

#include "graphics/Model.h"
#include "server/ClientData.h"
#include "server/EmitterTypes.h"
#include "server/LoopServer.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/Emitter.h"
#include "simulation/Light.h"

namespace qvl::server {

namespace {

constexpr char const* jetEmitterType = "playerJetEmitter";
constexpr std::array<char const*, 2> feet{"Left_Foot", "Right_Foot"};
// The flashlight follows the look only once it turned by more than a degree (cos 1°), so that
// small jitter does not send a light update every tick.
constexpr float flashlightTurnCosine = 0.9998477f;

bool hasFlames(simulation::PlayerController const& controller) {
    for (auto const& flame : controller.jetEmitters)
        if (!flame.expired())
            return true;
    return false;
}

void putOutFlames(ServerProgramData const& pd, simulation::PlayerController& controller) {
    for (auto& flame : controller.jetEmitters) {
        auto alive = flame.lock();
        flame.reset();
        if (alive && pd.emitters)
            pd.emitters->destroy(alive);
    }
}

// One flame per foot mesh; a model without a right foot gets only the first, attached to the
// left foot or (without that too) to the body as a whole.
void lightFlames(ServerProgramData const& pd, simulation::PlayerController& controller,
                 std::shared_ptr<simulation::Dynamic> const& body) {
    graphics::Model const* model = body->type ? body->type->model.get() : nullptr;
    for (size_t foot = 0; foot < feet.size(); foot++) {
        int mesh = model ? model->getMeshIdx(feet[foot]) : -1;
        if (mesh == -1 && foot == 1)
            return;
        auto flame = server::spawnEmitterAt(&pd, jetEmitterType, simulation::toGlm(body->getPosition()));
        if (!flame)
            return;
        flame->attachToDynamic(body, mesh, glm::vec3(0.0f));
        controller.jetEmitters[foot] = flame;
    }
}

} // namespace

void LoopServer::updatePlayerAbilities() {
    // A snapshot: taking a player's effects apart must not disturb the walk.
    std::vector<std::shared_ptr<ClientData>> players = state.clients;
    for (auto const& player : players) {
        for (auto& controller : player->controllers) {
            auto body = controller.target.lock();
            bool jetting = body && body->body && body->isInWorld() && controller.jet && controller.jetsEnabled;
            bool flames = hasFlames(controller);
            if (flames && !jetting)
                putOutFlames(state, controller);
            else if (jetting && !flames)
                lightFlames(state, controller, body);
        }

        if (auto light = player->freeCameraLight.lock()) {
            if (player->freeCameraOn && !player->controllers.empty())
                light->setPosition(player->getCameraPosition());
            else
                player->setFreeCamera(&state, false);
        }

        if (auto light = player->flashlight.lock()) {
            auto body = player->controllers.empty() ? nullptr : player->controllers.front().target.lock();
            if (!body) {
                player->setFlashlight(&state, false, light->colour);
                continue;
            }
            glm::vec3 look = player->controllers.front().lookDirection;
            float length = std::sqrt(look.x * look.x + look.y * look.y + look.z * look.z);
            if (length > 0.0001f && glm::dot(look / length, light->direction) < flashlightTurnCosine)
                light->setDirection(look);
        }
    }
}

} // namespace qvl::server

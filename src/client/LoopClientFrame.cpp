#include "client/LoopClient.h"

#include "client/Simulation.h"
#include "graphics/RenderContext.h"
#include "render/Environment.h"
#include "ui/UserInterface.h"

namespace qvl::client {

void LoopClient::renderEverything(float) {
    // Until the world is drawn, the frame shows the fog colour of the time of day behind the
    // user interface.
    render::Environment environment;
    auto toVector = [](Simulation::Colour const& colour) { return glm::vec3(colour[0], colour[1], colour[2]); };
    for (size_t phase = 0; phase < environment.phases.size(); phase++) {
        Simulation::DayPhase const& from = simulation.dayPhases[phase];
        environment.phases[phase] = {toVector(from.sky), toVector(from.fog), toVector(from.sun), toVector(from.ambient)};
    }
    environment.fogStartSetting = simulation.fogStart;
    environment.fogEndSetting = simulation.fogEnd;
    environment.fogHeightSetting = simulation.fogHeight;
    environment.calc(simulation.timeOfDay, 1000.0f);
    glm::vec3 fog = glm::clamp(environment.fogColor, glm::vec3(0.0f), glm::vec3(1.0f));

    data.renderContext->select();
    data.renderContext->clear(fog.r, fog.g, fog.b, 1.0f, true);
    data.userInterface->render(static_cast<float>(data.renderContext->width),
                               static_cast<float>(data.renderContext->height), false);
    data.renderContext->swap();
}

} // namespace qvl::client

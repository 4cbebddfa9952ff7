/*
 * Turns the flashlight key, the time of day and the driven vehicle into flashlight state, and
 * builds the light shown while a light is edited in the wrench dialog. updateFlashlight keeps its
 * state in own between frames: a short press toggles the light, a longer one walks a colour value
 * that flashlightColor turns into RGB, and one lambda sends both and resets the resend timer.
 * updateLightPreview is independent of that: it appends at most one source to the caller's list
 * and reports the id of the edited light, which renderPointLights then skips.
 */
#include "client/LoopClient.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <SDL2/SDL.h>
#include <glm/gtc/quaternion.hpp>

#include "bricks/Brick.h"
#include "bricks/BrickAttachments.h"
#include "bricks/BrickHolder.h"
#include "client/Client.h"
#include "core/ProtocolIds.h"
#include "render/PointLightSource.h"
#include "simulation/Dynamic.h"
#include "simulation/Light.h"
#include "simulation/PlayerController.h"
#include "tools/WrenchDialog.h"
#include "ui/InputMap.h"
#include "vehicles/Vehicle.h"

namespace qvl::client {

namespace {

constexpr float colourHoldMs = 350;   // a longer press walks the colour instead of toggling
constexpr float colourResendMs = 100; // the fastest the colour is sent again while it walks
constexpr float colourTurnMs = 8000;  // one turn of the colour curve

// headlightSwitch goes out while the driven vehicle has netFlags[0] set; it carries black and
// leaves own.flashlightOn alone.
enum FlashlightState : uint8_t { lightOff = 0, lightOn = 1, headlightSwitch = 2 };

// Request 12 (flashlightRequest; bytes in core/ProtocolIds.h): the state and the colour.
void sendFlashlightRequest(client::Client* client, uint8_t state, glm::vec3 const& colour) {
    if (!client)
        return;
    // One byte of request id, one of state and three 4-byte floats make 2 + 12 = 14 bytes. The
    // floats go in the machine's own byte order.
    char packet[14];
    packet[0] = static_cast<char>(wireId(RequestId::flashlightRequest));
    packet[1] = static_cast<char>(state);
    float channels[3] = {colour.r, colour.g, colour.b};
    std::memcpy(packet + 2, channels, sizeof channels);
    client->send(packet, sizeof packet, network::PacketChannel::events);
}

} // namespace

// Hue runs once round from 0 to 1, and within 0.1 of either end the colour fades to white, so 0
// and 1 are both white and the walk wraps without a jump. A value of 0.5 gives 3, 1 and 5 for
// turned, so (0, 1, 1), a full cyan.
glm::vec3 flashlightColor(float value) {
    float saturation = std::clamp(std::min(value, 1 - value) / 0.1f, 0.0f, 1.0f);
    glm::vec3 colour;
    float const offsets[3] = {0, 4, 2};
    for (int channel = 0; channel < 3; channel++) {
        float turned = std::fmod(6 * value + offsets[channel], 6.0f);
        // fmod keeps the sign of its first argument, so a negative value needs one more turn to
        // land in 0 to 6.
        if (turned < 0)
            turned += 6;
        float c = std::clamp(std::fabs(turned - 3) - 1, 0.0f, 1.0f);
        colour[channel] = c * saturation + (1 - saturation);
    }
    return colour;
}

void LoopClient::updateFlashlight(float milliseconds) {
    // Null stands for not connected from here on; the branches below then keep the light off
    // locally.
    Client* client = own.client && own.client->connected ? own.client.get() : nullptr;
    auto send = [&](uint8_t state) {
        sendFlashlightRequest(client, state, flashlightColor(own.flashlightColorValue));
        own.flashlightSinceSendMs = 0;
        own.flashlightSendPending = false;
    };
    bool pressed = data.inputMap && data.inputMap->pollCommand(ui::InputCommand::flashlight);

    // A new own body decides by the time of day whether the light starts on.
    std::shared_ptr<simulation::Dynamic> body =
        simulation.playerControllers.empty() ? nullptr : simulation.playerControllers.front()->target.lock();
    // Runs once per body. The body is remembered only after the world state has arrived; otherwise
    // the choice would be made on an early time of day and not be made again.
    if (body && simulation.worldStateReceived && own.nightSwitchBody.lock() != body) {
        own.nightSwitchBody = body;
        // A day is 1000 units: 2900 gives 0.9, which is night, and -100 gives -0.1, which the next
        // step also turns into 0.9.
        double fraction = std::fmod(simulation.timeOfDay, 1000.0) / 1000.0;
        if (fraction < 0)
            fraction += 1;
        bool night = fraction < 0.22 || fraction > 0.78;
        if (night && simulation.canUseFlashlight) {
            own.flashlightOn = client != nullptr;
            if (client)
                send(lightOn);
        } else {
            bool wasOn = own.flashlightOn;
            own.flashlightOn = false;
            if (wasOn && client)
                send(lightOff);
        }
    }

    auto driven = simulation.vehicles ? ControllerStep::getDrivenVehicle(simulation) : nullptr;
    // The vehicle's headlight takes over the key. Clearing the hold keeps a press begun before
    // entering from toggling the flashlight afterwards.
    if (driven && driven->netFlags[0]) {
        own.flashlightHoldMs = 0;
        own.flashlightColorChanging = false;
        if (client) {
            if (pressed)
                sendFlashlightRequest(client, headlightSwitch, glm::vec3(0.0f));
        } else {
            own.flashlightOn = false;
        }
        return;
    }

    if (!simulation.canUseFlashlight || !client) {
        own.flashlightOn = false;
        own.flashlightHoldMs = 0;
        own.flashlightColorChanging = false;
        return;
    }
    bool held = data.inputMap && data.inputMap->isCommandKeydown(ui::InputCommand::flashlight);
    if (held) {
        own.flashlightHoldMs += milliseconds;
        if (own.flashlightHoldMs >= colourHoldMs) {
            // A frame of 16 ms moves the colour by 0.002, and fmod wraps it below 1.
            own.flashlightColorValue = std::fmod(own.flashlightColorValue + milliseconds / colourTurnMs, 1.0f);
            own.flashlightColorChanging = true;
            own.flashlightSinceSendMs += milliseconds;
            own.flashlightSendPending = true;
            // Walking the colour of a dark light turns it on and sends at once; later sends wait
            // for 100 ms, so with 16 ms frames the seventh one sends.
            if (!own.flashlightOn) {
                own.flashlightOn = true;
                send(lightOn);
            } else if (own.flashlightSinceSendMs >= colourResendMs) {
                send(lightOn);
            }
        } else {
            own.flashlightSinceSendMs += milliseconds;
            if (own.flashlightSendPending &&
                !(own.flashlightColorChanging && own.flashlightSinceSendMs < colourResendMs))
                send(own.flashlightOn ? lightOn : lightOff);
        }
    } else if ((own.flashlightHoldMs > 0 || pressed) && !own.flashlightColorChanging) {
        // A short press toggles on release, since only then is it known not to be a colour hold.
        // pressed also catches a tap that no frame saw as held.
        own.flashlightOn = !own.flashlightOn;
        own.flashlightHoldMs = 0;
        own.flashlightSinceSendMs += milliseconds;
        send(own.flashlightOn ? lightOn : lightOff);
    } else {
        // The release that ends a colour walk does not toggle; it sends the last colour if the
        // resend interval had held it back.
        own.flashlightColorChanging = false;
        own.flashlightHoldMs = 0;
        own.flashlightSinceSendMs += milliseconds;
        if (own.flashlightSendPending)
            send(own.flashlightOn ? lightOn : lightOff);
    }
}

void LoopClient::updateLightPreview(std::vector<render::PointLightSource>& lights, unsigned int& previewedLightId) {
    previewedLightId = ~0u;
    unsigned brickId = ~0u;
    unsigned vehicleId = ~0u;
    bricks::BrickAttachments& preview = own.previewSettings;
    // Points at the object that getLightPreview fills below, so it holds this frame's values only
    // after that call.
    bricks::BrickAttachments const* settings = &preview;
    if (!data.wrenchDialog || !data.wrenchDialog->getLightPreview(brickId, vehicleId, previewedLightId, preview)) {
        previewedLightId = ~0u;
        own.previewLight.reset();
        return;
    }
    bricks::Brick const* brick = brickId != ~0u && simulation.bricks ? simulation.bricks->find(brickId) : nullptr;
    vehicles::Vehicle const* vehicle = nullptr;
    if (vehicleId != ~0u && simulation.vehicles) {
        for (auto const& candidate : simulation.vehicles->objects)
            if (candidate->getID() == vehicleId) {
                vehicle = candidate.get();
                break;
            }
    }
    // previewedLightId keeps what the dialog gave, so the edited light stays hidden when its
    // settings have no light.
    if ((!brick && !vehicle) || !settings->hasLight) {
        own.previewLight.reset();
        return;
    }
    glm::vec3 position;
    glm::vec3 direction = settings->direction;
    if (brick) {
        position = brick->center() + settings->offset;
        if (vehicle)
            direction = vehicle->drawnRotation * direction;
    } else {
        // The offset is counted from the vehicle's frontCentre and turned with the vehicle, so the
        // preview stays in place on it as it drives.
        position = vehicle->drawnPosition + vehicle->drawnRotation * (vehicle->frontCentre + settings->offset);
        direction = vehicle->drawnRotation * direction;
    }
    if (!own.previewLight)
        own.previewLight = simulation::Light::makeLocal(position);
    simulation::Light& light = *own.previewLight;
    light.position = position;
    light.colour = settings->color;
    light.brightness = settings->brightness;
    light.flicker = settings->flicker;
    light.blinkPeriod = settings->blinkSpeed;
    light.blinkDepth = settings->blinkStrength;
    light.coronaWidth = settings->coronaWidth;
    light.coneAngle = settings->coneAngle;
    // Normalizing a vector of no length would give NaN, so the light then keeps the direction it
    // had.
    if (glm::length(direction) > 0.0001f)
        light.direction = glm::normalize(direction);
    light.spin = settings->spin;
    light.shadows = settings->shadows;
    unsigned tick = frameTicks();
    render::PointLightSource source;
    source.id = 2147483647u;
    source.position = light.getRenderedPosition(tick);
    source.color = light.colour;
    source.brightness = light.getRenderedBrightness(tick);
    source.coronaWidth = light.coronaWidth;
    source.range = light.getRange();
    source.direction = light.getRenderedDirection(tick);
    source.coneCosine = light.getConeCosine();
    source.castsShadows = light.shadows;
    lights.push_back(source);
}

} // namespace qvl::client

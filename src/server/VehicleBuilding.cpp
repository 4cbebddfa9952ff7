/*
 * Builds a vehicle from loose bricks and tells scripts and players about it. buildVehicle sorts
 * and checks the bricks before it creates anything, then works out a centre from which wheels,
 * seats, lights and bricks are placed, has the vehicle build its physics and queues it in
 * vehiclesWithNewBricks. sendNewVehicleBricks broadcasts the bricks of that queue and empties it,
 * while sendVehicleState gives one player the bricks of every vehicle. Raising the script event is
 * a separate step, announceVehicle, which buildVehicle leaves to its caller.
 */
#include <algorithm>
#include <cmath>

#include "bricks/BrickAttachments.h"
#include "bricks/BrickTypes.h"
#include "bricks/SpecialBrickType.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "network/JoinedClient.h"
#include "network/PacketChannel.h"
#include "network/Server.h"
#include "server/ClientData.h"
#include "server/EmitterTypes.h"
#include "server/ScriptEvents.h"
#include "server/ServerProgramData.h"
#include "server/VehicleOperations.h"
#include "simulation/Emitter.h"
#include "simulation/Light.h"
#include "simulation/ObjHolder.h"
#include "vehicles/Vehicle.h"

namespace qvl::server {

namespace {

// Only `wheel` keeps a brick out of the body; the steering wheel and the seats are body bricks
// with an extra duty.
enum class Role { body, wheel, steering, seat };

// Lengths and widths are compared with this directly. Heights are counted in plates, five to every
// two studs, so checkShape allows 40 * 5 / 2 = 100 of them.
constexpr int maxSpanStuds = 40;

// Type 0 has no special type and the others count from 1: type 5 looks up special type 4. A type
// the table does not know becomes an ordinary body brick, not an error.
Role roleOf(bricks::Brick const& brick, bricks::BrickTypes const& types) {
    if (brick.type == 0)
        return Role::body;
    bricks::SpecialBrickType const* special = types.getSpecial(static_cast<int>(brick.type) - 1);
    if (!special)
        return Role::body;
    switch (special->vehiclePart) {
    case 1:
        return Role::wheel;
    case 2:
        return Role::steering;
    case 3:
        return Role::seat;
    default:
        return Role::body;
    }
}

// The brick as the vehicle keeps it: id 0, from the grid corner, its own copy of the extras with
// nothing spawned yet.
bricks::Brick keptBrick(bricks::Brick const& brick, glm::ivec3 const& corner) {
    bricks::Brick kept = brick;
    kept.id = 0;
    // The corner is the body's lowest, so x 107 with the corner at 100 is kept as 7. Wheels may
    // lie outside the body, and theirs can come out negative.
    kept.x -= corner.x;
    kept.y -= corner.y;
    kept.z -= corner.z;
    // Copying the brick copies only the pointer to its extras; without this second copy the ids
    // written here and in attachBrickExtras would land in the input brick's extras.
    if (auto extras = brick.attachments()) {
        auto copy = std::make_shared<bricks::BrickAttachments>(*extras);
        copy->soundLoopId = copy->lightId = copy->emitterId = copy->vehicleId = copy->displayItemId = -1;
        kept.attachments() = copy;
    }
    return kept;
}

std::string tooMany(size_t limit, char const* what) {
    return "A vehicle can have at most " + std::to_string(limit) + " " + what + ".";
}

// The body bricks of every vehicle built by that connection or from its address: a player who
// connects again, or several times at once, keeps one share (joining connections are counted by
// address as well).
size_t playerVehicleBricks(server::ServerProgramData const& pd, network::JoinedClient const& builder) {
    // Wheels are not counted, here or in the number withinPlayerShare adds. An empty address is
    // never compared, or vehicles without one would count for every builder without one.
    size_t count = 0;
    for (auto const& vehicle : pd.vehicles->objects)
        if (vehicle && (vehicle->builderId == static_cast<int32_t>(builder.netId) ||
                        (!builder.address.empty() && vehicle->builderAddress == builder.address)))
            count += vehicle->bricks.size();
    return count;
}

void sendBricks(vehicles::Vehicle const& vehicle, std::function<void(std::string const&)> const& send) {
    for (auto const& packet : vehicle.makeBrickPackets())
        send(packet);
}

// The steps of buildVehicle, below it in this order.

// A vehicle's bricks by part: every brick but the wheels is a body brick, seats included.
struct VehicleParts {
    // These point into the input list, which must stay alive and unmoved while they are used.
    std::vector<bricks::Brick const*> wheels, seats, body;
    bricks::Brick const* steering = nullptr;
};
// Sorts the bricks into their parts; false, with the reason in `message`, when the parts make
// no vehicle: not exactly one steering wheel, no wheel, or too many of a part.
bool sortParts(std::vector<bricks::Brick> const& input, bricks::BrickTypes const& types, VehicleParts& parts,
               std::string& message);
// Whether the builder's vehicles, with these body bricks added, stay within a player's share.
bool withinPlayerShare(server::ServerProgramData const& pd, server::ClientData const* client, size_t bodyBricks,
                       std::string& message);
// Whether every wheel rolls along the steering wheel's axis (`u` its x part) and the body fits
// the largest span; `low` and `high` receive the body's corners.
bool checkShape(VehicleParts const& parts, double u, glm::ivec3& low, glm::ivec3& high, std::string& message);
// Each wheel's settings, clamped, in the order of the wheels.
std::vector<bricks::WheelSettings> wheelSettingsOf(std::vector<bricks::Brick const*> const& wheels);
// The middle of the body's box, moved up or down (unless the centre of mass is to be realistic)
// by how far the wheels' mean height with suspension lies from the body's mean, and a little.
glm::vec3 centreOf(VehicleParts const& parts, glm::ivec3 const& low, glm::ivec3 const& high,
                   bricks::SteeringSettings const& steering, std::vector<bricks::WheelSettings> const& wheelSettings);
void addSeats(vehicles::Vehicle& vehicle, std::vector<bricks::Brick const*> const& seats, glm::vec3 const& centre);
// The body and wheel bricks as the vehicle keeps them, and its wheels.
void addBricksAndWheels(vehicles::Vehicle& vehicle, VehicleParts const& parts, glm::ivec3 const& low,
                        glm::vec3 const& centre, std::vector<bricks::WheelSettings> const& wheelSettings);
// The body bricks' lights and emitters, spawned and carried by the vehicle; the steering wheel's
// headlight is kept as the vehicle's own.
void attachBrickExtras(server::ServerProgramData const& pd, std::shared_ptr<vehicles::Vehicle> const& vehicle,
                       VehicleParts const& parts, glm::vec3 const& centre);

} // namespace

// A null client stands for a build by a script: no share limit, no address and the builder id -1.
// A null result comes with its reason in `message`, except when `check` refuses, which leaves
// `message` as it was.
std::shared_ptr<vehicles::Vehicle> buildVehicle(server::ServerProgramData const* pd, server::ClientData* client,
                                                std::vector<bricks::Brick> const& input, std::string& message,
                                                std::function<bool()> const& check) {
    if (!pd || !pd->vehicles) {
        message = "There's no server to build a vehicle in.";
        return nullptr;
    }
    VehicleParts parts;
    if (!sortParts(input, pd->brickTypes, parts, message) ||
        !withinPlayerShare(*pd, client, parts.body.size(), message))
        return nullptr;
    bricks::Brick const* steeringBrick = parts.steering;
    // `angle` counts quarter turns. Rounding clears the tiny remainders of cos and sin, so that
    // angle 1 gives exactly u 0 and v 1.
    double theta = steeringBrick->angle * M_PI / 2;
    double u = std::round(std::cos(theta)), v = std::round(std::sin(theta));
    glm::ivec3 low(0), high(0);
    if (!checkShape(parts, u, low, high, message))
        return nullptr;
    // Asked once the bricks are known to fit but before anything is created, so a refusal has
    // nothing to undo.
    if (check && !check())
        return nullptr;

    bricks::SteeringSettings steering;
    if (auto extras = steeringBrick->attachments(); extras && extras->hasSteering)
        steering = extras->steering;
    steering.clampValues();
    std::vector<bricks::WheelSettings> const wheelSettings = wheelSettingsOf(parts.wheels);
    glm::vec3 const centre = centreOf(parts, low, high, steering, wheelSettings);

    auto vehicle = pd->vehicles->create();
    vehicle->builderId = client && client->client ? static_cast<int32_t>(client->client->netId) : -1;
    if (client && client->client)
        vehicle->builderAddress = client->client->address;
    vehicle->steering = steering;
    // Angle 0 (u 1, v 0) faces toward -x, angle 1 (u 0, v 1) toward +z.
    vehicle->forwardAxis = glm::vec3(static_cast<float>(-u), 0.0f, static_cast<float>(v));
    // Added to a kept brick's position, this gives its place from the centre: with the low corner
    // at 100 and the centre at 104 it is -4, so a brick kept at 2, once at 102, stands at -2.
    vehicle->brickOffset = glm::vec3(low.x - centre.x, bricks::plateHeight * low.y - centre.y, low.z - centre.z);
    // Two units behind the steering wheel's middle and one below it, measured from the centre.
    vehicle->seatPosition = steeringBrick->center() - centre - 2.0f * vehicle->forwardAxis - glm::vec3(0, 1, 0);
    addSeats(*vehicle, parts.seats, centre);
    // Compared with noDirt while still an int, as narrowing first could wrap a large index into
    // another type's. An empty name, an unknown type and an index too large all end as noDirt.
    int dirt = pd->vehicleDirtEmitter.empty() ? -1 : server::findEmitterTypeIndex(pd, pd->vehicleDirtEmitter);
    vehicle->dirtEmitterType =
        dirt < 0 || dirt >= vehicles::Vehicle::noDirt ? vehicles::Vehicle::noDirt : static_cast<uint16_t>(dirt);
    addBricksAndWheels(*vehicle, parts, low, centre, wheelSettings);
    // Lights and emitters are spawned only after this succeeds, so destroying the vehicle here
    // leaves none of them behind.
    if (!vehicle->buildServer(pd->world, &pd->brickTypes, btVector3(centre.x, centre.y, centre.z))) {
        pd->vehicles->destroy(vehicle);
        message = "None of those bricks are solid.";
        return nullptr;
    }
    attachBrickExtras(*pd, vehicle, parts, centre);

    auto steeringExtras = steeringBrick->attachments();
    if (steeringExtras && !steeringExtras->musicSound.empty())
        setVehicleMusic(pd, *vehicle, steeringExtras->musicSound, steeringExtras->musicVolume,
                        steeringExtras->musicPitch);
    vehicle->horn = steeringExtras && steeringExtras->hasHorn ? steeringExtras->hornSound : defaultVehicleHorn(pd);
    // attachBrickExtras has copied the steering wheel's headlight into the vehicle by now; tested
    // any earlier, it would be missed.
    if (vehicle->headlight.hasLight)
        setVehicleHeadlight(pd, *vehicle, vehicle->headlight);
    // The bricks go out with the next sendNewVehicleBricks. The list holds weak pointers, so a
    // vehicle destroyed before then is skipped.
    pd->vehiclesWithNewBricks.push_back(vehicle);
    std::string maker = client && client->client ? escapeForLog(client->client->name) : "Lua";
    info(maker + " made vehicle " + std::to_string(vehicle->getID()) + " out of " +
         std::to_string(vehicle->bricks.size()) + " bricks and " + std::to_string(vehicle->wheels.size()) + " wheels");
    return vehicle;
}

namespace {

bool sortParts(std::vector<bricks::Brick> const& input, bricks::BrickTypes const& types, VehicleParts& parts,
               std::string& message) {
    for (auto const& brick : input) {
        Role role = roleOf(brick, types);
        if (role == Role::steering) {
            if (parts.steering) {
                message = "A vehicle can only have one steering wheel.";
                return false;
            }
            parts.steering = &brick;
        }
        // The steering wheel lands in the body too. Once one is found the body is therefore never
        // empty, which front() in checkShape and the division by the body count in centreOf depend
        // on.
        if (role == Role::wheel)
            parts.wheels.push_back(&brick);
        else
            parts.body.push_back(&brick);
        if (role == Role::seat)
            parts.seats.push_back(&brick);
    }
    if (!parts.steering) {
        message = "A vehicle needs a steering wheel.";
        return false;
    }
    if (parts.wheels.empty()) {
        message = "A vehicle needs at least one wheel.";
        return false;
    }
    if (parts.wheels.size() > vehicles::Vehicle::maxWheels) {
        message = tooMany(vehicles::Vehicle::maxWheels, "wheels");
        return false;
    }
    if (parts.seats.size() > vehicles::Vehicle::maxSeats) {
        message = tooMany(vehicles::Vehicle::maxSeats, "seats");
        return false;
    }
    if (parts.body.size() > vehicles::Vehicle::maxBricks) {
        message = tooMany(vehicles::Vehicle::maxBricks, "bricks");
        return false;
    }
    return true;
}

bool withinPlayerShare(server::ServerProgramData const& pd, server::ClientData const* client, size_t bodyBricks,
                       std::string& message) {
    if (!client || !client->client)
        return true;
    // Reaching the limit exactly is allowed: with a limit of 1000 and 900 held, 100 more pass and
    // 101 are refused.
    size_t held = playerVehicleBricks(pd, *client->client);
    if (held + bodyBricks <= pd.vehicleBricksPerPlayer)
        return true;
    message = "Your vehicles would have " + std::to_string(held + bodyBricks) +
              " bricks, but each player can have at most " + std::to_string(pd.vehicleBricksPerPlayer) +
              " in vehicles here. Remove one of yours first.";
    return false;
}

bool checkShape(VehicleParts const& parts, double u, glm::ivec3& low, glm::ivec3& high, std::string& message) {
    for (auto const* wheel : parts.wheels) {
        // u is 1 or -1 when the steering wheel faces along x and 0 when along z, and a wheel's
        // longer side must lie that way. With u 1, extents of 3 by 1 pass and 1 by 3 fail; a
        // square one passes either way.
        bool rolls = std::abs(u) > 0.5 ? wheel->xExtent() >= wheel->zExtent() : wheel->xExtent() <= wheel->zExtent();
        if (!rolls) {
            message = "Every wheel has to roll the way the steering wheel faces.";
            return false;
        }
    }
    // Starts from a real brick, as starting from zero would stretch the box of a distant body to
    // the origin. Wheels are left out, so they do not count toward the span.
    low = glm::ivec3(parts.body.front()->x, parts.body.front()->y, parts.body.front()->z);
    high = low;
    for (auto const* brick : parts.body) {
        low = glm::min(low, glm::ivec3(brick->x, brick->y, brick->z));
        high = glm::max(high,
                        glm::ivec3(brick->x + brick->xExtent(), brick->y + brick->height, brick->z + brick->zExtent()));
    }
    // 64-bit differences: the corners of hostile input may lie at opposite ends of the range.
    if (static_cast<int64_t>(high.y) - low.y > maxSpanStuds * 5 / 2 ||
        static_cast<int64_t>(high.x) - low.x > maxSpanStuds || static_cast<int64_t>(high.z) - low.z > maxSpanStuds) {
        message = "A vehicle can be at most " + std::to_string(maxSpanStuds) + " studs long, wide, or tall.";
        return false;
    }
    return true;
}

std::vector<bricks::WheelSettings> wheelSettingsOf(std::vector<bricks::Brick const*> const& wheels) {
    // Each wheel gets an entry, with defaults where its brick has no settings: centreOf and
    // addBricksAndWheels pair this list with the wheels by index, so a gap would shift the rest.
    std::vector<bricks::WheelSettings> wheelSettings;
    for (auto const* wheel : wheels) {
        bricks::WheelSettings settings;
        if (auto extras = wheel->attachments(); extras && extras->hasWheel)
            settings = extras->wheel;
        settings.clampValues();
        wheelSettings.push_back(settings);
    }
    return wheelSettings;
}

glm::vec3 centreOf(VehicleParts const& parts, glm::ivec3 const& low, glm::ivec3 const& high,
                   bricks::SteeringSettings const& steering, std::vector<bricks::WheelSettings> const& wheelSettings) {
    glm::vec3 centre((low.x + high.x) / 2.0f, bricks::plateHeight * (low.y + high.y) / 2.0f, (low.z + high.z) / 2.0f);
    if (!steering.realisticCenterOfMass) {
        double wheelMean = 0, bodyMean = 0;
        // The suspension length is added because a wheel connects that far above its middle.
        // Wheels at 1.0 with a suspension of 0.5 and a body mean of 3.0 move the centre by 1.5 -
        // 3.0 + 0.4 = -1.1.
        for (size_t index = 0; index < parts.wheels.size(); index++)
            wheelMean += parts.wheels[index]->center().y + wheelSettings[index].suspensionLength;
        for (auto const* brick : parts.body)
            bodyMean += brick->center().y;
        centre.y += static_cast<float>(wheelMean / static_cast<double>(parts.wheels.size()) -
                                       bodyMean / static_cast<double>(parts.body.size()) + 0.4);
    }
    return centre;
}

void addSeats(vehicles::Vehicle& vehicle, std::vector<bricks::Brick const*> const& seats, glm::vec3 const& centre) {
    for (auto const* seat : seats) {
        vehicles::PassengerSeat place;
        glm::vec3 middle = seat->center();
        // The place rises 0.2 for each plate of the seat's height: 3 plates put it 0.6 above the
        // brick's middle.
        place.position = glm::vec3(middle.x - centre.x, middle.y + 0.2f * seat->height - centre.y, middle.z - centre.z);
        vehicle.seats.push_back(std::move(place));
    }
}

void addBricksAndWheels(vehicles::Vehicle& vehicle, VehicleParts const& parts, glm::ivec3 const& low,
                        glm::vec3 const& centre, std::vector<bricks::WheelSettings> const& wheelSettings) {
    vehicle.bricks.reserve(parts.body.size());
    // Keeps the order of parts.body, as attachBrickExtras finds a kept brick by the index of its
    // source.
    for (auto const* brick : parts.body)
        vehicle.bricks.push_back(keptBrick(*brick, low));
    for (size_t index = 0; index < parts.wheels.size(); index++) {
        bricks::Brick const& brick = *parts.wheels[index];
        vehicle.wheelBricks.push_back(keptBrick(brick, low));
        bricks::WheelSettings const& settings = wheelSettings[index];
        vehicles::VehicleWheel wheel;
        wheel.applySettings(settings);
        wheel.radius = bricks::plateHeight * brick.height / 2;
        // The smaller side is the width however the brick is turned: 1 by 3 and 3 by 1 both give
        // 1.
        wheel.width = std::min(brick.width, brick.length);
        glm::vec3 middle = brick.center();
        // The wheel hangs from a point above its middle: middle 1.0, suspension 0.5 and centre 2.0
        // give a height of -0.5.
        wheel.connectionPoint =
            glm::vec3(middle.x - centre.x, middle.y + settings.suspensionLength - centre.y, middle.z - centre.z);
        vehicle.wheels.push_back(std::move(wheel));
    }
}

void attachBrickExtras(server::ServerProgramData const& pd, std::shared_ptr<vehicles::Vehicle> const& vehicle,
                       VehicleParts const& parts, glm::vec3 const& centre) {
    for (size_t index = 0; index < parts.body.size(); index++) {
        bricks::Brick const& brick = *parts.body[index];
        auto extras = brick.attachments();
        if (!extras)
            continue;
        auto kept = vehicle->bricks[index].attachments();
        glm::vec3 at = brick.center();
        if (extras->hasLight) {
            // On any brick but the steering wheel the headlight flag is ignored and an ordinary
            // light is spawned. The headlight itself is only noted here; buildVehicle hands it to
            // setVehicleHeadlight afterwards.
            if (extras->vehicleHeadlight && &brick == parts.steering) {
                vehicle->headlight = *extras;
                continue;
            }
            if (pd.lights) {
                auto light =
                    pd.lights->create(at, extras->color, extras->brightness, extras->flicker, extras->coronaWidth);
                light->setConeAngle(extras->coneAngle);
                light->setDirection(extras->direction);
                light->setSpin(extras->spin);
                light->setBlink(extras->blinkSpeed, extras->blinkStrength);
                light->setShadows(extras->shadows);
                // Measured from the centre: a brick at 104 with an offset of 1 and the centre at
                // 100 puts the light at 5.
                light->attachToVehicle(vehicle, at + extras->offset - centre);
                vehicle->lightIds.push_back(light->getID());
                if (kept)
                    kept->lightId = static_cast<int32_t>(light->getID());
            }
        }
        if (!extras->emitterType.empty()) {
            if (auto emitter = server::spawnEmitterAt(&pd, extras->emitterType, at)) {
                emitter->attachToVehicle(vehicle, at - centre);
                vehicle->emitterIds.push_back(emitter->getID());
                if (kept)
                    kept->emitterId = static_cast<int32_t>(emitter->getID());
            }
        }
    }
}

} // namespace

// A script handling the event may remove the vehicle, so the result tells whether the holder still
// has this very vehicle under its id; after false the caller must not go on using it. Without a
// server it only tells whether the pointer is set.
bool announceVehicle(server::ServerProgramData const* pd, std::shared_ptr<vehicles::Vehicle> const& vehicle,
                     server::ClientData* client) {
    if (!pd || !vehicle)
        return vehicle != nullptr;
    if (pd->lua && pd->scripts && pd->vehicles)
        pd->scripts->raise("VehicleCreated", server::ScriptValue::ofVehicle(pd->vehicles, vehicle),
                           client && client->client ? server::ScriptValue::player(client->client)
                                                    : server::ScriptValue::nil());
    return pd->vehicles && pd->vehicles->find(vehicle->getID()) == vehicle;
}

void sendVehicleState(server::ServerProgramData const* pd, network::JoinedClient* client) {
    if (!pd || !pd->vehicles || !client)
        return;
    for (auto const& vehicle : pd->vehicles->objects)
        sendBricks(*vehicle, [&](std::string const& packet) {
            client->send(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::events);
        });
}

// The list is emptied even when there is no endpoint, so it cannot grow while nothing can be sent.
void sendNewVehicleBricks(server::ServerProgramData& pd) {
    network::Server const* endpoint = pd.endpoint;
    for (auto const& weak : pd.vehiclesWithNewBricks) {
        auto vehicle = weak.lock();
        if (!vehicle || !endpoint)
            continue;
        sendBricks(*vehicle, [&](std::string const& packet) {
            endpoint->broadcast(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::events);
        });
    }
    pd.vehiclesWithNewBricks.clear();
}

} // namespace qvl::server

/*
 * Makers for the values handed to script events. Each starts from a nil value, then sets the kind
 * together with the field that belongs to it, so the two cannot disagree; the other fields keep
 * their defaults. Makers for world objects also store the registry or store that turns the object
 * into its script table.
 */
#include "server/ScriptEvents.h"

#include <utility>

namespace qvl::server {

ScriptValue ScriptValue::boolean(bool value) {
    ScriptValue made;
    made.kind = Kind::boolean;
    made.flag = value;
    return made;
}

// Kept apart from real() because a double holds whole numbers exactly only up to 2^53:
// 9007199254740993 would become 9007199254740992.
ScriptValue ScriptValue::whole(int64_t value) {
    ScriptValue made;
    made.kind = Kind::integer;
    made.integer = value;
    return made;
}

ScriptValue ScriptValue::real(double value) {
    ScriptValue made;
    made.kind = Kind::number;
    made.number = value;
    return made;
}

ScriptValue ScriptValue::string(std::string value) {
    ScriptValue made;
    made.kind = Kind::text;
    made.text = std::move(value);
    return made;
}

ScriptValue ScriptValue::player(std::shared_ptr<network::JoinedClient> value) {
    ScriptValue made;
    made.kind = Kind::client;
    made.client = std::move(value);
    return made;
}

// The brick is held by plain pointer, unlike the shared objects, so this value does not keep it
// alive.
ScriptValue ScriptValue::ofBrick(bricks::BrickHolder const* store, bricks::Brick const* value) {
    ScriptValue made;
    made.kind = Kind::brick;
    made.bricks = store;
    made.brick = value;
    return made;
}

ScriptValue ScriptValue::ofDynamic(simulation::ObjHolder<simulation::Dynamic>* registry,
                                   std::shared_ptr<simulation::Dynamic> value) {
    ScriptValue made;
    made.kind = Kind::dynamic;
    made.dynamics = registry;
    // Moved rather than copied, so that no extra reference is left behind to outlast the
    // listeners' removal of the object.
    made.dynamic = std::move(value);
    return made;
}

ScriptValue ScriptValue::ofStatic(simulation::ObjHolder<simulation::StaticObject>* registry,
                                  std::shared_ptr<simulation::StaticObject> value) {
    ScriptValue made;
    made.kind = Kind::staticObject;
    made.statics = registry;
    made.staticObject = std::move(value);
    return made;
}

ScriptValue ScriptValue::ofVehicle(simulation::ObjHolder<vehicles::Vehicle>* registry,
                                   std::shared_ptr<vehicles::Vehicle> value) {
    ScriptValue made;
    made.kind = Kind::vehicle;
    made.vehicles = registry;
    made.vehicle = std::move(value);
    return made;
}

} // namespace qvl::server

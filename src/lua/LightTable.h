#pragma once

struct lua_State;

namespace qvl::bricks {
class BrickAttachments;
}

namespace qvl::lua {

// [-0, +0, -] Reads the light table at the absolute stack index into the light block of the
// record: "color", "direction" and "offset" as sequences of three numbers, the seven numbers
// brightness to spin, and "shadows" as a boolean; absent keys keep the record's values. Neither
// sets the light flag nor clamps. False after logging the first bad entry met (a key no light
// has, or a value of the wrong kind) or a direction of 0, 0, 0; fields read before it stay
// written, so callers read into a copy.
bool readLightTable(lua_State* state, int index, bricks::BrickAttachments& record);

} // namespace qvl::lua

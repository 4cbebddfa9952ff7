#pragma once

struct lua_State;

namespace qvl::bricks {
class BrickAttachments;
}

namespace qvl::lua {

// The light of a brick record as scripts see it: a table with the keys "color", "direction"
// and "offset" (sequences of three numbers), "brightness", "flicker", "blinkSpeed",
// "blinkStrength", "coronaWidth", "coneAngle", "spin" (numbers) and "shadows" (a boolean).

// [-0, +1, m] Pushes a new table of the record's light settings, whether or not the record has
// its light flag set.
void pushLightTable(lua_State* state, bricks::BrickAttachments const& attachments);

// [-0, +0, -] Reads the light table at the absolute stack index into the record's light
// settings, key by key; keys the table lacks keep the record's values. Sets no light flag and
// clamps nothing (a value that is not finite is left for clampValues). False after logging
// "Lights have no field named KEY, see LuaAPI.md", "Light field KEY has the wrong kind of value,
// see LuaAPI.md" or "A light's direction can't be 0, 0, 0"; the record is then partly written,
// so callers read into a copy they drop on failure.
bool readLightTable(lua_State* state, int index, bricks::BrickAttachments& attachments);

} // namespace qvl::lua

#pragma once

namespace qvl::render {

// The decals placed on bricks in a joined world, made when the server accepts the client.
//
// Least form: the store exists so that the decal packets can wait for it; its decals, their
// types and their drawing come with world decals.
class WorldDecals {};

} // namespace qvl::render

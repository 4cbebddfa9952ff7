#pragma once

namespace qvl::environment {

// One decal placed in the world, held by the server-wide lists of decals.
//
// Least form: the record without fields; placement and drawing come with world decals.
struct WorldDecal {};

} // namespace qvl::environment

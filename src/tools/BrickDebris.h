#pragma once

namespace qvl::tools {

// The falling pieces of removed bricks, made with the client's brick store.
//
// Least form: it exists and is deleted when the client leaves a game; the pieces, their
// physics and drawing come with brick debris.
class BrickDebris {};

} // namespace qvl::tools

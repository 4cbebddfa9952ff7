#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvl {

// True when the path, read relative to the game folder, cannot leave it: not absolute, no ".."
// component, no NUL byte. Purely textual (symbolic links are not looked at). Every path that
// comes from a server, script, save, archive or download passes this before use.
bool isPathInsideGameFolder(std::string const& path);

} // namespace qvl

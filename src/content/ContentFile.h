#pragma once

#include <string>

namespace qvl::content {

// One content file that the server offers to joining players.
//
// Least form: its path. Sizes, checksums and the transfer come with content transfer.
struct ContentFile {
    std::string path;
};

} // namespace qvl::content

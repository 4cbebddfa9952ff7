#pragma once

#include <string>

namespace qvl::content {

// The file to open for a content path: the downloaded copy under "Downloads/" when the server's
// file was downloaded, else the path itself, made lexically normal (single "/" separators, no
// leading "./"). Never fails and never touches the file system. Safe on any thread.
std::string contentPath(std::string const& path);

} // namespace qvl::content

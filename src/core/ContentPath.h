#pragma once

#include <string>

// Every loader, from the graphics files up, resolves a content path before opening it, so the
// resolving lives at the ground: the content store above may only hand it the downloaded copies.
namespace qvl::content {

// The file to open for a content path: the downloaded copy under "Downloads/" when the server's
// file was downloaded, else the path itself, made lexically normal (single "/" separators, no
// leading "./"). Never fails and never touches the file system. Safe on any thread.
std::string contentPath(std::string const& path);

} // namespace qvl::content

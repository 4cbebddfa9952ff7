#pragma once

#include <string>

// Every loader, from the graphics files up, resolves a content path before opening it, so the
// resolving lives at the ground: the content store above hands it the downloaded copies through
// `setContentRedirectLookup`.
namespace qvl {

// The one form in which content paths are compared and stored: lexically normal with "/"
// separators ("a//b/./c" and "a/x/../b/c" give "a/b/c", "a/.." gives "."), a leading "./"
// removed, a trailing "/" kept. Purely textual; an empty path stays empty.
std::string normalizeContentPath(std::string const& path);

// The file to open for a content path: the downloaded copy under "Downloads/" when the server's
// file was found or downloaded for the current server, else the path in its normal form. Never
// fails and never touches the file system. Main thread only: the redirect table it reads is not
// locked (the client's loaders all run on the main thread).
std::string contentPath(std::string const& path);
// The folder to look in for the files beside a content file: "Downloads/" followed by the
// folder's normal form when a file of that folder was redirected, else the normal form. Exact
// match, so a folder is given with its trailing "/". Main thread only.
std::string contentFolder(std::string const& folder);

// The content store's lookups of a path and a folder in normal form; null for none (nothing
// redirected). The store installs them once, when it is made.
struct ContentRedirectLookup {
    std::string (*path)(std::string const& normal) = nullptr;
    std::string (*folder)(std::string const& normal) = nullptr;
};
void setContentRedirectLookup(ContentRedirectLookup lookup);

} // namespace qvl

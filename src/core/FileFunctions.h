#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvl {

// Stateless and reentrant: the content-transfer threads call these as well as the main thread.
// None of them logs or throws.

// True when the path, read relative to the game folder, cannot leave it: not absolute, no ".."
// component, no NUL byte. Purely textual (symbolic links are not looked at). Every path that
// comes from a server, script, save, archive or download passes this before use.
bool isPathInsideGameFolder(std::string const& path);

// Where the path leads, read relative to the current folder (the game folder): every symbolic
// link on the way followed as the kernel follows it, the last component's too unless
// `followLastLink` is false (removing or renaming a link acts on the link). A tail that does not
// exist yet is taken as named, so a file about to be made resolves through its existing parents.
// The result is absolute, without links, "." or ".."; empty when the path is empty or holds a NUL
// byte, when ".." climbs out of a part that does not exist, when a file is used as a folder,
// after more than 40 links, or when a part cannot be looked at.
std::string resolvePath(std::string const& path, bool followLastLink = true);

// True when the absolute, resolved `path` is `folder` or lies inside it.
bool isPathWithin(std::string const& path, std::string const& folder);

// The resolved path (resolvePath) of a path that passes isPathInsideGameFolder and still lands
// inside the game folder once its links are followed; empty otherwise. What a check of names
// alone misses: a link inside the game folder that leads out of it.
std::string resolveInsideGameFolder(std::string const& path, bool followLastLink = true);

// True for a strict, plain relative file name: 2 to 64 bytes, not starting with ".", "/" or a
// backslash, no ".exe"/".dll", only letters, digits, "-", "_", "/" and at most one ".".
// A NUL byte anywhere fails. No file-system access.
bool okayFilePath(std::string const& path);

// Standard CRC-32 (zlib, IEEE 802.3) of the bytes; 0 for a null pointer or a count of 0.
uint32_t getBufferChecksum(void const* bytes, size_t count);

// CRC-32 of a whole file, streamed in 2048-byte pieces; 0 when it cannot be opened.
uint32_t getFileChecksum(char const* path);
uint32_t getFileChecksum(std::string const& path);

// The last component of the path: "Assets/x/a.png" gives "a.png", "Assets/x/" gives "".
std::string getFileFromPath(std::string const& path);

// The folder part ending in "/": "Assets/x/a.png" gives "Assets/x/", "a.png" gives "".
std::string getFolderFromPath(std::string const& path);

// True when the path can be opened for reading (an existing readable folder counts too).
bool doesFileExist(std::string const& path);

// Reads a whole regular file of at most `maxBytes` bytes into `out`. False, with `out` empty,
// when it cannot be opened or read, is larger than `maxBytes`, or is not a regular file: a named
// pipe or a device named by outside data would block the reader or never end. Never blocks on open.
bool readRegularFile(std::string const& path, size_t maxBytes, std::vector<unsigned char>& out);

// The size in bytes; 0 when the path does not exist or cannot be read. A folder gives the sum
// of the sizes of the files in it and its sub-folders (symbolic links to folders not followed).
uint64_t GetFileSize(std::string const& path);

// The name with `suffix` put in front of its last "." ("shot.png", "_2" gives "shot_2.png");
// a name without a "." gets the suffix at its end.
std::string addSuffixToFile(std::string file, std::string suffix);

} // namespace qvl

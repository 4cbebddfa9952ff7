#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace qvl {

// Replaces the file at `path` with `data` so that a reader sees either the old file or the
// whole new one: the bytes go to a temporary file in the same folder, which is flushed to disk,
// closed and checked, then renamed over the old file. Missing folders are created.
// Returns false (and fills `problem`) when anything failed; the old file is then untouched.
// `mode` is the permission of the new file, independent of the umask (0600 for files that
// hold secrets).
bool writeFileAtomic(std::string const& path, std::string_view data, mode_t mode = 0644,
                     std::string* problem = nullptr);

// The same for a file that must not exist yet: the checked temporary file is linked to `path`
// only while nothing is there, so an existing file is never replaced and a failed write leaves
// nothing behind. On a file system without hard links it is renamed to `path` in a way that
// fails rather than replace. `existed` tells a taken name apart from other failures.
bool writeNewFileAtomic(std::string const& path, std::string_view data, bool& existed, mode_t mode = 0644,
                        std::string* problem = nullptr);

// The temporary file that the writers above write beside `path` before it takes the name:
// `path` + ".tmp" + the writing process's id.
std::string temporaryPathFor(std::string const& path);
// Deletes the temporary files (see temporaryPathFor) in `folder`, not its subfolders, that no
// writer is still writing: those of processes that are gone, killed in the middle of a write,
// and those of this process (which writes none while it starts). A temporary file of another
// running process stays. Returns the names of the files deleted.
std::vector<std::string> removeAbandonedTemporaries(std::string const& folder);

// The hard link that writeNewFileAtomic makes: link(2), unless a test put its own in place to
// act as a file system without hard links. Null puts link(2) back.
using HardLinkFunction = int (*)(char const* existing, char const* created);
void setHardLinkForTests(HardLinkFunction function);

} // namespace qvl

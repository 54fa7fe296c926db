// The place a path leads to on this machine, found by walking it as the kernel does.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The absolute path, free of links, "." and "..", at which `path` (joined to `base`
// when relative; a relative or empty `base` starts at the process's current
// directory) lands once the directories it names that are missing have been made.
//
// The walk goes component by component, in the order the kernel would. A link that
// exists is followed, also when it dangles (a file created through it lands at its
// target). Links nest at most 40 deep, as in the kernel; in all, more than the
// kernel's 40 are followed, because a writer that looks up a link as the last name and
// then its target, step by step, gets that far: a link stays a name only in a loop. A
// component that is not on disk, or cannot be looked at, stays as a name of a
// directory still to be made, and so does everything below it; a ".." after it
// removes it again, and the components that follow are looked up on disk once more.
// A ".." otherwise leads to the physical parent, and is dropped at the root.
//
// Time and memory grow linearly with the length of `path`: every component costs a
// constant number of system calls, made relative to an open directory (a loop adds a
// bounded few thousand).
// Reads the file system; keeps no state; safe on any thread.
std::string walk_path(std::string_view path, std::string_view base);

}  // namespace platform

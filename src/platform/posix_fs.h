// The real file system: DOS paths mapped onto a POSIX host.
#pragma once

#include <memory>

#include "platform/dos_path.h"
#include "platform/fs.h"
#include "platform/posix_streams.h"

namespace tarnwick {

/// The POSIX implementation of file_system. Paths are mapped by host_path();
/// a component that does not exist as written is matched ignoring ASCII
/// case (the first match in byte order when several do). Directory listings
/// are cached and kept coherent with this object's own creates, renames and
/// deletes, so testing a name costs no system call after the first listing
/// of its directory.
/// Only regular files are files here: a host directory, FIFO or device
/// cannot be opened for reading and does not count as a taken name. A path
/// with a wildcard ('?', '*') or a NUL byte names no file; ".." stops at
/// the root of a drive that has a directory of its own.
/// A relative DOS path is taken from `current_dir` (a host directory) when
/// that is not empty, else from the process's working directory.
/// `switches` turns its optimisations off (the differential test's runs).
std::unique_ptr<file_system> make_posix_fs(env_lookup env = process_env,
                                           std::string current_dir = {}, fs_switches switches = {});

}  // namespace tarnwick

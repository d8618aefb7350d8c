// The platform of the host the program was built for: its file system,
// its standard output and standard error. One implementation per host
// (posix_host.cc, win32_host.cc), chosen by the build.
#pragma once

#include <memory>

#include "platform/fs.h"
#include "platform/stream.h"

namespace tarnwick {

/// The host's file system, relative paths taken from the process's current
/// directory.
std::unique_ptr<file_system> make_host_fs();

/// Standard output and standard error, written byte for byte (no line-end
/// translation on any host); never closed by the program.
std::unique_ptr<byte_sink> standard_output();
std::unique_ptr<byte_sink> standard_error();

}  // namespace tarnwick

// The platform of the host the program was built for: its file system,
// its standard output and standard error. One implementation per host
// (posix_host.cc, win32_host.cc), chosen by the build.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/stream.h"

namespace tarnwick {

/// The host's file system, relative paths taken from the process's current
/// directory; `switches` turns its optimisations off.
std::unique_ptr<file_system> make_host_fs(fs_switches switches = {});

/// The host's file system, relative paths taken from the host directory
/// `current_dir` (an absolute host path) instead.
std::unique_ptr<file_system> make_host_fs_at(std::string current_dir);

/// Standard output and standard error, written byte for byte (no line-end
/// translation on any host); never closed by the program.
std::unique_ptr<byte_sink> standard_output();
std::unique_ptr<byte_sink> standard_error();

/// Standard output and standard error as the C library's text streams
/// write them, for a program whose words have always been printed so: on
/// Windows each "\n" leaves as "\r\n" (crlf_sink), elsewhere every byte
/// as it is.
std::unique_ptr<byte_sink> text_standard_output();
std::unique_ptr<byte_sink> text_standard_error();

/// The program's arguments (without its name) as the bytes it works on.
/// On Windows they are read from the wide command line and turned into
/// bytes by the code page names use (platform/code_page.h), whatever the
/// host's own code page; a character outside it becomes '?'.
std::vector<std::string> host_arguments(int argc, char** argv);

/// Whether the host's own programs take options written "--name" and "-h"
/// (POSIX hosts), so that a user there tries them first. On Windows, as on
/// DOS, an argument of that form is no switch.
bool host_takes_dash_options();

}  // namespace tarnwick

// The host's side of the test support: a fresh temporary directory and the
// real file system of a test_world over it. One implementation per host
// (posix_host_dir.cc, win32_host_dir.cc), chosen by the build.
#pragma once

#include <memory>
#include <string>

#include "platform/fs.h"

namespace tarnwick::testing {

/// Makes a fresh directory under the host's temporary directory ($TMPDIR
/// on POSIX, GetTempPath on Windows); returns its host path.
std::string make_temp_dir();

/// The host's real file system with `root` as its current directory and
/// as the DOS drive C:, so the same DOS paths work in every test on every
/// host.
std::unique_ptr<file_system> fs_over_root(const std::string& root);

}  // namespace tarnwick::testing

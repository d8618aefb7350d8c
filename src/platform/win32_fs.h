// The real file system on Windows: DOS paths used as they stand.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace tarnwick {

/// The Windows implementation of file_system. Drive letters, backslashes
/// and letter case are the host's own, so a path needs no mapping: it is
/// turned into UTF-16 by code page 1252 (platform/code_page.h) and made
/// absolute by the host's rules. Files are opened with every share flag,
/// so another program (or this one) may read, write or replace them
/// meanwhile. Directory listings are cached and kept coherent with this
/// object's own creates, renames and deletes, as on POSIX.
/// Device names are settled from the path's bytes before the host is
/// asked anything: the DOS ones count as taken and read as empty, the
/// ones Windows adds (platform/windows_names.h) the same, so no device is ever
/// opened. A path with a wildcard, a stream colon, a control byte or a
/// device namespace prefix ("\\.\", "\\?\") names no file.
/// A page is replaced in one step (a rename onto it; ReplaceFileW while
/// another program has it open), and never while this object still has
/// it, or the file taking its place, open.
/// A relative path is taken from `current_dir` (a Windows directory) when
/// that is not empty, else from the process's current directory.
/// `switches` turns its optimisations off (the differential test's runs);
/// it has no swap and no copy in the kernel, so only the directory cache counts.
std::unique_ptr<file_system> make_win32_fs(std::string current_dir = {}, fs_switches switches = {});

/// A sink over a handle the process was given (standard output or error):
/// WriteFile, so every byte goes out as it is; never closed here.
std::unique_ptr<byte_sink> std_handle_sink(unsigned long which);

}  // namespace tarnwick

// Pure DOS name rules: how a DOS path maps onto a host path, which names are
// devices, which are plain 8.3 file names. No file system access here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ascii.h"

namespace tarnwick {

/// Looks up an environment variable; nullopt when unset. Injected so tests
/// need not touch the real environment.
using env_lookup = std::function<std::optional<std::string>(const std::string&)>;

/// The real process environment.
std::optional<std::string> process_env(const std::string& name);

/// The host directory that stands for the drive of a path starting "X:":
/// the value of TARNWICK_DRIVE_X (letter upper-cased) when set and not
/// empty; nullopt without a drive letter or without that setting.
std::optional<std::string> drive_directory(std::string_view dos_path, const env_lookup& env);

/// Maps a DOS path onto a host path: every '\' becomes '/'; a leading drive
/// "X:" is replaced by the directory in TARNWICK_DRIVE_X (letter upper-cased)
/// when that is set, and otherwise dropped. "C:\A\B" -> "/A/B".
std::string host_path(std::string_view dos_path, const env_lookup& env);

/// True for a DOS device name (CON, PRN, AUX, NUL, COM1-COM4, LPT1-LPT3,
/// CLOCK$) in any letter case, with or without an extension.
bool is_device_name(std::string_view file_name);

/// True for a plain DOS 8.3 file name: a base of 1 to 8 characters, then
/// optionally '.' and 0 to 3 more, every character one a DOS name may hold
/// (letters, digits, and ! # $ % & ' ( ) - @ ^ _ ` { } ~). No separators,
/// drive colons, wildcards, spaces, control bytes or bytes from 0x7F up.
bool is_plain_dos_name(std::string_view file_name);

}  // namespace tarnwick

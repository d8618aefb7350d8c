// The options a user of a POSIX host tries first: "--help", "-h",
// "--version", and any other "--name", which is no switch of this program.
#pragma once

#include <string>
#include <string_view>

#include "run/options.h"
#include "store/messages.h"

namespace tarnwick {

/// The one line that names the switches, after an option the program does
/// not know.
constexpr std::string_view dash_usage =
    "usage: tarnwick [/a] [/l] [/p] | /f file url type | /d url | /c url path | /g | /h";

/// True when the host takes dash options and an argument is "--help" or
/// "-h": the help screen is shown, as for /h.
bool asks_for_help(const options& opt);

/// What "--version" prints: the program's name and version.
std::string version_line();

/// When the host takes dash options: the first argument that starts with
/// "--" either prints the version ("--version") or names an option the
/// program does not know, which prints it with the usage line. Either stops
/// the run before anything is read. On any other host only a lone
/// "--version" is answered (and stops the run); every other argument is
/// taken as before.
flow answer_dash_options(const platform& host, const options& opt);

}  // namespace tarnwick

// The help screen.
#pragma once

#include <string_view>

#include "platform/stream.h"

namespace tarnwick {

/// The lines of the help screen, each written as one line of standard
/// output. A text that ends in its own CR LF makes the empty line behind it.
constexpr std::string_view help_lines[] = {
    "Tarnwick V0.21 alpha\r\n",
    "Copyright (c) the tarnwick authors\r\n",
    "This software will process cache directories produced by",
    "Netscape WWW navigator and produce in a separate directory",
    "a list of .html pages that can be viewed offline by html",
    "viewing software.\r\n",
    "This program is free software: you may use, copy, modify and",
    "distribute it. It comes with NO WARRANTY of any kind, to the",
    "extent permitted by law.\r\n",
};

/// Writes the help screen to standard output.
void help(out_file& out);

}  // namespace tarnwick

// Local 8.3 names for collected copies.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "run/run.h"

namespace tarnwick {

/// The alphabet of local base names, also the digit order of the counter.
constexpr std::string_view filechar = "0123456789_ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::size_t max_base_length = 8;
constexpr std::size_t max_extn_length = 4;  // the '.' included

/// The extension of a local name whose URL has none.
constexpr std::string_view default_extn = ".htm";
/// The base name of a local name whose URL gives no usable characters.
constexpr std::string_view default_base = "home";

/// True for the names the program keeps in the output directory itself
/// (the temporary page and both indexes), in any letter case.
bool is_reserved_name(std::string_view short_name);

/// Chooses a free local name in `dir` from the URL's name (or page) and
/// extension; leaves the full path in r.names.nname, the short name in
/// r.names.sname.
void unique_name(run& r, std::string_view dir, std::string_view page, std::string_view filename,
                 std::string_view extn);

/// filename = dir + name cut to 8 + extn cut to 4; sname = the same without dir.
void makepath(std::string& filename, std::string& sname, std::string_view dir,
              std::string_view name, std::string_view extn);

/// Counts the first eight characters of `fname` up by one.
void strinc(std::string& fname);

}  // namespace tarnwick

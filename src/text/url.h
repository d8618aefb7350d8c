// The URL splitter.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

/// Splits `url` into site (scheme and host), page (directory, ending in
/// '/'), name, extn (from its '.') and ref (from its '#'). Purely textual;
/// every output is written on every call.
void parse_url(std::string_view url, std::string& site, std::string& page, std::string& name,
               std::string& extn, std::string& ref);

}  // namespace tarnwick

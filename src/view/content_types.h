// The Content-Type a collected file is served with.
#pragma once

#include <string_view>

namespace tarnwick::view {

/// The media type for a local name, from its extension in any letter case.
/// An extension the table does not know is served as HTML when the file is
/// a page (the page pass rewrote it as one) and as bytes otherwise.
std::string_view content_type_of(std::string_view filename, bool page);

/// True for the media type of pages whose links are mapped on the way out.
bool is_html(std::string_view content_type);

}  // namespace tarnwick::view

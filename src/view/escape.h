// Text made safe for where the viewer writes it: HTML text and attribute
// values, and JavaScript string literals.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::view {

/// Text for HTML: the five characters HTML reserves escaped, and bytes that are
/// not UTF-8 taken as ISO-8859-1, the character set of the pages of the
/// browser's time.
std::string html_text(std::string_view bytes);

/// Text as a JavaScript string literal (quoted), safe inside a script file.
std::string js_string(std::string_view utf8);

}  // namespace tarnwick::view

/*
 * Edits strings at their front; a strdel count beyond the length empties the string.
 */
#include "rewriter/strings.h"

namespace tarnwick {

bool search(std::string_view, std::string_view, std::size_t&) { return false; }
void strins(std::string& dst, std::string_view src) { dst.insert(0, src); }
void strdel(std::string& dst, std::size_t n) { dst.erase(0, n); }

}  // namespace tarnwick

#include "text/strings.h"

#include "platform/ascii.h"

namespace tarnwick {

bool search_word(std::string_view src, std::string_view find, std::size_t& ptr) {
  for (std::size_t at = 0; at < src.size(); ++at) {
    if (src.size() - at < find.size()) return false;
    std::size_t k = 0;
    while (k < find.size() && ascii_upper(src[at + k]) == ascii_upper(find[k])) ++k;
    if (k == find.size()) {
      ptr = at + find.size();
      return true;
    }
  }
  return false;
}

void prepend(std::string& dst, std::string_view src) { dst.insert(0, src); }

void drop_front(std::string& dst, std::size_t n) { dst.erase(0, n < dst.size() ? n : dst.size()); }

}  // namespace tarnwick

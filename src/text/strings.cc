#include "text/strings.h"

namespace tarnwick {

namespace {

// Only the ASCII letters fold; bytes from 0x80 up stay as they are.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool search_word(std::string_view src, std::string_view find, std::size_t& ptr) {
  for (std::size_t at = 0; at < src.size(); ++at) {
    if (src.size() - at < find.size()) return false;
    std::size_t k = 0;
    while (k < find.size() && upper(src[at + k]) == upper(find[k])) ++k;
    if (k == find.size()) {
      ptr = at + find.size();
      return true;
    }
  }
  return false;
}

void strins(std::string& dst, std::string_view src) { dst.insert(0, src); }

void strdel(std::string& dst, std::size_t n) { dst.erase(0, n < dst.size() ? n : dst.size()); }

}  // namespace tarnwick

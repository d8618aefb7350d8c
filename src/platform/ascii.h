// Letter case as the whole program folds it, the way DOS does for names:
// only the ASCII letters a-z and A-Z have a case; every other byte, those
// from 0x80 up included, is its own.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

/// The byte with a-z turned into A-Z; every other byte unchanged.
constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// The byte with A-Z turned into a-z; every other byte unchanged.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// True when `a` and `b` are the same bytes ignoring the case of a-z.
constexpr bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Most strings compared are the same bytes outright (a URL looked up
  // again as it was written): one compare of the whole.
  if (a == b) return true;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

/// ASCII upper-casing of a-z only; every other byte unchanged.
inline std::string fold_case(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

/// ASCII lower-casing of A-Z only (as HTTP's names and tokens are folded);
/// every other byte unchanged.
inline std::string lower_case(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace tarnwick

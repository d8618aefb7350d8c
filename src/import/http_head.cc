#include "import/http_head.h"

#include <charconv>

#include "platform/ascii.h"

namespace tarnwick {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

/// The next line of `rest` (without its end), which it leaves after the line.
std::string_view next_line(std::string_view& rest) {
  std::size_t end = rest.find_first_of(std::string_view("\n\0", 2));
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

/// The code of "HTTP/x.y NNN reason", or 0.
int status_code(std::string_view line) {
  if (line.substr(0, 5) != "HTTP/") return 0;
  std::size_t sp = line.find(' ');
  if (sp == std::string_view::npos || line.size() < sp + 4) return 0;
  int code = 0;
  for (std::size_t i = sp + 1; i < sp + 4; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return 0;
    code = code * 10 + (line[i] - '0');
  }
  if (line.size() > sp + 4 && line[sp + 4] != ' ') return 0;
  return code;
}

}  // namespace

std::optional<http_head> parse_http_head(std::string_view raw) {
  std::string_view rest = raw;
  http_head head;
  head.status = status_code(next_line(rest));
  if (head.status == 0) return std::nullopt;
  bool have_type = false, have_encoding = false, have_length = false;
  while (!rest.empty()) {
    std::string_view line = next_line(rest);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = trim(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    if (!have_type && equal_ignoring_case(name, "content-type")) {
      head.type = lower_case(trim(value.substr(0, value.find(';'))));
      have_type = true;
    } else if (!have_encoding && equal_ignoring_case(name, "content-encoding")) {
      head.encoding = lower_case(value);
      have_encoding = true;
    } else if (!have_length && equal_ignoring_case(name, "content-length")) {
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec == std::errc() && end == value.data() + value.size() && !value.empty())
        head.content_length = n;
      have_length = true;
    }
  }
  return head;
}

}  // namespace tarnwick

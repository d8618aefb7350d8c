#include "import/chromium_cache.h"

#include <cctype>
#include <ctime>

#include "import/browser_responses.h"
#include "import/simple_cache.h"
#include "platform/host_files.h"

namespace tarnwick {

namespace {

/// Seconds from 1601-01-01 (the browser's epoch) to 1970-01-01.
constexpr std::int64_t windows_to_unix_seconds = 11644473600;
constexpr std::int64_t microseconds = 1000000;

std::optional<entry_answer> read_entry(const std::string& path, import_summary& s,
                                       const response_sink& sink) {
  auto warn = [&](const std::string& m) { warn_entry(sink, path, m); };
  std::optional<random_file> file = open_entry(path, s, sink);
  if (!file) return std::nullopt;
  simple_entry e = read_simple_entry(host_entry_file(*file));
  switch (e.status) {
    case simple_status::ok:
      break;
    case simple_status::unknown_version:
      count_left_out(s, left_out::unknown_layout);
      warn("a Simple Cache entry of version " + std::to_string(e.version) +
           ", which this program does not know (it reads version " +
           std::to_string(simple_known_version) + ")");
      return std::nullopt;
    case simple_status::bad_response:
      count_left_out(s, left_out::unknown_layout);
      warn("its response info is of a form this program does not know");
      return std::nullopt;
    default:
      count_unwhole_entry(
          *file, static_cast<std::int64_t>(std::time(nullptr)),
          std::string("not a whole Simple Cache entry: ") + simple_status_text(e.status), s, warn);
      return std::nullopt;
  }
  return chromium_answer(path, e.key, e.url, e.response,
                         body_source{path, e.body_offset, e.body_size}, e.body_size, s, sink);
}

}  // namespace

bool is_upload_key(std::string_view key) {
  std::size_t slash = key.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view rest = key.substr(slash + 1);
  std::size_t end = rest.find('/');
  if (end == std::string_view::npos || end == 0) return false;
  for (char c : rest.substr(0, end)) {
    if (c < '0' || c > '9') return false;
  }
  return rest.substr(0, end) != "0";
}

std::optional<entry_answer> chromium_answer(const std::string& where, std::string_view key,
                                            const std::string& url, const simple_response& response,
                                            const body_source& body, std::uint64_t body_size,
                                            import_summary& s, const response_sink& sink) {
  auto warn = [&](const std::string& m) { warn_entry(sink, where, m); };
  if (is_upload_key(key)) {
    count_left_out(s, left_out::form_answer);
    return std::nullopt;
  }
  std::optional<http_head> head = parse_http_head(response.headers);
  if (!head || url.empty()) {
    count_left_out(s, left_out::damaged_entry);
    warn("its key or headers are not those of an HTTP answer");
    return std::nullopt;
  }
  if (std::optional<left_out> why =
          check_answer(*head, body_size, response.truncated, sink.rules)) {
    count_left_out(s, *why);
    return std::nullopt;
  }
  if (response.shared_dictionary) {
    // Compressed against a dictionary the entry does not hold: its body
    // cannot be decoded here, and must never be written as the page.
    count_left_out(s, left_out::cannot_decode);
    warn(url + ": compressed with a shared dictionary, which is not decoded");
    return std::nullopt;
  }
  return answer_of(url, *head, response.headers, body,
                   response.response_time / microseconds - windows_to_unix_seconds);
}

void take_chromium_answer(const std::string& where, std::string_view key, const std::string& url,
                          const simple_response& response, const body_source& body,
                          std::uint64_t body_size, import_summary& s, newest_responses& n,
                          const response_sink& sink) {
  if (std::optional<entry_answer> a =
          chromium_answer(where, key, url, response, body, body_size, s, sink))
    keep_newest(n, std::move(a->response), a->time, s);
}

bool is_simple_entry_name(std::string_view name) {
  if (name.size() != 18 || name.substr(16) != "_0") return false;
  for (char c : name.substr(0, 16)) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) ||
        std::isupper(static_cast<unsigned char>(c)))
      return false;
  }
  return true;
}

status read_chromium_cache(const std::string& cache_dir, import_summary& s,
                           const response_sink& sink) {
  return read_entry_folder(cache_dir, is_simple_entry_name, read_entry, s, sink);
}

}  // namespace tarnwick

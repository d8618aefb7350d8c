#include "import/firefox_cache.h"

#include "import/browser_responses.h"
#include "import/cache2.h"
#include "platform/host_dirs.h"
#include "platform/host_files.h"

namespace tarnwick {

namespace {

/// Turns one entry file into an answer to keep, or counts why not.
void take_entry(const std::string& path, import_summary& s, newest_responses& n,
                const response_sink& sink) {
  auto warn = [&](const std::string& m) {
    if (sink.warn) sink.warn(path + ": " + m);
  };
  std::optional<random_file> file = open_random(path);
  if (!file) {
    count_left_out(s, left_out::missing_file);
    warn("cannot be read");
    return;
  }
  cache2_entry e = read_cache2_entry(host_entry_file(*file));
  switch (e.status) {
    case cache2_status::ok:
      break;
    case cache2_status::unknown_version:
      count_left_out(s, left_out::unknown_layout);
      warn("a cache2 entry of version " + std::to_string(e.version) +
           ", which this program does not know (it reads versions 1 to " +
           std::to_string(cache2_last_known_version) + ")");
      return;
    case cache2_status::encrypted:
      count_left_out(s, left_out::unknown_layout);
      warn("an encrypted cache2 entry (only the browser holds its key)");
      return;
    default:
      count_left_out(s, left_out::damaged_entry);
      warn(std::string("not a whole cache2 entry: ") + cache2_status_text(e.status));
      return;
  }
  // A POST answer carries an id tag; the page at a URL is its GET answer.
  if (!e.parsed_key.id.empty() || (!e.request_method.empty() && e.request_method != "GET")) {
    count_left_out(s, left_out::form_answer);
    return;
  }
  std::optional<http_head> head = parse_http_head(e.response_head);
  if (!head) {
    // Not an HTTP answer (the browser keeps other things there too).
    count_left_out(s, left_out::not_page_or_image);
    return;
  }
  if (std::optional<left_out> why = check_answer(*head, e.body_size, false)) {
    count_left_out(s, *why);
    return;
  }
  cached_response r;
  r.url = e.parsed_key.url;
  r.content_type = head->type;
  r.content_encoding = head->encoding;
  r.body = body_source{path, 0, e.body_size};
  keep_newest(n, std::move(r), e.last_modified, s);
}

}  // namespace

bool read_firefox_cache(const std::string& cache_dir, import_summary& s, const response_sink& sink,
                        std::string& message) {
  const std::string entries = cache_dir + "/entries";
  auto items = list_directory(entries);
  if (!items) {
    message = "cannot read the folder " + entries;
    return false;
  }
  newest_responses n;
  for (const dir_item& item : *items) {
    if (item.kind != dir_item_kind::file) continue;
    ++s.entries;
    take_entry(entries + "/" + item.name, s, n, sink);
    if (sink.counted) sink.counted();
  }
  if (!hand_on(n, sink)) {
    message = "the import stopped";
    return false;
  }
  return true;
}

}  // namespace tarnwick

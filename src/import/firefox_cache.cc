#include "import/firefox_cache.h"

#include <ctime>

#include "import/browser_responses.h"
#include "import/cache2.h"
#include "platform/ascii.h"
#include "platform/host_dirs.h"
#include "platform/host_files.h"

namespace tarnwick {

namespace {

/// Reads one entry file as an answer, or counts why it gives none.
std::optional<entry_answer> read_entry(const std::string& path, import_summary& s,
                                       const response_sink& sink) {
  auto warn = [&](const std::string& m) { warn_entry(sink, path, m); };
  std::optional<random_file> file = open_entry(path, s, sink);
  if (!file) return std::nullopt;
  cache2_entry e = read_cache2_entry(host_entry_file(*file));
  switch (e.status) {
    case cache2_status::ok:
      break;
    case cache2_status::unknown_version:
      count_left_out(s, left_out::unknown_layout);
      warn("a cache2 entry of version " + std::to_string(e.version) +
           ", which this program does not know (it reads versions 1 to " +
           std::to_string(cache2_last_known_version) + ")");
      return std::nullopt;
    case cache2_status::encrypted:
      count_left_out(s, left_out::unknown_layout);
      warn("an encrypted cache2 entry (only the browser holds its key)");
      return std::nullopt;
    default:
      count_unwhole_entry(*file, static_cast<std::int64_t>(std::time(nullptr)),
                          std::string("not a whole cache2 entry: ") + cache2_status_text(e.status),
                          s, warn);
      return std::nullopt;
  }
  // A POST answer carries an id tag; the page at a URL is its GET answer.
  if (!e.parsed_key.id.empty() || (!e.request_method.empty() && e.request_method != "GET")) {
    count_left_out(s, left_out::form_answer);
    return std::nullopt;
  }
  std::optional<http_head> head = checked_head(e.response_head, e.body_size, s, sink);
  if (!head) return std::nullopt;
  return answer_of(std::move(e.parsed_key.url), *head, e.response_head,
                   body_source{path, 0, e.body_size}, e.last_modified,
                   std::int64_t{e.last_fetched});
}

}  // namespace

status read_firefox_cache(const std::string& cache_dir, import_summary& s,
                          const response_sink& sink) {
  auto every_file = [](std::string_view) { return true; };
  // A copy of a Windows disk may spell the folder ENTRIES.
  std::string entries = "entries";
  if (auto items = list_directory(cache_dir)) {
    for (const dir_item& i : *items) {
      if (i.kind == dir_item_kind::directory && equal_ignoring_case(i.name, entries)) {
        if (i.name == entries) break;
        entries = i.name;
      }
    }
  }
  return read_entry_folder(cache_dir + "/" + entries, every_file, read_entry, s, sink);
}

}  // namespace tarnwick

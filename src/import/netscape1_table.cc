#include "import/netscape1_table.h"

#include <optional>
#include <vector>

#include "import/browser_responses.h"
#include "import/dest_writer.h"
#include "platform/host_files.h"

namespace tarnwick {

namespace {

/// The next line of the table (without its end) in `line`; false at the end.
/// `too_long` is set for a line past netscape1_max_line (read to its end).
bool next_line(in_file& in, std::string& line, bool& too_long) {
  line.clear();
  too_long = false;
  bool any = false;
  for (std::string_view w = in.window(); !w.empty(); w = in.window()) {
    any = true;
    std::size_t nl = w.find('\n');
    std::string_view part = w.substr(0, nl);
    if (line.size() + part.size() > netscape1_max_line)
      too_long = true;
    else
      line.append(part);
    in.advance(nl == std::string_view::npos ? w.size() : nl + 1);
    if (nl != std::string_view::npos) break;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

bool blank(std::string_view line) { return words_of(line).empty(); }

}  // namespace

bool holds_netscape1_table(const std::string& cache_dir) {
  cache_folder folder;
  if (!open_cache_folder(cache_dir, folder)) return false;
  cache_file_refusal why{};
  std::optional<random_file> f =
      open_cache_file(folder, folder.path + "/" + std::string(netscape1_table_name), why);
  if (!f) return false;
  in_file in(stream_from(std::move(*f), 0));
  std::string line;
  bool too_long = false;
  while (next_line(in, line, too_long))
    if (!blank(line)) return !too_long && line == netscape1_header;
  return false;
}

std::string_view netscape1_file_component(std::string_view name) {
  std::size_t sep = name.find_last_of("\\/");
  std::string_view last = sep == std::string_view::npos ? name : name.substr(sep + 1);
  if (last == "." || last == "..") return {};
  return last;
}

status read_netscape1_table(const std::string& cache_dir, import_summary& s,
                            const response_sink& sink) {
  // Every file is opened beneath the folder held open; its own path is the
  // one they are named by.
  const std::string dir = sink.cache ? sink.cache->path : cache_dir;
  const std::string table = dir + "/" + std::string(netscape1_table_name);
  outcome<random_file> table_file = open_cache_index(table, sink);
  if (!table_file) return table_file.error();
  in_file in(stream_from(std::move(*table_file), 0));
  auto warn = [&](const std::string& m) {
    if (sink.warn) sink.warn(table + ": " + m);
  };
  std::string line;
  bool too_long = false;
  bool header = false;
  while (!header && next_line(in, line, too_long))
    if (!blank(line)) header = !too_long && line == netscape1_header;
  if (!header) {
    return status::failure(table + ": its first line is not " + std::string(netscape1_header));
  }
  newest_responses n;
  std::uint64_t number = 1;
  while (next_line(in, line, too_long)) {
    ++number;
    if (!too_long && blank(line)) continue;
    ++s.entries;
    auto counted = [&] {
      if (sink.counted) sink.counted();
    };
    std::vector<std::string_view> w = words_of(line);
    if (too_long || w.size() < 6) {
      count_left_out(s, left_out::damaged_entry);
      warn("line " + std::to_string(number) + " is not an entry (" +
           (too_long ? "too long" : "fewer than six words") + ")");
      counted();
      continue;
    }
    std::string_view component = netscape1_file_component(w[3]);
    std::optional<std::string> found;
    if (!component.empty() && component.find('\0') == std::string_view::npos)
      found = find_name_folded(dir, std::string(component));
    if (!found) {
      count_left_out(s, left_out::missing_file);
      warn(std::string(w[4]) + ": its cached file " + std::string(w[3]) + " is not in " + dir);
      counted();
      continue;
    }
    const std::string path = dir + "/" + *found;
    // A link, FIFO or device under the entry's name is no cached file.
    cache_file_refusal why = cache_file_refusal::outside;
    std::optional<random_file> file = open_cache_file(*sink.cache, path, why);
    if (!file) {
      count_left_out(s, refused_reason(why));
      warn(std::string(w[4]) + ": its cached file " + path + " is " +
           std::string(refusal_text(why)));
      counted();
      continue;
    }
    cached_response r;
    r.url = std::string(w[4]);
    r.content_type = std::string(w[5]);
    r.body = body_source{path, 0, std::nullopt};
    const std::int64_t time = file->modified;
    r.time = time;
    keep_newest(n, std::move(r), time, s);
    counted();
  }
  if (in.failed()) {
    return status::failure("cannot read " + table + " to its end");
  }
  if (!hand_on(n, sink)) {
    return status::failure("the import stopped");
  }
  return {};
}

}  // namespace tarnwick

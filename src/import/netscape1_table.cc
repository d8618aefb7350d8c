#include "import/netscape1_table.h"

#include <optional>
#include <vector>

#include "import/browser_responses.h"
#include "import/dest_writer.h"
#include "platform/host_files.h"

namespace tarnwick {

namespace {

/// Bytes of the table read at a time when one line is read again.
constexpr std::size_t line_chunk = 1024;

/// The next line of the table (without its end) in `line`; false at the end.
/// `too_long` is set for a line past netscape1_max_line (read to its end).
/// The bytes read, its end included, are added to `consumed`.
bool next_line(in_file& in, std::string& line, bool& too_long, std::uint64_t& consumed) {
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
    const std::size_t taken = nl == std::string_view::npos ? w.size() : nl + 1;
    in.advance(taken);
    consumed += taken;
    if (nl != std::string_view::npos) break;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

/// The line of the table that begins at `at`, as next_line gives it; false
/// when none does there, or it is too long.
bool line_at(const random_file& table, std::uint64_t at, std::string& line) {
  line.clear();
  char buf[line_chunk];
  for (;;) {
    const std::size_t got = read_at(table, at, buf, sizeof buf);
    if (got == 0) break;
    const std::string_view part(buf, got);
    const std::size_t nl = part.find('\n');
    line.append(part.substr(0, nl));
    if (line.size() > netscape1_max_line) return false;
    if (nl != std::string_view::npos) break;
    at += got;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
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
  std::uint64_t consumed = 0;
  while (next_line(in, line, too_long, consumed))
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
  // A second handle, from which a kept entry's line is read again.
  outcome<random_file> again = open_cache_index(table, sink);
  if (!again) return again.error();
  in_file in(stream_from(std::move(*table_file), 0));
  auto warn = [&](const std::string& m) {
    if (sink.warn) sink.warn(table + ": " + m);
  };
  std::string line;
  bool too_long = false;
  bool header = false;
  std::uint64_t at = 0;  // where the next line begins
  while (!header && next_line(in, line, too_long, at))
    if (!blank(line)) header = !too_long && line == netscape1_header;
  if (!header) {
    return status::failure(table + ": its first line is not " + std::string(netscape1_header));
  }

  // The answer of an entry's line (of at least six words), or why it
  // gives none.
  auto answer_of_line = [&](std::string_view entry, import_summary& sum,
                            const response_sink& to) -> std::optional<entry_answer> {
    auto say = [&](const std::string& m) {
      if (to.warn) to.warn(table + ": " + m);
    };
    std::vector<std::string_view> w = words_of(entry);
    if (w.size() < 6) return std::nullopt;
    std::string_view component = netscape1_file_component(w[3]);
    std::optional<std::string> found;
    if (!component.empty() && component.find('\0') == std::string_view::npos)
      found = find_name_folded(dir, std::string(component));
    if (!found) {
      count_left_out(sum, left_out::missing_file);
      say(std::string(w[4]) + ": its cached file " + std::string(w[3]) + " is not in " + dir);
      return std::nullopt;
    }
    const std::string path = dir + "/" + *found;
    // A link, FIFO or device under the entry's name is no cached file.
    cache_file_refusal why = cache_file_refusal::outside;
    std::optional<random_file> file = open_cache_file(*to.cache, path, why);
    if (!file) {
      count_left_out(sum, refused_reason(why));
      say(std::string(w[4]) + ": its cached file " + path + " is " +
          std::string(refusal_text(why)));
      return std::nullopt;
    }
    entry_answer a;
    cached_response& r = a.response;
    r.url = std::string(w[4]);
    r.content_type = std::string(w[5]);
    r.body = body_source{path, 0, std::nullopt};
    a.time = file->modified;
    r.time = a.time;
    return a;
  };
  // A line's place: where it begins in the table, and its number.
  newest_by_place n(
      [&](const entry_place& p, import_summary& sum,
          const response_sink& to) -> std::optional<entry_answer> {
        std::string entry;
        if (!line_at(*again, p.a, entry)) return std::nullopt;
        return answer_of_line(entry, sum, to);
      },
      sink);
  std::uint64_t number = 1;
  for (std::uint64_t begins = at; next_line(in, line, too_long, at); begins = at) {
    ++number;
    if (!too_long && blank(line)) continue;
    ++s.entries;
    if (too_long || words_of(line).size() < 6) {
      count_left_out(s, left_out::damaged_entry);
      warn("line " + std::to_string(number) + " is not an entry (" +
           (too_long ? "too long" : "fewer than six words") + ")");
    } else if (std::optional<entry_answer> a = answer_of_line(line, s, sink)) {
      n.offer(*a, entry_place{begins, number}, s);
    }
    if (sink.counted) sink.counted();
  }
  if (in.failed()) {
    return status::failure("cannot read " + table + " to its end");
  }
  return n.hand_on(s, [&](const entry_place& p) {
    warn("line " + std::to_string(p.b) +
         " changed while it was imported: the browser may still be running and writing it; "
         "close the browser and import again");
  });
}

}  // namespace tarnwick

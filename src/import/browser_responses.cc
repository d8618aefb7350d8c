#include "import/browser_responses.h"

#include "import/dest_writer.h"
#include "platform/host_dirs.h"

namespace tarnwick {

namespace {
constexpr int ok_status = 200;
/// Hexadecimal digits of an entry's number in a walk, and of each word of
/// its place, in the name newest_by_place gives it: 44 digits in all, which
/// an entry_name packs into its room, and names of one length sort as
/// their numbers do.
constexpr std::size_t number_digits = 12;
constexpr std::size_t word_digits = 16;
constexpr std::size_t place_name_size = number_digits + 2 * word_digits;

void put_hex(std::string& out, std::uint64_t v, std::size_t digits) {
  for (std::size_t i = digits; i-- > 0;) out += "0123456789abcdef"[(v >> (4 * i)) & 0xF];
}

std::optional<std::uint64_t> hex_word(std::string_view digits) {
  std::uint64_t v = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<std::uint64_t>(d);
  }
  return v;
}
}  // namespace

bool wanted_type(std::string_view type) {
  return type == "text/html" || type == "text/plain" || type.substr(0, 6) == "image/";
}

bool redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<left_out> check_answer(const http_head& head, std::uint64_t body_size, bool truncated,
                                     answer_rules rules) {
  const bool archive = rules == answer_rules::archive;
  if (head.status != ok_status && !(archive && redirect_status(head.status)))
    return left_out::not_ok_answer;
  if (!archive && !wanted_type(table_type(head.type))) return left_out::not_page_or_image;
  // A browser follows a redirect without reading its body, so a redirect's
  // Content-Length says nothing of what it stored.
  if (redirect_status(head.status)) return std::nullopt;
  // Content-Length counts the bytes as sent, which is how both browsers
  // store a body.
  if (truncated || (head.content_length && *head.content_length > body_size))
    return left_out::incomplete;
  return std::nullopt;
}

void keep_newest(newest_responses& n, cached_response r, std::int64_t time, import_summary& s) {
  if (time > s.newest) s.newest = time;
  auto [it, fresh] = n.by_url.try_emplace(r.url, n.kept.size());
  if (fresh) {
    n.kept.push_back(std::move(r));
    n.times.push_back(time);
    return;
  }
  count_left_out(s, left_out::older_copy);
  if (time > n.times[it->second]) {
    n.kept[it->second] = std::move(r);
    n.times[it->second] = time;
  }
}

bool hand_on(const newest_responses& n, const response_sink& sink) {
  for (const cached_response& r : n.kept) {
    if (!sink.take(r)) return false;
    if (sink.taken) sink.taken();
  }
  return true;
}

void count_unwhole_entry(const random_file& file, std::int64_t now, const std::string& what,
                         import_summary& s, const std::function<void(const std::string&)>& warn) {
  const std::int64_t age = now - file.modified;
  if (age >= -recent_write_seconds && age <= recent_write_seconds) {
    count_left_out(s, left_out::being_written);
    warn(what + ", changed " + std::to_string(age < 0 ? 0 : age) +
         " s ago: the browser may still be running and writing it; close the browser and "
         "import again");
    return;
  }
  count_left_out(s, left_out::damaged_entry);
  warn(what);
}

void warn_entry(const response_sink& sink, const std::string& path, const std::string& m) {
  if (sink.warn) sink.warn(path + ": " + m);
}

std::optional<random_file> open_entry(const std::string& path, import_summary& s,
                                      const response_sink& sink) {
  cache_file_refusal why = cache_file_refusal::outside;
  std::optional<random_file> file;
  if (sink.cache) file = open_cache_file(*sink.cache, path, why);
  if (!file) {
    count_left_out(s, refused_reason(why));
    warn_entry(sink, path, "not read: it is " + std::string(refusal_text(why)));
  }
  return file;
}

outcome<random_file> open_cache_index(const std::string& path, const response_sink& sink) {
  cache_file_refusal why = cache_file_refusal::outside;
  std::optional<random_file> file;
  if (sink.cache) file = open_cache_file(*sink.cache, path, why);
  if (!file)
    return status::failure("cannot open " + path + ": it is " + std::string(refusal_text(why)));
  return std::move(*file);
}

std::optional<http_head> checked_head(std::string_view raw_head, std::uint64_t body_size,
                                      import_summary& s, const response_sink& sink) {
  std::optional<http_head> head = parse_http_head(raw_head);
  if (!head) {
    // Not an HTTP answer (browsers keep other things there too).
    count_left_out(s, left_out::not_page_or_image);
    return std::nullopt;
  }
  if (std::optional<left_out> why = check_answer(*head, body_size, false, sink.rules)) {
    count_left_out(s, *why);
    return std::nullopt;
  }
  return head;
}

entry_answer answer_of(std::string url, const http_head& head, std::string_view raw_head,
                       const body_source& body, std::int64_t time,
                       std::optional<std::int64_t> date) {
  entry_answer a;
  cached_response& r = a.response;
  r.url = std::move(url);
  r.content_type = head.type;
  r.content_encoding = head.encoding;
  r.body = body;
  r.head = std::string(raw_head);
  r.status = head.status;
  r.time = date ? *date : time;
  a.time = time;
  return a;
}

void keep_answer(newest_responses& n, import_summary& s, std::string url, const http_head& head,
                 std::string_view raw_head, const body_source& body, std::int64_t time,
                 std::optional<std::int64_t> date) {
  entry_answer a = answer_of(std::move(url), head, raw_head, body, time, date);
  keep_newest(n, std::move(a.response), a.time, s);
}

newest_by_place::newest_by_place(place_reader read, const response_sink& sink, url_hasher hasher)
    : read_(std::move(read)), sink_(sink), copies_(hasher) {
  quiet_.cache = sink.cache;
  quiet_.rules = sink.rules;
}

std::string newest_by_place::name_of(std::uint64_t number, const entry_place& at) {
  std::string name;
  name.reserve(place_name_size);
  put_hex(name, number, number_digits);
  put_hex(name, at.a, word_digits);
  put_hex(name, at.b, word_digits);
  return name;
}

std::optional<entry_place> newest_by_place::place_of(std::string_view name) {
  if (name.size() != place_name_size) return std::nullopt;
  std::optional<std::uint64_t> a = hex_word(name.substr(number_digits, word_digits));
  std::optional<std::uint64_t> b = hex_word(name.substr(number_digits + word_digits));
  if (!a || !b) return std::nullopt;
  return entry_place{*a, *b};
}

std::optional<entry_answer> newest_by_place::read_quietly(const entry_place& at) {
  // Reading an entry again says and counts nothing: the first reading did.
  import_summary not_counted;
  return read_(at, not_counted, quiet_);
}

void newest_by_place::offer(const entry_answer& a, const entry_place& at, import_summary& s) {
  if (a.time > s.newest) s.newest = a.time;
  auto url_of = [this](const std::string& name) -> std::optional<std::string> {
    std::optional<entry_place> p = place_of(name);
    if (!p) return std::nullopt;
    std::optional<entry_answer> again = read_quietly(*p);
    if (!again) return std::nullopt;
    return std::move(again->response.url);
  };
  const std::string name = name_of(offered_++, at);
  if (copies_.offer(a.response.url, a.time, name, url_of) != copy_verdict::first)
    count_left_out(s, left_out::older_copy);
}

status hand_on_kept(
    newest_copies& copies, import_summary& s, const response_sink& sink,
    const std::function<std::optional<entry_answer>(const newest_copies::kept&)>& read_again,
    const std::function<void(const newest_copies::kept&)>& changed) {
  const bool handed = copies.for_each([&](const newest_copies::kept& k) {
    std::optional<entry_answer> a = read_again(k);
    if (!a || a->time != k.time || copies.hash(a->response.url) != k.hash) {
      count_left_out(s, left_out::being_written);
      if (changed) changed(k);
      return true;
    }
    if (!sink.take(a->response)) return false;
    if (sink.taken) sink.taken();
    return true;
  });
  if (!handed) return status::failure("the import stopped");
  return {};
}

status newest_by_place::hand_on(import_summary& s,
                                const std::function<void(const entry_place&)>& changed) {
  return hand_on_kept(
      copies_, s, sink_,
      [&](const newest_copies::kept& k) -> std::optional<entry_answer> {
        std::optional<entry_place> at = place_of(k.name);
        if (!at) return std::nullopt;
        return read_quietly(*at);
      },
      [&](const newest_copies::kept& k) {
        if (std::optional<entry_place> at = place_of(k.name); at && changed) changed(*at);
      });
}

status read_entry_folder(const std::string& folder,
                         const std::function<bool(std::string_view)>& is_entry,
                         const entry_reader& read, import_summary& s, const response_sink& sink,
                         url_hasher hasher) {
  // Reading a file again (to compare a URL, or to hand its answer on) says
  // and counts nothing: the first reading did.
  response_sink quiet;
  quiet.cache = sink.cache;
  quiet.rules = sink.rules;
  import_summary not_counted;
  auto path_of = [&](std::string_view name) {
    std::string path = folder;
    path += '/';
    path += name;
    return path;
  };
  auto url_in = [&](const std::string& name) -> std::optional<std::string> {
    std::optional<entry_answer> a = read(path_of(name), not_counted, quiet);
    if (!a) return std::nullopt;
    return std::move(a->response.url);
  };

  newest_copies n(hasher);
  // One reading of the folder in the host's order, holding no name: the
  // record puts the answers in the order of their files' names.
  const bool walked = read_directory_names(folder, [&](std::string_view name, dir_item_kind kind) {
    // A link, FIFO or device under an entry's name is counted, and refused
    // with its kind when it is opened.
    if (kind == dir_item_kind::directory || !is_entry(name)) return;
    ++s.entries;
    if (std::optional<entry_answer> a = read(path_of(name), s, sink)) {
      if (a->time > s.newest) s.newest = a->time;
      if (n.offer(a->response.url, a->time, name, url_in) != copy_verdict::first)
        count_left_out(s, left_out::older_copy);
    }
    if (sink.counted) sink.counted();
  });
  if (!walked) {
    return status::failure("cannot read the folder " + folder);
  }
  return hand_on_kept(
      n, s, sink,
      [&](const newest_copies::kept& k) { return read(path_of(k.name), not_counted, quiet); },
      [&](const newest_copies::kept& k) {
        warn_entry(sink, path_of(k.name),
                   "changed while it was imported: the browser may still be running and writing "
                   "it; close the browser and import again");
      });
}

}  // namespace tarnwick

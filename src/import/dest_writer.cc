#include "import/dest_writer.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "import/decode.h"
#include "intake/fat.h"
#include "platform/host_dirs.h"
#include "run/config.h"
#include "text/lines.h"

namespace tarnwick {

namespace {

constexpr std::string_view line_end = "\r\n";
constexpr int body_number_digits = 7;
constexpr char hex_digits[] = "0123456789ABCDEF";
/// The most body names remove_bodies holds at once.
constexpr std::size_t removal_batch = 16384;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_folded(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower(s[i]) != prefix[i]) return false;
  return true;
}

// A byte the line reader keeps inside a word.
bool word_byte(unsigned char c) { return c > 0x20 && c < 0x7F; }

std::string table_line(std::uint64_t n, std::uint64_t size, std::int64_t date,
                       std::string_view cached_file, std::string_view url, std::string_view type) {
  // A date before 1970 (a damaged or unset clock) stands as none.
  std::string line = std::to_string(n) + " " + std::to_string(size) + " " +
                     std::to_string(date > 0 ? date : 0) + " ";
  line += cached_file;
  line += ' ';
  line += url;
  line += ' ';
  line += type;
  return line;
}

/// The first bytes of a file of DEST ("" when it cannot be read).
std::string head_of(const output_directory& dir, const std::string& name, std::size_t n) {
  in_file f(read_in(dir, name));
  std::string head;
  for (std::string_view w = f.window(); !w.empty() && head.size() < n; w = f.window()) {
    head.append(w.substr(0, n - head.size()));
    f.advance(w.size());
  }
  return head;
}

/// The generation of the bodies a table names: the first letter of the
/// file name in its first body line; 0 when it names none.
char generation_of(std::string_view head) {
  std::size_t end = head.find('\n');
  if (end == std::string_view::npos) return 0;
  std::string_view line = head.substr(end + 1);
  line = line.substr(0, line.find_first_of("\r\n"));
  // "N SIZE DATE CACHED_FILE URL TYPE": the fourth word.
  for (int word = 0; word < 3; ++word) {
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return 0;
    line.remove_prefix(space + 1);
  }
  line = line.substr(0, line.find(' '));
  std::size_t slash = line.rfind('/');
  std::string_view name = slash == std::string_view::npos ? line : line.substr(slash + 1);
  return is_body_name(name) ? name[0] : 0;
}

/// The number of a body name of `generation`; 0 for another generation's.
std::uint64_t body_number(std::string_view name, char generation) {
  if (!is_body_name(name) || name[0] != generation || name.size() > 1 + 19) return 0;
  std::uint64_t n = 0;
  for (char c : name.substr(1)) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  return n;
}

/// Removes every body of DEST that the table being written does not name
/// (keep_current: those of this import's generation up to `written`). The
/// names are removed after each reading of the folder, at most
/// removal_batch of them, so that a reading never sees the folder change
/// under it and no reading holds every name of a large DEST.
void remove_bodies(dest_writer& w, bool keep_current) {
  const std::string dir = w.dir.empty() ? "/" : w.dir;
  std::vector<std::string> doomed;
  std::uint64_t before = UINT64_MAX;  // names to remove the reading before found
  for (;;) {
    doomed.clear();
    std::uint64_t found = 0;
    const bool read = read_directory_names(dir, [&](std::string_view name, dir_item_kind kind) {
      if (kind != dir_item_kind::file || !is_body_name(name)) return;
      const std::uint64_t n = body_number(name, w.generation);
      const bool current = n != 0 && n <= w.written;
      const bool remove = n != 0 ? !current || !keep_current : keep_current;
      if (!remove) return;
      ++found;
      if (doomed.size() < removal_batch) doomed.emplace_back(name);
    });
    for (const std::string& name : doomed) remove_in(w.out, name);
    // Done when every name found is gone, or when the names could not be
    // removed (a reading that finds as many as the one before).
    if (!read || found == doomed.size() || found >= before) return;
    before = found;
  }
}

/// Counts the bytes that reach the body file, for its table line.
class counting_sink : public byte_sink {
 public:
  counting_sink(std::unique_ptr<byte_sink> inner, std::uint64_t& count)
      : inner_(std::move(inner)), count_(count) {}
  bool write(const char* data, std::size_t n) override {
    count_ += n;
    return inner_->write(data, n);
  }
  bool close() override { return inner_->close(); }

 private:
  std::unique_ptr<byte_sink> inner_;
  std::uint64_t& count_;
};

write_outcome leave_out(import_summary& s, left_out why, const warn_fn& warn,
                        const std::string& message) {
  count_left_out(s, why);
  if (warn && !message.empty()) warn(message);
  return write_outcome::left_out;
}

}  // namespace

bool has_scheme(std::string_view url) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (url.empty() || !alpha(url[0])) return false;
  for (std::size_t i = 1; i < url.size(); ++i) {
    const char c = url[i];
    if (c == ':') return true;
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

left_out refused_reason(cache_file_refusal why) {
  switch (why) {
    case cache_file_refusal::missing:
    case cache_file_refusal::unreadable:
    case cache_file_refusal::none:
      return left_out::missing_file;
    case cache_file_refusal::outside:
      return left_out::outside_cache;
    case cache_file_refusal::link:
    case cache_file_refusal::fifo:
    case cache_file_refusal::char_device:
    case cache_file_refusal::block_device:
    case cache_file_refusal::socket:
    case cache_file_refusal::directory:
      return left_out::not_a_file;
  }
  return left_out::missing_file;
}

std::string body_name(std::uint64_t n, char generation) {
  std::string digits = std::to_string(n);
  if (digits.size() < body_number_digits) digits.insert(0, body_number_digits - digits.size(), '0');
  return generation + digits;
}

bool is_body_name(std::string_view name) {
  if (name.size() < 1 + body_number_digits) return false;
  if (name[0] != first_generation && name[0] != second_generation) return false;
  for (char c : name.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

std::string table_url(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  for (char ch : url) {
    auto c = static_cast<unsigned char>(ch);
    if (word_byte(c)) {
      out += ch;
    } else {
      out += '%';
      out += hex_digits[c >> 4];
      out += hex_digits[c & 0x0F];
    }
  }
  return out;
}

std::string table_type(std::string_view content_type) {
  std::size_t start = 0;
  while (start < content_type.size() && (content_type[start] == ' ' || content_type[start] == '\t'))
    ++start;
  std::string out;
  for (std::size_t i = start; i < content_type.size(); ++i) {
    auto c = static_cast<unsigned char>(content_type[i]);
    if (c == ';' || !word_byte(c)) break;
    out += static_cast<char>(c);
  }
  return out;
}

bool is_page_type(std::string_view type) { return starts_with_folded(type, "text"); }
bool is_image_type(std::string_view type) { return starts_with_folded(type, "image"); }

status open_dest(const std::string& path, dest_writer& w) {
  if (!ensure_directory(path)) {
    return status::failure("cannot create the directory " + path);
  }
  std::optional<std::string> dir = canonical_directory(path);
  if (!dir) {
    return status::failure(path + " is not a directory");
  }
  for (char ch : *dir) {
    auto c = static_cast<unsigned char>(ch);
    if (!word_byte(c) && c != '/') {
      return status::failure("the path of " + *dir +
                             " cannot stand in a table line (it holds a space or a byte "
                             "outside printable ASCII); choose another DEST");
    }
    if (ch == '\\' || ch == '?' || ch == '*') {
      return status::failure(
          "the path of " + *dir + " holds a '" + std::string(1, ch) +
          "', which tarnwick reads as a separator or a wildcard; choose another DEST");
    }
  }
  // tarnwick.cfg's cache line names DEST with its trailing separator.
  if (dir->size() + 1 > max_cachedir) {
    return status::failure("the path of " + *dir + " is longer than the " +
                           std::to_string(max_cachedir) +
                           " characters a cache line of tarnwick.cfg holds; choose a shorter DEST");
  }
  w.dir = *dir == "/" ? std::string() : *dir;
  if (!open_output_directory(*dir, w.out)) {
    return status::failure("cannot open the directory " + *dir);
  }
  // Only an earlier import is replaced: a table and bodies, nothing else.
  // The folder is read without holding its names; of several names no
  // import wrote, the first in name order is the one named.
  const std::string table(dest_table_name), new_table(dest_new_table_name);
  bool has_new = false, empty = true;
  std::optional<std::string> foreign;
  const bool read = read_directory_names(*dir, [&](std::string_view name, dir_item_kind kind) {
    empty = false;
    const bool ours =
        kind == dir_item_kind::file && (name == table || name == new_table || is_body_name(name));
    if (!ours && (!foreign || name < *foreign)) foreign = std::string(name);
    has_new = has_new || name == new_table;
  });
  if (!read) {
    return status::failure("cannot read the directory " + *dir);
  }
  if (foreign) {
    return status::failure(*dir + ": holds " + *foreign +
                           ", which no import wrote; give a new or empty directory, or the DEST "
                           "of an earlier import");
  }
  const std::size_t head_size = 2 * max_line_length + 4;
  const std::string old_head = head_of(w.out, table, head_size);
  const bool old_table = old_head.rfind(fat_header, 0) == 0;
  if (!empty && !old_table && head_of(w.out, new_table, head_size).rfind(fat_header, 0) != 0) {
    return status::failure(
        *dir + ": holds files of the names an import writes but no table of one; give a " +
        "new or empty directory, or the DEST of an earlier import");
  }
  w.had_table = old_table;
  if (old_table && generation_of(old_head) == first_generation) w.generation = second_generation;
  if (has_new)
    w.note = "an earlier import into " + *dir + " did not finish; its unfinished table " +
             new_table + " is replaced";
  std::unique_ptr<byte_sink> sink = create_in(w.out, new_table);
  if (!sink) {
    return status::failure("cannot create " + w.dir + "/" + new_table);
  }
  w.table = out_file(std::move(sink));
  w.table.write(fat_header);
  w.table.write(line_end);
  return {};
}

write_outcome write_response(dest_writer& w, const cached_response& r, import_summary& s,
                             const warn_fn& warn) {
  const std::string type = table_type(r.content_type);
  const bool page = is_page_type(type);
  if (!page && !is_image_type(type)) return leave_out(s, left_out::not_page_or_image, warn, "");
  if (!has_scheme(r.url))
    return leave_out(
        s, left_out::no_scheme, warn,
        "\"" + r.url + "\": a URL without a scheme (http:, ...), so no page can be placed by it");
  if (r.incomplete)
    return leave_out(s, left_out::incomplete, warn, r.url + ": only part of it is in the cache");

  const std::uint64_t number = w.written + 1;
  const std::string name = body_name(number, w.generation);
  const std::string cached_file = w.dir + "/" + name;
  const std::string url = table_url(r.url);
  auto too_long = [&] {
    return leave_out(s, left_out::url_too_long, warn,
                     r.url + ": too long for a table line of " + std::to_string(max_line_length) +
                         " characters");
  };
  // The size is known once the body is written; a line too long with the
  // shortest size is not worth the decoding.
  if (table_line(number, 0, r.time.value_or(0), cached_file, url, type).size() > max_line_length)
    return too_long();

  std::unique_ptr<byte_source> source;
  std::uint64_t stored = 0;
  if (r.body.open) {
    // A reader that opens its own bodies (rows of a database, a stretch of
    // a block file it holds open) has opened their files beneath the cache
    // folder already; the stream begins at the body itself.
    source = r.body.open();
    if (!source)
      return leave_out(s, left_out::damaged_entry, warn,
                       r.url + ": its body in " + r.body.path + " could not be read");
    stored = r.body.length.value_or(0);
  } else {
    cache_file_refusal refused = cache_file_refusal::outside;
    std::optional<random_file> file;
    if (w.cache) file = open_cache_file(*w.cache, r.body.path, refused);
    if (!file)
      return leave_out(
          s, refused_reason(refused), warn,
          r.url + ": its cached file " + r.body.path + " is " + std::string(refusal_text(refused)));
    if (r.body.offset > file->size)
      return leave_out(s, left_out::damaged_entry, warn,
                       r.url + ": its cached file " + r.body.path + " ends before its body begins");
    stored = std::min(file->size - r.body.offset, r.body.length.value_or(UINT64_MAX));
    source = stream_from(std::move(*file), r.body.offset);
  }
  const body_encoding enc = encoding_of(r.content_encoding);
  if (enc == body_encoding::unknown)
    return leave_out(s, left_out::cannot_decode, warn,
                     r.url + ": its encoding \"" + r.content_encoding + "\" is not decoded");
  in_file body(std::move(source));

  std::unique_ptr<byte_sink> sink = create_in(w.out, name);
  if (!sink) {
    if (warn) warn("cannot create " + w.dir + "/" + name);
    return write_outcome::failed;
  }
  std::uint64_t size = 0;
  out_file out(std::make_unique<counting_sink>(std::move(sink), size));
  const std::uint64_t limit = r.body.length ? *r.body.length : UINT64_MAX;
  const std::uint64_t cap = decoded_size_cap(stored);
  decode_result got = decode_body(body, limit, enc, out, cap);
  const bool closed = out.close();
  if (got == decode_result::too_large) {
    remove_in(w.out, name);
    return leave_out(s, left_out::too_large, warn,
                     r.url + ": its encoded body of " + std::to_string(stored) +
                         " bytes decodes to more than the " + std::to_string(cap) +
                         " bytes taken of a body that size");
  }
  if (got == decode_result::damaged || body.failed()) {
    remove_in(w.out, name);
    return leave_out(s, left_out::cannot_decode, warn,
                     r.url + ": its " + (enc == body_encoding::identity ? "file" : "encoded body") +
                         " could not be read to its end");
  }
  if (got == decode_result::write_failed || !closed) {
    remove_in(w.out, name);
    if (warn) warn("cannot write " + w.dir + "/" + name);
    return write_outcome::failed;
  }
  // A stored body of known length whose file ends before it: only part of
  // it is there.
  if (enc == body_encoding::identity && r.body.length && size < *r.body.length) {
    remove_in(w.out, name);
    return leave_out(s, left_out::incomplete, warn,
                     r.url + ": its cached file " + r.body.path + " holds " + std::to_string(size) +
                         " of its " + std::to_string(*r.body.length) + " bytes");
  }
  const std::string line = table_line(number, size, r.time.value_or(0), cached_file, url, type);
  if (line.size() > max_line_length) {
    remove_in(w.out, name);
    return too_long();
  }
  w.table.write(line);
  w.table.write(line_end);
  w.written = number;
  ++(page ? s.pages : s.images);
  return write_outcome::written;
}

status close_dest(dest_writer& w) {
  const std::string new_table(dest_new_table_name);
  if (!w.table.close() || !rename_in(w.out, new_table, std::string(dest_table_name))) {
    return status::failure("cannot write " + w.dir + "/" + new_table + "; " + abandon_dest(w));
  }
  remove_bodies(w, true);
  return {};
}

std::string abandon_dest(dest_writer& w) {
  (void)w.table.close();
  remove_in(w.out, std::string(dest_new_table_name));
  remove_bodies(w, false);
  const std::string where = w.dir.empty() ? "/" : w.dir;
  return w.had_table ? where + "/fat is still the table of the import before"
                     : where + " holds no table";
}

}  // namespace tarnwick

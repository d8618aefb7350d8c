#include "import/dest_writer.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "import/decode.h"
#include "intake/fat.h"
#include "platform/host_dirs.h"
#include "platform/kernel_copy.h"
#include "run/config.h"
#include "store/optimisations.h"
#include "text/lines.h"

namespace tarnwick {

namespace {

constexpr std::string_view line_end = "\r\n";
/// The digits of a body's name in an earlier import's flat layout.
constexpr int flat_body_digits = 7;
/// The digits of a body's file name in its folder: the number without its
/// last digit, which names the folder.
constexpr int body_file_digits = 6;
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

/// True for a name of a body file in a folder of bodies: at least
/// body_file_digits digits.
bool is_body_file_name(std::string_view name) {
  if (name.size() < body_file_digits) return false;
  for (char c : name)
    if (c < '0' || c > '9') return false;
  return true;
}

/// The generation whose bodies the folder `name` holds; 0 for a name that
/// is no folder of bodies. `index` is set to the folder's digit.
char folder_generation(std::string_view name, unsigned& index) {
  if (name.size() != 1) return 0;
  for (char g : {first_generation, second_generation}) {
    for (unsigned i = 0; i < body_folder_count; ++i) {
      if (body_folder_name(g, i) == name[0]) {
        index = i;
        return g;
      }
    }
  }
  return 0;
}

/// The generation of the bodies a table names: from the file name in its
/// first body line ("1/000000" or an earlier import's flat "b0000001");
/// 0 when it names none.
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
  if (is_flat_body_name(name)) return name[0];
  if (slash == std::string_view::npos || slash < 2 || line[slash - 2] != '/' ||
      !is_body_file_name(name))
    return 0;
  unsigned index = 0;
  return folder_generation(line.substr(slash - 1, 1), index);
}

/// The number of the body file `name` in folder `index` of a generation;
/// 0 when it is none (too many digits, or the folder's first name, which
/// no body has).
std::uint64_t body_number(std::string_view name, unsigned index) {
  if (!is_body_file_name(name) || name.size() > 18) return 0;
  std::uint64_t n = 0;
  for (char c : name) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  return n * 10 + index;
}

/// Removes the names `doomed` picks of the folder `path` (held open as
/// `dir`). The names are removed after each reading of the folder, at most
/// removal_batch of them, so that a reading never sees the folder change
/// under it and no reading holds every name of a large DEST.
void remove_names(const std::string& path, const output_directory& dir,
                  const std::function<bool(std::string_view, dir_item_kind)>& doomed_name) {
  std::vector<std::string> doomed;
  std::uint64_t before = UINT64_MAX;  // names to remove the reading before found
  for (;;) {
    doomed.clear();
    std::uint64_t found = 0;
    const bool read = read_directory_names(path, [&](std::string_view name, dir_item_kind kind) {
      if (!doomed_name(name, kind)) return;
      ++found;
      if (doomed.size() < removal_batch) doomed.emplace_back(name);
    });
    for (const std::string& name : doomed) remove_in(dir, name);
    // Done when every name found is gone, or when the names could not be
    // removed (a reading that finds as many as the one before).
    if (!read || found == doomed.size() || found >= before) return;
    before = found;
  }
}

/// Removes every body of DEST that the table being written does not name.
/// keep_current: the table is in place, so those of this import's
/// generation up to `written` stay and everything else goes (the other
/// generation's folders, and the bodies an earlier import put in DEST
/// itself); else this import's bodies go and the earlier ones stay. A
/// folder of bodies left empty is removed, and this import's are let go.
void remove_bodies(dest_writer& w, bool keep_current) {
  const std::string dir = w.dir.empty() ? "/" : w.dir;
  const std::string base = w.dir + "/";
  if (keep_current) {
    remove_names(dir, w.out, [](std::string_view name, dir_item_kind kind) {
      return kind == dir_item_kind::file && is_flat_body_name(name);
    });
  }
  for (char g : {first_generation, second_generation}) {
    const bool current = g == w.generation;
    if (!keep_current && !current) continue;
    for (unsigned i = 0; i < body_folder_count; ++i) {
      const std::string folder(1, body_folder_name(g, i));
      output_directory other;
      output_directory& held = current ? w.folders[i] : other;
      if (!current && !open_output_subdirectory(w.out, folder, false, other)) continue;
      if (held.fd < 0) continue;
      const std::uint64_t keep = current && keep_current ? w.written : 0;
      remove_names(base + folder, held, [&](std::string_view name, dir_item_kind kind) {
        if (kind != dir_item_kind::file || !is_body_file_name(name)) return false;
        const std::uint64_t n = body_number(name, i);
        return n == 0 || n > keep;
      });
      // The import is over: a folder left empty goes (one held open
      // cannot be removed on Windows).
      close_output_directory(held);
      remove_directory_in(w.out, folder);
    }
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

char body_folder_name(char generation, unsigned index) {
  return static_cast<char>((generation == first_generation ? '0' : 'a') +
                           index % body_folder_count);
}

std::string body_name(std::uint64_t n, char generation) {
  const std::string digits = std::to_string(n / body_folder_count);
  std::string name;
  name += body_folder_name(generation, static_cast<unsigned>(n % body_folder_count));
  name += '/';
  if (digits.size() < body_file_digits) name.append(body_file_digits - digits.size(), '0');
  name += digits;
  return name;
}

bool is_flat_body_name(std::string_view name) {
  if (name.size() < 1 + flat_body_digits) return false;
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
  std::vector<std::string> folders;
  const bool read = read_directory_names(*dir, [&](std::string_view name, dir_item_kind kind) {
    unsigned index = 0;
    const bool folder = kind == dir_item_kind::directory && folder_generation(name, index) != 0;
    // An empty folder of bodies is what an import that stopped at once leaves.
    if (!folder) empty = false;
    const bool ours = folder || (kind == dir_item_kind::file &&
                                 (name == table || name == new_table || is_flat_body_name(name)));
    if (!ours && (!foreign || name < *foreign)) foreign = std::string(name);
    if (folder) folders.emplace_back(name);
    has_new = has_new || name == new_table;
  });
  if (!read) {
    return status::failure("cannot read the directory " + *dir);
  }
  // A folder of bodies holds bodies only.
  std::sort(folders.begin(), folders.end());
  for (const std::string& folder : folders) {
    if (foreign) break;
    const std::string path = *dir + "/" + folder;
    std::optional<std::string> inside;
    if (!read_directory_names(path, [&](std::string_view name, dir_item_kind kind) {
          empty = false;
          if ((kind != dir_item_kind::file || !is_body_file_name(name)) &&
              (!inside || name < *inside))
            inside = std::string(name);
        }))
      return status::failure("cannot read the directory " + path);
    if (inside) foreign = folder + "/" + *inside;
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
  for (unsigned i = 0; i < body_folder_count; ++i) {
    const std::string folder(1, body_folder_name(w.generation, i));
    if (!open_output_subdirectory(w.out, folder, true, w.folders[i]))
      return status::failure("cannot create the directory " + w.dir + "/" + folder);
  }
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

namespace {

/// What writing one body into DEST gave, before its table line.
struct body_result {
  write_outcome outcome = write_outcome::written;
  left_out why = left_out::damaged_entry;  // when left out
  std::string message;                     // said when left out or failed
  std::uint64_t size = 0;                  // the bytes written, when written
  bool created = false;                    // left out once its file was created
};

body_result body_left_out(left_out why, std::string message, bool created = false) {
  return body_result{write_outcome::left_out, why, std::move(message), 0, created};
}

body_result body_failed(std::string message) {
  return body_result{write_outcome::failed, left_out::damaged_entry, std::move(message), 0};
}

/// Where a body that needs no decoding lies whole in one open file: the
/// kernel can copy it from there.
struct stored_stretch {
  int fd = -1;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // the bytes the body has there
  bool to_end = false;       // the body runs to the end of the file, however long
};

/// How a copy of a stretch in the kernel went.
enum class stretch_copy : std::uint8_t {
  whole,    // the file holds the body
  none,     // nothing was copied (the host or the file systems cannot)
  partial,  // part of it was (a read that ended early or failed)
};

/// Puts the stretch into the new file through the kernel. Where it did not
/// copy the body whole, the caller writes it by reading it, as it does
/// without the kernel's copy, and so says what went wrong in its words.
stretch_copy copy_stretch(const stored_stretch& from, int to_fd, std::uint64_t& copied) {
  if (from.fd < 0 || to_fd < 0) return stretch_copy::none;
  const kernel_copy_result got =
      copy_in_kernel(from.fd, from.offset, to_fd, from.to_end ? UINT64_MAX : from.length);
  copied = got.copied;
  if (got.end == kernel_copy_end::done && (from.to_end || got.copied == from.length))
    return stretch_copy::whole;
  return got.copied == 0 ? stretch_copy::none : stretch_copy::partial;
}

/// Where a body goes: its folder, its name there, and its name in DEST.
struct body_place {
  const output_directory* folder = nullptr;
  std::string file;
  std::string shown;  // "1/000000"
};

body_place place_of(const dest_writer& w, std::uint64_t n) {
  body_place p;
  p.folder = &w.folders[n % body_folder_count];
  p.shown = body_name(n, w.generation);
  p.file = p.shown.substr(2);
  return p;
}

/// Writes the body of `r` into DEST at `place`, as write_response does,
/// up to its table line. Reads only what does not change while an import
/// runs (the directory, its path, the cache folder), so workers may run it
/// side by side.
body_result fill_body(const body_place& place, const std::string& dir, const cache_folder* cache,
                      const cached_response& r) {
  const output_directory& out = *place.folder;
  const std::string& name = place.file;
  std::unique_ptr<byte_source> source;
  std::uint64_t stored = 0;
  stored_stretch stretch;
  if (r.body.open) {
    // A reader that opens its own bodies (rows of a database, a stretch of
    // a block file it holds open) has opened their files beneath the cache
    // folder already; the stream begins at the body itself.
    source = r.body.open();
    if (!source)
      return body_left_out(left_out::damaged_entry,
                           r.url + ": its body in " + r.body.path + " could not be read");
    stored = r.body.length.value_or(0);
    if (const auto* s = dynamic_cast<const stretch_source*>(source.get()))
      stretch = {s->file().fd, s->offset(), s->length(), false};
  } else {
    cache_file_refusal refused = cache_file_refusal::outside;
    std::optional<random_file> file;
    if (cache) file = open_cache_file(*cache, r.body.path, refused);
    if (!file)
      return body_left_out(
          refused_reason(refused),
          r.url + ": its cached file " + r.body.path + " is " + std::string(refusal_text(refused)));
    if (r.body.offset > file->size)
      return body_left_out(left_out::damaged_entry, r.url + ": its cached file " + r.body.path +
                                                        " ends before its body begins");
    stored = std::min(file->size - r.body.offset, r.body.length.value_or(UINT64_MAX));
    // A stretch shorter than its stated length is left to the reading
    // below, which tells it as it is.
    if (!r.body.length || stored == *r.body.length)
      stretch = {file->fd, r.body.offset, stored, !r.body.length};
    source = stream_from(std::move(*file), r.body.offset);
  }
  const body_encoding enc = encoding_of(r.content_encoding);
  if (enc == body_encoding::unknown)
    return body_left_out(left_out::cannot_decode,
                         r.url + ": its encoding \"" + r.content_encoding + "\" is not decoded");
  in_file body(std::move(source));

  created_file made = create_file_in(out, name);
  if (!made.sink) return body_failed("cannot create " + dir + "/" + place.shown);
  std::uint64_t size = 0;
  if (enc == body_encoding::identity && optimised().kernel_copies) {
    std::uint64_t copied_size = 0;
    const stretch_copy copied = copy_stretch(stretch, made.fd, copied_size);
    if (copied == stretch_copy::whole) {
      if (!made.sink->close()) {
        remove_in(out, name);
        return body_failed("cannot write " + dir + "/" + place.shown);
      }
      return body_result{write_outcome::written, left_out::damaged_entry, "", copied_size};
    }
    if (copied == stretch_copy::partial) {
      // Begun again: the file made anew, and the body read into it.
      (void)made.sink->close();
      made = create_file_in(out, name);
      if (!made.sink) return body_failed("cannot create " + dir + "/" + place.shown);
    }
  }
  out_file written(std::make_unique<counting_sink>(std::move(made.sink), size));
  const std::uint64_t limit = r.body.length ? *r.body.length : UINT64_MAX;
  const std::uint64_t cap = decoded_size_cap(stored);
  decode_result got = decode_body(body, limit, enc, written, cap);
  const bool closed = written.close();
  if (got == decode_result::too_large) {
    remove_in(out, name);
    return body_left_out(left_out::too_large,
                         r.url + ": its encoded body of " + std::to_string(stored) +
                             " bytes decodes to more than the " + std::to_string(cap) +
                             " bytes taken of a body that size",
                         true);
  }
  if (got == decode_result::damaged || body.failed()) {
    remove_in(out, name);
    return body_left_out(left_out::cannot_decode,
                         r.url + ": its " +
                             (enc == body_encoding::identity ? "file" : "encoded body") +
                             " could not be read to its end",
                         true);
  }
  if (got == decode_result::write_failed || !closed) {
    remove_in(out, name);
    return body_failed("cannot write " + dir + "/" + place.shown);
  }
  // A stored body of known length whose file ends before it: only part of
  // it is there.
  if (enc == body_encoding::identity && r.body.length && size < *r.body.length) {
    remove_in(out, name);
    return body_left_out(left_out::incomplete,
                         r.url + ": its cached file " + r.body.path + " holds " +
                             std::to_string(size) + " of its " + std::to_string(*r.body.length) +
                             " bytes",
                         true);
  }
  return body_result{write_outcome::written, left_out::damaged_entry, "", size};
}

/// What is known of a response before its body is written.
struct response_words {
  std::string type;
  std::string url;  // as a table word
  bool page = false;
};

/// The checks that need no body: nullopt when the response goes on to its
/// body, else why it is left out and what is said.
std::optional<body_result> check_response(const cached_response& r, response_words& words) {
  words.type = table_type(r.content_type);
  words.page = is_page_type(words.type);
  if (!words.page && !is_image_type(words.type))
    return body_left_out(left_out::not_page_or_image, "");
  if (!has_scheme(r.url))
    return body_left_out(
        left_out::no_scheme,
        "\"" + r.url + "\": a URL without a scheme (http:, ...), so no page can be placed by it");
  if (r.incomplete)
    return body_left_out(left_out::incomplete, r.url + ": only part of it is in the cache");
  words.url = table_url(r.url);
  return std::nullopt;
}

std::string too_long_words(const cached_response& r) {
  return r.url + ": too long for a table line of " + std::to_string(max_line_length) +
         " characters";
}

/// True when the line of body `number` is too long even with the shortest
/// size; the size is known once the body is written, and a line too long
/// with the shortest is not worth the decoding.
bool too_long_at_once(const dest_writer& w, std::uint64_t number, const cached_response& r,
                      const response_words& words) {
  return table_line(number, 0, r.time.value_or(0), w.dir + "/" + body_name(number, w.generation),
                    words.url, words.type)
             .size() > max_line_length;
}

/// Counts and says what became of a response whose body `got` is the
/// body written under the name of body `number` (the next one) or why it
/// is not: its table line once it fits.
write_outcome settle(dest_writer& w, const cached_response& r, const response_words& words,
                     const body_result& got, import_summary& s, const warn_fn& warn) {
  if (got.outcome == write_outcome::failed) {
    if (warn) warn(got.message);
    return write_outcome::failed;
  }
  if (got.outcome == write_outcome::left_out) return leave_out(s, got.why, warn, got.message);
  const std::uint64_t number = w.written + 1;
  const body_place place = place_of(w, number);
  const std::string line = table_line(number, got.size, r.time.value_or(0),
                                      w.dir + "/" + place.shown, words.url, words.type);
  if (line.size() > max_line_length) {
    remove_in(*place.folder, place.file);
    return leave_out(s, left_out::url_too_long, warn, too_long_words(r));
  }
  w.table.write(line);
  w.table.write(line_end);
  w.written = number;
  ++(words.page ? s.pages : s.images);
  return write_outcome::written;
}

}  // namespace

/// One response on its way into DEST, or one message said in its place.
struct dest_job {
  cached_response r;
  response_words words;
  import_summary* summary = nullptr;
  import_summary before;          // `summary` when the response was taken
  import_summary settled_before;  // the queue's `settled` then
  warn_fn warn;
  /// The number whose name the worker writes the body under; 0 when there
  /// is no body to write (a message, or a response settled by its checks).
  std::uint64_t number = 0;
  body_result got;
  bool note = false;  // a message only: got.message
  bool done = false;
};

/// The jobs under way, oldest first, and the workers that write them.
/// Workers touch only the job they took; everything else is the import's
/// thread's.
struct dest_queue {
  std::deque<std::unique_ptr<dest_job>> jobs;
  std::size_t next = 0;  // the first job no worker took
  std::uint64_t last_number = 0;
  std::size_t most = 0;    // jobs under way at once
  import_summary settled;  // what settling the jobs has counted so far
  bool failed = false;     // a body could not be written: nothing more is settled
  /// Once failed: the counts as they stood when the import would have
  /// stopped, which every later call puts back (the reader may count on
  /// until it hears of the failure).
  import_summary* stop_summary = nullptr;
  import_summary stop_counts;
  bool stopping = false;
  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable job_done;
  std::vector<std::thread> threads;

  ~dest_queue() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    work_ready.notify_all();
    for (std::thread& t : threads) t.join();
  }
};

namespace {

/// `base` with what `now` counts more than `then` added, count by count.
import_summary with_counts_since(import_summary base, const import_summary& now,
                                 const import_summary& then) {
  base.entries += now.entries - then.entries;
  base.pages += now.pages - then.pages;
  base.images += now.images - then.images;
  base.others += now.others - then.others;
  for (std::size_t i = 0; i < left_out_reasons; ++i) base.left[i] += now.left[i] - then.left[i];
  return base;
}

void work(dest_queue& q, const dest_writer& w) {
  for (;;) {
    dest_job* job = nullptr;
    {
      std::unique_lock<std::mutex> lock(q.mutex);
      q.work_ready.wait(lock, [&q] { return q.stopping || q.next < q.jobs.size(); });
      if (q.stopping) return;
      job = q.jobs[q.next++].get();
      if (job->done) continue;
    }
    body_result got = fill_body(place_of(w, job->number), w.dir, w.cache, job->r);
    {
      std::lock_guard<std::mutex> lock(q.mutex);
      job->got = std::move(got);
      job->done = true;
    }
    q.job_done.notify_all();
  }
}

/// Settles the oldest job, which is done.
void settle_job(dest_writer& w, dest_queue& q, dest_job& job) {
  if (q.failed) {
    if (job.number != 0 && job.got.outcome == write_outcome::written) {
      const body_place was = place_of(w, job.number);
      remove_in(*was.folder, was.file);
    }
    return;
  }
  if (job.note) {
    if (job.warn) job.warn(job.got.message);
    return;
  }
  import_summary& s = *job.summary;
  const import_summary was = s;
  if (job.number == 0) {
    (void)leave_out(s, job.got.why, job.warn, job.got.message);
    q.settled = with_counts_since(q.settled, s, was);
    return;
  }
  const std::uint64_t number = w.written + 1;
  if (job.number != number) {
    const body_place place = place_of(w, number), was = place_of(w, job.number);
    const bool moved = job.got.outcome == write_outcome::written &&
                       move_between(*was.folder, was.file, *place.folder, place.file);
    // A body that could not be written, or put in place, under the name
    // it had on the way is written again under its own, here, so that
    // what fails is said as it is without workers.
    if (job.got.outcome == write_outcome::failed ||
        (job.got.outcome == write_outcome::written && !moved)) {
      remove_in(*was.folder, was.file);
      job.got = fill_body(place, w.dir, w.cache, job.r);
    } else if (job.got.created) {
      // Left out once its file was made: so it is only where its own
      // name can be made.
      created_file tried = create_file_in(*place.folder, place.file);
      if (!tried.sink) {
        job.got = body_failed("cannot create " + w.dir + "/" + place.shown);
      } else {
        (void)tried.sink->close();
        remove_in(*place.folder, place.file);
      }
    }
  }
  if (settle(w, job.r, job.words, job.got, s, job.warn) == write_outcome::failed) {
    // What the counts were when the import would have stopped at this
    // response: the reader's then, and what the jobs before it counted.
    q.failed = true;
    q.stop_summary = &s;
    q.stop_counts = with_counts_since(job.before, q.settled, job.settled_before);
    s = q.stop_counts;
    return;
  }
  q.settled = with_counts_since(q.settled, s, was);
}

/// Settles the oldest jobs that are done; with `wait_for` jobs or more
/// under way, waits for the oldest first.
void settle_done(dest_writer& w, dest_queue& q, std::size_t wait_for) {
  for (;;) {
    std::unique_ptr<dest_job> oldest;
    {
      std::unique_lock<std::mutex> lock(q.mutex);
      if (q.jobs.empty()) return;
      if (q.jobs.size() >= wait_for) q.job_done.wait(lock, [&q] { return q.jobs.front()->done; });
      if (!q.jobs.front()->done) return;
      oldest = std::move(q.jobs.front());
      q.jobs.pop_front();
      if (q.next > 0) --q.next;
    }
    settle_job(w, q, *oldest);
  }
}

/// Puts a job in the queue, then settles what is done (waiting while the
/// queue is full).
void queue_job(dest_writer& w, dest_queue& q, std::unique_ptr<dest_job> job) {
  const bool work_to_do = !job->done;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    q.jobs.push_back(std::move(job));
  }
  if (work_to_do) q.work_ready.notify_one();
  settle_done(w, q, q.most + 1);
}

write_outcome queue_response(dest_writer& w, dest_queue& q, const cached_response& r,
                             import_summary& s, const warn_fn& warn) {
  if (q.failed) {
    s = q.stop_counts;
    return write_outcome::failed;
  }
  auto job = std::make_unique<dest_job>();
  job->summary = &s;
  job->warn = warn;
  std::optional<body_result> settled = check_response(r, job->words);
  if (!settled) {
    // The body's number is not known until those before it are settled:
    // at least the next one now, at most the number after the last one
    // under way. Where the two disagree on the line's length, the queue
    // is emptied first.
    const std::uint64_t least = w.written + 1;
    const std::uint64_t most = std::max(least, q.last_number + 1);
    if (too_long_at_once(w, least, r, job->words)) {
      settled = body_left_out(left_out::url_too_long, too_long_words(r));
    } else if (too_long_at_once(w, most, r, job->words)) {
      if (!finish_dest_writes(w)) return write_outcome::failed;
      if (too_long_at_once(w, w.written + 1, r, job->words))
        settled = body_left_out(left_out::url_too_long, too_long_words(r));
    }
  }
  if (settled) {
    bool now;
    {
      std::lock_guard<std::mutex> lock(q.mutex);
      now = q.jobs.empty();
    }
    if (now) {
      (void)leave_out(s, settled->why, warn, settled->message);
      return write_outcome::left_out;
    }
    job->got = std::move(*settled);
    job->done = true;
  } else {
    job->r = r;
    job->r.head.reset();  // what a table line needs not: the queue holds no more than it must
    job->before = s;
    job->settled_before = q.settled;
    job->number = std::max(w.written + 1, q.last_number + 1);
    q.last_number = job->number;
  }
  queue_job(w, q, std::move(job));
  if (!q.failed) return write_outcome::written;
  s = q.stop_counts;
  return write_outcome::failed;
}

}  // namespace

write_outcome write_response(dest_writer& w, const cached_response& r, import_summary& s,
                             const warn_fn& warn) {
  if (w.queue) return queue_response(w, *w.queue, r, s, warn);
  response_words words;
  if (std::optional<body_result> settled = check_response(r, words))
    return leave_out(s, settled->why, warn, settled->message);
  const std::uint64_t number = w.written + 1;
  if (too_long_at_once(w, number, r, words))
    return leave_out(s, left_out::url_too_long, warn, too_long_words(r));
  const body_result got = fill_body(place_of(w, number), w.dir, w.cache, r);
  return settle(w, r, words, got, s, warn);
}

void start_dest_workers(dest_writer& w, unsigned workers) {
  workers = std::min(workers, dest_max_workers);
  if (workers == 0 || w.queue) return;
  w.queue = std::make_shared<dest_queue>();
  w.queue->most = dest_jobs_per_worker * workers;
  for (unsigned i = 0; i < workers; ++i)
    w.queue->threads.emplace_back([q = w.queue.get(), &w] { work(*q, w); });
}

void say_in_order(dest_writer& w, const std::string& message, const warn_fn& warn) {
  if (!w.queue) {
    if (warn) warn(message);
    return;
  }
  dest_queue& q = *w.queue;
  if (q.failed) return;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    if (q.jobs.empty()) {
      if (warn) warn(message);
      return;
    }
  }
  auto job = std::make_unique<dest_job>();
  job->note = true;
  job->warn = warn;
  job->got.message = message;
  job->done = true;
  queue_job(w, q, std::move(job));
}

bool finish_dest_writes(dest_writer& w) {
  if (!w.queue) return true;
  dest_queue& q = *w.queue;
  settle_done(w, q, 1);
  if (q.failed) *q.stop_summary = q.stop_counts;
  return !q.failed;
}

status close_dest(dest_writer& w) {
  const std::string new_table(dest_new_table_name);
  if (!finish_dest_writes(w))
    return status::failure("cannot write " + w.dir + "; " + abandon_dest(w));
  if (!w.table.close() || !rename_in(w.out, new_table, std::string(dest_table_name))) {
    return status::failure("cannot write " + w.dir + "/" + new_table + "; " + abandon_dest(w));
  }
  remove_bodies(w, true);
  return {};
}

std::string abandon_dest(dest_writer& w) {
  (void)finish_dest_writes(w);
  (void)w.table.close();
  remove_in(w.out, std::string(dest_new_table_name));
  remove_bodies(w, false);
  const std::string where = w.dir.empty() ? "/" : w.dir;
  return w.had_table ? where + "/fat is still the table of the import before"
                     : where + " holds no table";
}

}  // namespace tarnwick

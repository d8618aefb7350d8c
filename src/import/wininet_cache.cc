#include "import/wininet_cache.h"

#include <unordered_set>

#include "import/browser_responses.h"
#include "import/dest_writer.h"
#include "platform/ascii.h"
#include "platform/host_files.h"

namespace tarnwick {

namespace {

constexpr std::string_view client_prefix = "Client UrlCache MMF Ver ";
constexpr std::string_view wine_signature = "WINE URLCache Ver 0.2012001";
/// Seconds from 1601-01-01 (the FILETIME epoch) to 1970-01-01.
constexpr std::uint64_t filetime_to_unix_seconds = 11644473600ull;
constexpr std::uint64_t filetime_per_second = 10000000ull;
/// Offsets that a slot holds when it names no record.
constexpr std::uint32_t unused_offset_a = 0xDEADBEEF;
constexpr std::uint32_t unused_offset_b = 0x0BADF00D;

/// Where the fields of a URL record lie in one version.
struct url_layout {
  std::size_t size_low, size_high, url, folder, filename, head, head_size, header_size;
};
constexpr url_layout layout_52{32, 36, 52, 56, 60, 68, 72, 96};
// The expiry at 24 is a FILETIME here: every later field lies 4 bytes on.
constexpr url_layout layout_47{32, 0, 56, 60, 64, 72, 76, 100};

std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(read_little_endian(b, at, 4));
}

bool sig_is(std::string_view b, std::string_view sig) { return b.substr(0, 4) == sig; }

/// The NUL-ended string at `at` of the record, or nullopt when it is not one.
std::optional<std::string> record_string(std::string_view rec, std::uint32_t at,
                                         std::size_t header_size) {
  if (at < header_size || at >= rec.size()) return std::nullopt;
  std::size_t nul = rec.find('\0', at);
  if (nul == std::string_view::npos) return std::nullopt;
  return std::string(rec.substr(at, nul - at));
}

}  // namespace

std::optional<wininet_version> wininet_signature_version(std::string_view signature) {
  std::size_t nul = signature.find('\0');
  std::string_view s = signature.substr(0, nul);
  if (s == std::string(client_prefix) + "4.7") return wininet_version::v47;
  if (s == std::string(client_prefix) + "5.2") return wininet_version::v52;
  if (s == wine_signature) return wininet_version::v52;
  return std::nullopt;
}

outcome<wininet_header> read_wininet_header(const entry_file& f) {
  wininet_header h;
  std::string b;
  if (!f.read(0, wininet_folders_at + 4, b)) {
    return status::failure("it is too short for an index header");
  }
  std::optional<wininet_version> v = wininet_signature_version(b.substr(0, wininet_signature_size));
  if (!v) {
    return status::failure("its signature is not that of a WinINet index (4.7 or 5.2)");
  }
  h.version = *v;
  h.file_size = le32(b, 28);
  h.hash_offset = le32(b, 32);
  // Wine keeps the count in one byte with padding after it.
  std::uint32_t count = le32(b, wininet_folders_at) & 0xFF;
  if (count > wininet_max_folders) {
    return status::failure("its header lists " + std::to_string(count) +
                           " cache folders (at most " + std::to_string(wininet_max_folders) + ")");
  }
  std::string items;
  if (!f.read(wininet_folders_at + 4, count * wininet_folder_item_size, items)) {
    return status::failure("its folder table is cut short");
  }
  h.folders.clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string_view name =
        std::string_view(items).substr(i * wininet_folder_item_size + 4, wininet_folder_name_size);
    h.folders.emplace_back(name.substr(0, name.find('\0')));
  }
  return h;
}

status walk_wininet_hash(const entry_file& f, const wininet_header& h,
                         const std::function<void(const wininet_slot&)>& each) {
  std::unordered_set<std::uint32_t> seen;
  std::uint64_t read = 0;
  std::uint32_t at = h.hash_offset;
  while (at != 0) {
    if (!seen.insert(at).second) {
      return status::failure("its HASH pages come back to the page at " + std::to_string(at));
    }
    std::string head;
    if (!f.read(at, wininet_hash_header_size, head) || !sig_is(head, "HASH")) {
      return status::failure("no HASH page lies at " + std::to_string(at));
    }
    const std::uint64_t bytes = std::uint64_t{le32(head, 4)} * wininet_block_size;
    if (bytes < wininet_hash_header_size || bytes > wininet_max_record) {
      return status::failure("the HASH page at " + std::to_string(at) + " has a size of " +
                             std::to_string(bytes) + " bytes");
    }
    read += bytes;
    if (read > wininet_read_budget * f.size + wininet_max_record) {
      return status::failure("its HASH pages overlap (the page at " + std::to_string(at) + ")");
    }
    std::string page;
    if (!f.read(at, static_cast<std::size_t>(bytes), page)) {
      return status::failure("the HASH page at " + std::to_string(at) +
                             " runs past the end of the index");
    }
    for (std::size_t i = wininet_hash_header_size; i + wininet_hash_slot_size <= page.size();
         i += wininet_hash_slot_size) {
      wininet_slot slot{le32(page, i), le32(page, i + 4)};
      const std::uint32_t flags = slot.key & wininet_key_flags;
      if (flags == wininet_key_free || slot.offset == unused_offset_a ||
          slot.offset == unused_offset_b || slot.offset == 0)
        continue;
      // A slot whose record would lie in the header names nothing.
      if (flags != wininet_key_deleted && slot.offset < wininet_folders_at) continue;
      each(slot);
    }
    at = le32(head, 8);
  }
  return {};
}

wininet_record read_wininet_record(const entry_file& f, wininet_version v, std::uint32_t offset,
                                   std::uint64_t* read) {
  wininet_record r;
  std::string head;
  if (!f.read(offset, 8, head)) {
    r.why = "its record at " + std::to_string(offset) + " lies past the end of the index";
    return r;
  }
  if (sig_is(head, "REDR")) {
    r.kind = wininet_kind::redirect;
    return r;
  }
  if (sig_is(head, "LEAK")) {
    r.kind = wininet_kind::leak;
    return r;
  }
  if (!sig_is(head, "URL ")) {
    r.kind = wininet_kind::other;
    return r;
  }
  const url_layout& l = v == wininet_version::v47 ? layout_47 : layout_52;
  const std::uint64_t bytes = std::uint64_t{le32(head, 4)} * wininet_block_size;
  if (bytes < l.header_size || bytes > wininet_max_record) {
    r.why = "its record at " + std::to_string(offset) + " has a size of " + std::to_string(bytes) +
            " bytes";
    return r;
  }
  if (read) *read += bytes;
  std::string rec;
  if (!f.read(offset, static_cast<std::size_t>(bytes), rec)) {
    r.why = "its record at " + std::to_string(offset) + " runs past the end of the index";
    return r;
  }
  std::optional<std::string> url = record_string(rec, le32(rec, l.url), l.header_size);
  if (!url || url->empty()) {
    r.why = "its URL does not lie within its record";
    return r;
  }
  r.url = std::move(*url);
  const std::uint32_t name_at = le32(rec, l.filename);
  if (name_at != 0) {
    std::optional<std::string> name = record_string(rec, name_at, l.header_size);
    if (!name) {
      r.why = r.url + ": its file name does not lie within its record";
      return r;
    }
    r.filename = std::move(*name);
  }
  const std::uint32_t head_at = le32(rec, l.head);
  const std::uint32_t head_size = le32(rec, l.head_size);
  if (head_size != 0) {
    if (head_at < l.header_size || head_at > rec.size() || head_size > rec.size() - head_at) {
      r.why = r.url + ": its response head does not lie within its record";
      return r;
    }
    std::string_view h = std::string_view(rec).substr(head_at, head_size);
    r.head.assign(h.substr(0, h.find('\0')));
  }
  r.folder = static_cast<std::uint8_t>(rec[l.folder]);
  r.size = le32(rec, l.size_low);
  if (l.size_high != 0) r.size |= std::uint64_t{le32(rec, l.size_high)} << 32;
  r.last_modified = read_little_endian(rec, 8, 8);
  r.last_access = read_little_endian(rec, 16, 8);
  r.kind = wininet_kind::url;
  return r;
}

std::int64_t filetime_to_unix(std::uint64_t filetime) {
  const std::uint64_t seconds = filetime / filetime_per_second;
  if (seconds <= filetime_to_unix_seconds) return 0;
  return static_cast<std::int64_t>(seconds - filetime_to_unix_seconds);
}

bool plain_cache_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
  }
  return true;
}

namespace {

/// The records of an index read so far: a bit per block for the offsets
/// that begin a block, where every record the browser writes begins, and
/// a set for any other, so that the walk holds a few bits per block of the
/// index, not an entry per record.
class record_marks {
 public:
  explicit record_marks(std::uint64_t index_size)
      : blocks_(static_cast<std::size_t>(index_size / wininet_block_size + 1), false) {}
  /// False when `offset` was marked before.
  bool mark(std::uint32_t offset) {
    if (offset % wininet_block_size != 0 || offset / wininet_block_size >= blocks_.size())
      return others_.insert(offset).second;
    std::vector<bool>::reference seen = blocks_[offset / wininet_block_size];
    if (seen) return false;
    seen = true;
    return true;
  }

 private:
  std::vector<bool> blocks_;
  std::unordered_set<std::uint32_t> others_;
};

/// The host folders of the index's cache folders, found case-blind beside
/// it ("" for one that is missing or whose name could leave the folder).
std::vector<std::string> host_folders(const std::string& cache_dir, const wininet_header& h,
                                      const response_sink& sink) {
  std::vector<std::string> out;
  for (const std::string& name : h.folders) {
    std::optional<std::string> found;
    if (plain_cache_name(name)) found = find_name_folded(cache_dir, name);
    if (!found && sink.warn)
      sink.warn(cache_dir + ": the cache folder \"" + name + "\" that the index names is missing");
    out.push_back(found ? cache_dir + "/" + *found : std::string());
  }
  return out;
}

/// The host path of a body, its name matched case-blind when the name as
/// written is not there.
std::optional<std::string> body_path(const std::string& folder, const std::string& name) {
  std::string path = folder + "/" + name;
  if (host_regular_file(path)) return path;
  std::optional<std::string> found = find_name_folded(folder, name);
  if (!found) return std::nullopt;
  return folder + "/" + *found;
}

}  // namespace

status read_wininet_cache(const std::string& index_path, import_summary& s,
                          const response_sink& sink) {
  outcome<random_file> file = open_cache_index(index_path, sink);
  if (!file) return file.error();
  const entry_file f = host_entry_file(*file);
  outcome<wininet_header> header = read_wininet_header(f);
  if (!header) return status::failure(index_path + ": " + header.error().message());
  const wininet_header& h = *header;
  const std::size_t slash = index_path.rfind('/');
  const std::string cache_dir = slash == std::string::npos ? "." : index_path.substr(0, slash);
  const std::vector<std::string> folders = host_folders(cache_dir, h, sink);
  auto warn = [&](const std::string& m) { warn_entry(sink, index_path, m); };

  // The answer of the URL record at `offset`, or why it gives none; the
  // bytes of the record are added to `record_bytes` when it is given.
  auto answer_at = [&](std::uint32_t offset, import_summary& sum, const response_sink& to,
                       std::uint64_t* record_bytes) -> std::optional<entry_answer> {
    auto say = [&](const std::string& m) { warn_entry(to, index_path, m); };
    wininet_record r = read_wininet_record(f, h.version, offset, record_bytes);
    switch (r.kind) {
      case wininet_kind::url:
        break;
      case wininet_kind::redirect:
        count_left_out(sum, left_out::not_ok_answer);
        return std::nullopt;
      case wininet_kind::leak:
      case wininet_kind::other:
        // A record the browser let go (or reused for another kind).
        count_left_out(sum, left_out::deleted_entry);
        return std::nullopt;
      case wininet_kind::damaged:
        count_left_out(sum, left_out::damaged_entry);
        say(r.why);
        return std::nullopt;
    }
    std::optional<http_head> head = parse_http_head(r.head);
    if (!head) {
      // Cookies, history and other items WinINet keeps without a head.
      count_left_out(sum, left_out::not_page_or_image);
      return std::nullopt;
    }
    // The status and the type first; whether the body is whole once its
    // file is found.
    if (std::optional<left_out> out = check_answer(*head, UINT64_MAX, false, to.rules)) {
      count_left_out(sum, *out);
      return std::nullopt;
    }
    const std::int64_t date =
        filetime_to_unix(r.last_modified != 0 ? r.last_modified : r.last_access);
    if (r.filename.empty() && redirect_status(head->status)) {
      // A redirect kept for an archive, whose body the browser never
      // read: an empty one.
      return answer_of(std::move(r.url), *head, r.head, body_source{index_path, 0, 0}, date);
    }
    const bool beside = r.folder == wininet_folder_beside;
    if ((!beside && r.folder >= folders.size()) || r.filename.empty()) {
      count_left_out(sum, left_out::missing_file);
      say(r.url + ": the index names no cached file for it");
      return std::nullopt;
    }
    if (!plain_cache_name(r.filename)) {
      count_left_out(sum, left_out::outside_cache);
      say(r.url + ": its file name \"" + r.filename + "\" lies outside the cache folder");
      return std::nullopt;
    }
    const std::string& folder = beside ? cache_dir : folders[r.folder];
    std::optional<std::string> path;
    if (!folder.empty()) path = body_path(folder, r.filename);
    if (!path) {
      count_left_out(sum, left_out::missing_file);
      say(r.url + ": its cached file " + (beside ? "" : h.folders[r.folder] + "/") + r.filename +
          " is missing");
      return std::nullopt;
    }
    cache_file_refusal refused = cache_file_refusal::none;
    std::optional<random_file> body = open_cache_file(*to.cache, *path, refused);
    if (!body) {
      count_left_out(sum, refused_reason(refused));
      say(r.url + ": its cached file " + path->substr(cache_dir.size() + 1) + " is " +
          std::string(refusal_text(refused)));
      return std::nullopt;
    }
    if (std::optional<left_out> out = check_answer(*head, body->size, false, to.rules)) {
      count_left_out(sum, *out);
      return std::nullopt;
    }
    return answer_of(std::move(r.url), *head, r.head, body_source{*path, 0, std::nullopt}, date);
  };

  newest_by_place n(
      [&](const entry_place& at, import_summary& sum, const response_sink& to) {
        return answer_at(static_cast<std::uint32_t>(at.a), sum, to, nullptr);
      },
      sink);
  // Each record is read once: slots that name one already read would have
  // a lying index read the same large record over and over.
  record_marks records_read(f.size);
  std::uint64_t record_bytes = 0;
  bool overlap_said = false;
  const status walked = walk_wininet_hash(f, h, [&](const wininet_slot& slot) {
    ++s.entries;
    if (sink.counted) sink.counted();
    if ((slot.key & wininet_key_flags) == wininet_key_deleted) {
      count_left_out(s, left_out::deleted_entry);
      return;
    }
    if (!records_read.mark(slot.offset)) {
      count_left_out(s, left_out::damaged_entry);
      warn("a second slot names the record at " + std::to_string(slot.offset));
      return;
    }
    if (record_bytes > wininet_read_budget * f.size + wininet_max_record) {
      count_left_out(s, left_out::damaged_entry);
      if (!overlap_said)
        warn("its records overlap (the one at " + std::to_string(slot.offset) +
             "); the records after it are not read");
      overlap_said = true;
      return;
    }
    if (std::optional<entry_answer> a = answer_at(slot.offset, s, sink, &record_bytes))
      n.offer(*a, entry_place{slot.offset, 0}, s);
  });
  if (!walked) warn(walked.message() + "; the entries after it are not read");
  return n.hand_on(s, [&](const entry_place& at) {
    warn("the record at " + std::to_string(at.a) +
         " changed while it was imported: the browser may still be running and writing it; "
         "close the browser and import again");
  });
}

}  // namespace tarnwick

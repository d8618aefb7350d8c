#include "import/netscape_cache.h"

#include <optional>

#include "import/bdb_hash.h"
#include "import/browser_responses.h"
#include "import/netscape_record.h"
#include "platform/host_dirs.h"
#include "platform/host_files.h"

namespace tarnwick {

namespace {

bool has_drive(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
}

}  // namespace

outcome<std::string> find_netscape_index(const std::string& cache_dir) {
  if (!list_directory(cache_dir)) return status::failure(cache_dir + " is not a directory");
  for (std::string_view name : netscape_index_names) {
    if (std::optional<std::string> found = find_name_folded(cache_dir, std::string(name)))
      return cache_dir + "/" + *found;
  }
  return status::failure("no index.db or fat.db in " + cache_dir);
}

bool body_path_in(const std::string& cache_dir, std::string_view filename, std::string& path) {
  if (filename.empty() || has_drive(filename)) return false;
  std::string rel(filename);
  for (char& c : rel)
    if (c == '\\') c = '/';
  if (rel.front() == '/') return false;
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    if (rel.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  path = cache_dir + "/" + rel;
  return true;
}

pair_kind netscape_response(std::string_view key, std::string_view value,
                            const std::string& cache_dir, cached_response& out, left_out& why,
                            std::string& message) {
  outcome<std::optional<netscape_key>> parsed = parse_netscape_key(key);
  if (!parsed) {
    why = left_out::damaged_entry;
    message = "an entry's key is damaged: " + parsed.error().message();
    return pair_kind::left_out;
  }
  if (!*parsed) return pair_kind::setting;
  netscape_key& k = **parsed;
  outcome<netscape_record> read = parse_netscape_record(value);
  if (!read) {
    why = left_out::damaged_entry;
    message = k.url + ": " + read.error().message();
    return pair_kind::left_out;
  }
  netscape_record& rec = *read;
  if (k.post) {
    // The page at a URL is its GET answer; the answer to a form sent there
    // would stand in its place.
    why = left_out::form_answer;
    message.clear();
    return pair_kind::left_out;
  }
  std::string path;
  if (!body_path_in(cache_dir, rec.filename, path)) {
    why = left_out::outside_cache;
    message = k.url + ": its file name \"" + rec.filename + "\" lies outside the cache directory";
    return pair_kind::left_out;
  }
  out.url = std::move(k.url);
  out.content_type = std::move(rec.content_type);
  out.content_encoding = std::move(rec.content_encoding);
  out.body = body_source{std::move(path), 0, std::nullopt};
  out.incomplete = rec.incomplete_file;
  out.head.reset();
  out.time.reset();
  if (rec.last_modified != 0) out.time = std::int64_t{rec.last_modified};
  return pair_kind::response;
}

status read_netscape_cache(const std::string& cache_dir, const std::string& index_path,
                           import_summary& s, const response_sink& sink) {
  outcome<random_file> file = open_cache_index(index_path, sink);
  if (!file) return file.error();
  db_bytes bytes;
  bytes.size = file->size;
  const random_file& f = *file;
  bytes.read_at = [&f](std::uint64_t offset, char* buf, std::size_t n) {
    return read_at(f, offset, buf, n);
  };
  outcome<hash_db> opened = open_hash_db(std::move(bytes));
  if (!opened) return status::failure(index_path + ": " + opened.error().message());
  const hash_db& db = *opened;
  auto warn = [&](const std::string& m) {
    if (sink.warn) sink.warn(index_path + ": " + m);
  };
  bool stopped = false;
  cached_response r;
  pair_visitor visit;
  visit.problem = warn;
  visit.pair = [&](std::string_view key, std::string_view value) {
    if (stopped) return;
    left_out reason{};
    std::string note;
    pair_kind kind = netscape_response(key, value, cache_dir, r, reason, note);
    if (kind == pair_kind::setting) return;
    ++s.entries;
    if (kind == pair_kind::left_out) {
      count_left_out(s, reason);
      if (!note.empty()) warn(note);
    } else if (!sink.take(r)) {
      stopped = true;
    }
    if (sink.counted) sink.counted();
  };
  walk_pairs(db, visit);
  if (stopped) {
    return status::failure("the import stopped");
  }
  return {};
}

}  // namespace tarnwick

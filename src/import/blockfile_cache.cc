#include "import/blockfile_cache.h"

#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "import/browser_responses.h"
#include "import/chromium_cache.h"
#include "import/newest_copies.h"
#include "import/simple_cache.h"
#include "platform/ascii.h"
#include "platform/host_dirs.h"
#include "platform/host_files.h"
#include "store/optimisations.h"

namespace tarnwick {

namespace {

constexpr std::uint32_t child_entry_flag = 2;

/// A newest-copy record's name of the entry the walk came to `order`th, at
/// `address`: hexadecimal digits, the order first, so that names sort as
/// the walk went.
std::string record_name(std::uint64_t order, std::uint32_t address) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%012llx%08x", static_cast<unsigned long long>(order),
                static_cast<unsigned>(address));
  return buf;
}

/// The address in a record_name.
std::uint32_t address_in_name(const std::string& name) {
  return static_cast<std::uint32_t>(std::stoul(name.substr(name.size() - 8), nullptr, 16));
}

/// The files of a cache folder, listed once: their names and sizes. A copy
/// of a Windows disk may hold "DATA_1" or "F_00001A": a name not there as
/// the browser spells it is looked up case-blind, as the disk's own system
/// did. Every file is opened beneath the folder held open, with no link
/// followed; a name that is a link, a FIFO or a device is refused when it
/// is opened, with what it is.
class listed_folder {
 public:
  explicit listed_folder(const cache_folder& folder) : folder_(folder) {
    if (auto items = list_directory(folder_.path)) {
      for (const dir_item& i : *items) {
        if (i.kind == dir_item_kind::directory) continue;
        exact_.emplace(i.name, i.size);
        if (i.kind != dir_item_kind::file) not_files_.insert(i.name);
        folded_.emplace(fold_case(i.name), i.name);
      }
    }
  }

  /// The host path and listed size of the file the browser calls `name`.
  bool find(const std::string& name, std::string& path, std::uint64_t& size) const {
    auto it = exact_.find(name);
    if (it == exact_.end()) {
      auto f = folded_.find(fold_case(name));
      if (f == folded_.end()) return false;
      it = exact_.find(f->second);
    }
    path = folder_.path + "/" + it->first;
    size = it->second;
    return true;
  }

  /// True when the listing named `path` as no regular file (a link, a
  /// FIFO, a device), which an open then refuses.
  bool not_a_file(const std::string& path) const {
    return not_files_.count(path.substr(folder_.path.size() + 1)) != 0;
  }

  /// Opens the file at `path` (one of the folder's); a failure in a few
  /// words when it is refused.
  outcome<random_file> open(const std::string& path) const {
    cache_file_refusal refused = cache_file_refusal::outside;
    std::optional<random_file> f = open_cache_file(folder_, path, refused);
    if (!f) return status::failure(std::string(refusal_text(refused)));
    return std::move(*f);
  }

  /// The file at `path` for reading a body; one opened `shared` stays
  /// open for the next body in it.
  std::shared_ptr<random_file> open_for_body(const std::string& path, bool shared) {
    // Bodies may be read from several threads at once (the archive modes).
    std::lock_guard<std::mutex> lock(open_mutex_);
    if (shared) {
      auto it = open_.find(path);
      if (it != open_.end()) return it->second;
    }
    outcome<random_file> f = open(path);
    if (!f) return nullptr;
    auto held = std::make_shared<random_file>(std::move(*f));
    if (shared) open_.emplace(path, held);
    return held;
  }

 private:
  const cache_folder& folder_;
  std::unordered_map<std::string, std::uint64_t> exact_;
  std::unordered_map<std::string, std::string> folded_;
  std::unordered_set<std::string> not_files_;
  std::mutex open_mutex_;
  std::unordered_map<std::string, std::shared_ptr<random_file>> open_;
};

/// A host file held open for as long as a reader keeps it.
struct held_file {
  random_file file;
  entry_file view;
};

blockfile_opener folder_opener(const std::shared_ptr<listed_folder>& folder) {
  return [folder](const std::string& name) -> outcome<std::shared_ptr<const entry_file>> {
    std::string path;
    std::uint64_t size = 0;
    if (!folder->find(name, path, size)) return status::failure("missing");
    if (name.rfind("f_", 0) == 0 && !folder->not_a_file(path)) {
      // A file of its own is mostly only measured (its body is read when
      // DEST is written): it is opened when something in it is read.
      auto view = std::make_shared<entry_file>();
      view->size = size;
      view->read = [folder, path, size](std::uint64_t offset, std::size_t n, std::string& out) {
        outcome<random_file> f = folder->open(path);
        if (!f || offset > size || n > size - offset) return false;
        out.resize(n);
        return read_at(*f, offset, out.data(), n) == n;
      };
      return std::shared_ptr<const entry_file>(std::move(view));
    }
    outcome<random_file> f = folder->open(path);
    if (!f) return f.error();
    auto held = std::make_shared<held_file>();
    held->file = std::move(*f);
    held->view = host_entry_file(held->file);
    return std::shared_ptr<const entry_file>(held, &held->view);
  };
}

}  // namespace

blockfile_opener host_blockfile_opener(const cache_folder& folder) {
  return folder_opener(std::make_shared<listed_folder>(folder));
}

status read_blockfile_entries(const std::string& cache_dir, const blockfile_opener& open,
                              import_summary& s, const response_sink& sink,
                              const std::function<std::string(const std::string&)>& path_of,
                              const body_opener& open_body) {
  // An entry without a body still has a (zero-length) place to read it from.
  auto body_of = [&](const blockfile_entry& e) {
    std::string file = e.body_file.empty() ? "index" : e.body_file;
    body_source body{path_of ? path_of(file) : cache_dir + "/" + file, e.body_offset, e.body_size};
    if (open_body) body.open = open_body(body.path, e.body_offset, e.body_size);
    return body;
  };
  // With block_records, the walk keeps a fixed record per URL (newest_copies)
  // named by the walk's count and the entry's address, so that the names
  // sort in the order of the walk, and each answer kept is read again when
  // it is written; without it, every answer kept whole.
  const bool records = optimised().block_records;
  newest_responses whole;
  newest_copies n;
  blockfile_rereader keys(open);
  std::uint64_t walked_entries = 0;
  auto url_of = [&](const std::string& name) -> std::optional<std::string> {
    blockfile_entry e;
    if (!keys.read(address_in_name(name), true, e)) return std::nullopt;
    return simple_key_url(e.key);
  };
  auto on_entry = [&](const blockfile_entry& e) {
    ++s.entries;
    const std::uint64_t order = walked_entries++;
    const std::string url = simple_key_url(e.key);
    const std::string& where = url.empty() ? cache_dir : url;
    if (e.flags & child_entry_flag) {
      // A range of a sparse entry (media the browser fetched in pieces).
      count_left_out(s, left_out::not_page_or_image);
    } else if (e.dirty) {
      count_left_out(s, left_out::incomplete);
      warn_entry(sink, where, "the browser was still writing this entry");
    } else if (simple_response r = parse_response_pickle(e.stream0); !r.ok) {
      count_left_out(s, left_out::unknown_layout);
      warn_entry(sink, where, "its stored response is of a form this program does not know");
    } else if (!records) {
      take_chromium_answer(where, e.key, url, r, body_of(e), e.body_size, s, whole, sink);
    } else if (std::optional<entry_answer> a =
                   chromium_answer(where, e.key, url, r, body_source{}, e.body_size, s, sink)) {
      if (a->time > s.newest) s.newest = a->time;
      if (n.offer(a->response.url, a->time, record_name(order, e.address), url_of) !=
          copy_verdict::first)
        count_left_out(s, left_out::older_copy);
    }
    if (sink.counted) sink.counted();
  };
  auto on_damage = [&](const std::string& key, const std::string& what) {
    ++s.entries;
    ++walked_entries;
    count_left_out(s, left_out::damaged_entry);
    std::string url = simple_key_url(key);
    warn_entry(sink, url.empty() ? cache_dir : url, "damaged, left out: " + what);
    if (sink.counted) sink.counted();
  };
  blockfile_walk walk;
  if (status walked = walk_blockfile(open, on_entry, on_damage, walk); !walked) {
    return status::failure(cache_dir + ": " + walked.message(), walked.host_reason());
  }
  if (!records) {
    if (!hand_on(whole, sink)) return status::failure("the import stopped");
    return {};
  }
  // Reading an entry again says and counts nothing: the walk did.
  response_sink quiet;
  quiet.cache = sink.cache;
  quiet.rules = sink.rules;
  import_summary not_counted;
  blockfile_rereader again(open);
  blockfile_entry e;  // the entry read last, named when it has changed
  return hand_on_kept(
      n, s, sink,
      [&](const newest_copies::kept& k) -> std::optional<entry_answer> {
        e = blockfile_entry{};
        if (!again.read(address_in_name(k.name), false, e) || e.state != 0 ||
            (e.flags & child_entry_flag) || e.dirty)
          return std::nullopt;
        simple_response r = parse_response_pickle(e.stream0);
        if (!r.ok) return std::nullopt;
        const std::string url = simple_key_url(e.key);
        return chromium_answer(url, e.key, url, r, body_of(e), e.body_size, not_counted, quiet);
      },
      [&](const newest_copies::kept&) {
        const std::string url = simple_key_url(e.key);
        warn_entry(sink, url.empty() ? cache_dir : url,
                   "changed while it was imported: the browser may still be running and writing "
                   "it; close the browser and import again");
      });
}

status read_blockfile_cache(const std::string& cache_dir, import_summary& s,
                            const response_sink& sink) {
  if (!sink.cache) {
    return status::failure(cache_dir + ": no cache folder held open to read it beneath");
  }
  auto folder = std::make_shared<listed_folder>(*sink.cache);
  auto path_of = [folder, dir = sink.cache->path](const std::string& name) {
    std::string path;
    std::uint64_t size = 0;
    return folder->find(name, path, size) ? path : dir + "/" + name;
  };
  // The block files hold many bodies each and stay open; a file of its
  // own is opened for its one body.
  auto open_body = [folder](const std::string& path, std::uint64_t offset, std::uint64_t size) {
    std::size_t slash = path.rfind('/');
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    bool shared = fold_case(name).rfind("F_", 0) != 0;
    return [folder, path, offset, size, shared]() -> std::unique_ptr<byte_source> {
      std::shared_ptr<random_file> f = folder->open_for_body(path, shared);
      if (!f) return nullptr;
      // Read where it lies: a body deep in a data file of many megabytes
      // is not reached by reading all before it.
      return std::make_unique<stretch_source>(std::move(f), offset, size);
    };
  };
  return read_blockfile_entries(cache_dir, folder_opener(folder), s, sink, path_of, open_body);
}

}  // namespace tarnwick

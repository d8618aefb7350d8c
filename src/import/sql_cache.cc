#include "import/sql_cache.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "import/browser_responses.h"
#include "import/chromium_cache.h"
#include "import/dest_writer.h"
#include "import/simple_cache.h"
#include "platform/ascii.h"
#include "platform/host_dirs.h"
#include "platform/host_files.h"
#include "store/optimisations.h"

namespace tarnwick {

namespace {

constexpr std::string_view database_prefix = "sqldb";
/// Keys longer than this are not read (no URL that long fits a table line).
constexpr int max_key = 64 * 1024;
constexpr int max_head = 1024 * 1024;

/// The page cache of each connection that reads bodies: their blobs are
/// read once each, front to back, so a small one serves, and a database
/// has as many such connections as bodies are read at once.
constexpr int body_connection_cache_kib = 256;

/// At most this many databases are walked at once (sql_walks); the
/// browser keeps a few (three shards), so each gets a thread.
constexpr std::size_t max_walk_threads = 8;

/// What selects the blobs of one resource, in order.
constexpr const char* blobs_sql = "SELECT blob FROM blobs WHERE res_id = ? ORDER BY start";

/// A connection to a database of its own, for reading bodies, with the
/// statement that selects them prepared once. One thread uses it at a
/// time, so it takes no lock of SQLite's.
struct body_connection {
  sqlite3* db = nullptr;
  sqlite3_stmt* blobs = nullptr;
  body_connection() = default;
  body_connection(const body_connection&) = delete;
  body_connection& operator=(const body_connection&) = delete;
  ~body_connection() {
    sqlite3_finalize(blobs);
    sqlite3_close_v2(db);
  }
};

/// One database, open for as long as a body read from it may be handed on.
struct database {
  sqlite3* db = nullptr;
  std::string path;
  const cache_folder* folder = nullptr;  // the cache folder it lies in
  database() = default;
  database(const database&) = delete;
  database& operator=(const database&) = delete;
  ~database() { sqlite3_close_v2(db); }

  /// A connection for reading a body: one given back before, or a new
  /// one; null when none can be opened.
  std::unique_ptr<body_connection> take_connection();
  /// Gives a connection back for the next body, its statement reset.
  void give_back(std::unique_ptr<body_connection> c);

 private:
  // The bodies are read on DEST's workers side by side; on the one
  // connection that reads the entries they would wait on each other.
  std::mutex pool_mutex_;
  std::vector<std::unique_ptr<body_connection>> pool_;
};

/// Opens the database at `path`, read-only and immutable: SQLite takes no
/// lock and never looks for a journal to roll back, so the browser's files
/// stay as they are.
int open_immutable(const std::string& path, sqlite3** db, int more_flags = 0) {
  return sqlite3_open_v2(sql_immutable_uri(path).c_str(), db,
                         SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW | more_flags,
                         nullptr);
}

std::unique_ptr<body_connection> database::take_connection() {
  {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    if (!pool_.empty()) {
      std::unique_ptr<body_connection> c = std::move(pool_.back());
      pool_.pop_back();
      return c;
    }
  }
  // Checked again as the first open was: a regular file beneath the
  // folder with no link on its way.
  cache_file_refusal refused = cache_file_refusal::none;
  if (folder == nullptr || !open_cache_file(*folder, path, refused)) return nullptr;
  auto c = std::make_unique<body_connection>();
  const std::string cache_size =
      "PRAGMA cache_size = -" + std::to_string(body_connection_cache_kib);
  if (open_immutable(path, &c->db, SQLITE_OPEN_NOMUTEX) != SQLITE_OK ||
      sqlite3_exec(c->db, cache_size.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(c->db, blobs_sql, -1, &c->blobs, nullptr) != SQLITE_OK)
    return nullptr;
  return c;
}

void database::give_back(std::unique_ptr<body_connection> c) {
  sqlite3_reset(c->blobs);
  sqlite3_clear_bindings(c->blobs);
  std::lock_guard<std::mutex> lock(pool_mutex_);
  pool_.push_back(std::move(c));
}

/// Before SQLite's first use in the process: with sql_unmetered, SQLite
/// does not keep its count of the memory it holds, which it updates under
/// one lock of the whole process at every allocation, so that the walks
/// and the body readers on their threads do not queue on it. Nothing here
/// reads the count or sets a limit on it. Once SQLite has started, the
/// setting cannot change and is left as it is.
void prepare_sqlite() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (optimised().sql_unmetered) sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  });
}

/// A prepared statement, finalised when it goes.
class statement {
 public:
  statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) st_ = nullptr;
  }
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;
  ~statement() { sqlite3_finalize(st_); }
  sqlite3_stmt* get() const { return st_; }
  explicit operator bool() const { return st_ != nullptr; }

 private:
  sqlite3_stmt* st_ = nullptr;
};

std::string_view column_bytes(sqlite3_stmt* st, int col) {
  const void* p = sqlite3_column_blob(st, col);
  int n = sqlite3_column_bytes(st, col);
  if (!p || n <= 0) return {};
  return {static_cast<const char*>(p), static_cast<std::size_t>(n)};
}

/// The body of one resource: its blobs in `start` order, one row at a time,
/// on a connection of its own (sql_readers) or on the one that reads the
/// entries.
class blob_stream : public byte_source {
 public:
  blob_stream(std::shared_ptr<database> db, std::int64_t res_id) : db_(std::move(db)) {
    if (optimised().sql_readers) conn_ = db_->take_connection();
    if (conn_) {
      st_ = conn_->blobs;
    } else {
      shared_ = std::make_unique<statement>(db_->db, blobs_sql);
      st_ = shared_->get();
    }
    if (st_) sqlite3_bind_int64(st_, 1, res_id);
  }
  ~blob_stream() override {
    if (conn_) db_->give_back(std::move(conn_));
  }
  blob_stream(const blob_stream&) = delete;
  blob_stream& operator=(const blob_stream&) = delete;
  bool ok() const { return st_ != nullptr; }

  std::ptrdiff_t read(char* buf, std::size_t n) override {
    while (row_.empty()) {
      if (done_) return 0;
      int rc = sqlite3_step(st_);
      if (rc == SQLITE_DONE) {
        done_ = true;
        return 0;
      }
      if (rc != SQLITE_ROW) return -1;
      // SQLite's own bytes, which stay until the next step.
      row_ = column_bytes(st_, 0);
    }
    const std::size_t take = row_.size() < n ? row_.size() : n;
    row_.copy(buf, take);
    row_.remove_prefix(take);
    return static_cast<std::ptrdiff_t>(take);
  }

 private:
  std::shared_ptr<database> db_;
  std::unique_ptr<body_connection> conn_;
  std::unique_ptr<statement> shared_;
  sqlite3_stmt* st_ = nullptr;
  std::string_view row_;
  bool done_ = false;
};

/// The size of a resource's body when its blobs make its `body_end`
/// bytes, else a failure saying why not. `st` selects the start, end and
/// length of a resource's blobs in `start` order.
outcome<std::uint64_t> check_blobs(const statement& st, std::int64_t res_id,
                                   std::int64_t body_end) {
  sqlite3_reset(st.get());
  sqlite3_bind_int64(st.get(), 1, res_id);
  std::int64_t expected = 0;
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    std::int64_t start = sqlite3_column_int64(st.get(), 0);
    std::int64_t end = sqlite3_column_int64(st.get(), 1);
    std::int64_t length = sqlite3_column_int64(st.get(), 2);
    if (start > expected)
      return status::failure("its blobs leave a gap at byte " + std::to_string(expected));
    if (start < expected)
      return status::failure("its blobs overlap at byte " + std::to_string(start));
    if (end < start || end - start != length)
      return status::failure("a blob's bytes do not fill its range from byte " +
                             std::to_string(start));
    expected = end;
  }
  if (rc != SQLITE_DONE) return status::failure("its blobs cannot be read");
  if (expected != body_end)
    return status::failure("its blobs end at byte " + std::to_string(expected) + ", its body at " +
                           std::to_string(body_end));
  return static_cast<std::uint64_t>(expected);
}

/// Reads the live resources of one database into `n`. A failure says so
/// when the database cannot be read as one of the browser's.
status read_database(const std::shared_ptr<database>& d, import_summary& s, newest_responses& n,
                     const response_sink& sink) {
  statement st(d->db,
               "SELECT res_id, cache_key, head, body_end FROM resources WHERE doomed = 0 "
               "ORDER BY res_id");
  statement ranges(d->db,
                   "SELECT start, end, length(blob) FROM blobs WHERE res_id = ? ORDER BY start");
  if (!st || !ranges) {
    return status::failure(
        "not a database of Chromium's SQL cache (no resources and blobs tables of its form)");
  }
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    ++s.entries;
    std::int64_t res_id = sqlite3_column_int64(st.get(), 0);
    std::string_view key = column_bytes(st.get(), 1);
    std::string_view head = column_bytes(st.get(), 2);
    std::int64_t body_end = sqlite3_column_int64(st.get(), 3);
    std::string url = key.size() <= max_key ? simple_key_url(key) : std::string();
    const std::string where = url.empty() ? d->path + " resource " + std::to_string(res_id) : url;
    simple_response r;
    if (head.size() > max_head || !(r = parse_response_pickle(head)).ok) {
      count_left_out(s, left_out::unknown_layout);
      warn_entry(sink, where, "its stored response is of a form this program does not know");
    } else if (outcome<std::uint64_t> blobs = check_blobs(ranges, res_id, body_end); !blobs) {
      count_left_out(s, left_out::damaged_entry);
      warn_entry(sink, where, "damaged, left out: " + blobs.error().message());
    } else {
      body_source body;
      body.path = d->path;
      body.length = *blobs;
      std::shared_ptr<database> keep = d;
      body.open = [keep, res_id]() -> std::unique_ptr<byte_source> {
        auto b = std::make_unique<blob_stream>(keep, res_id);
        if (!b->ok()) return nullptr;
        return b;
      };
      take_chromium_answer(where, key, url, r, body, *blobs, s, n, sink);
    }
    if (sink.counted) sink.counted();
  }
  if (rc != SQLITE_DONE) {
    // What lies past the damage counts as one damaged entry: its
    // resources cannot be told apart.
    ++s.entries;
    count_left_out(s, left_out::damaged_entry);
    const std::string reason = sqlite3_errmsg(d->db);
    return status::failure("the database is damaged after the entries read so far: " + reason,
                           reason);
  }
  return {};
}

/// Reads the database listed as `item` in the sink's cache folder into
/// `n`, counting in `s` and saying through `sink` what cannot be read.
void read_listed_database(const dir_item& item, import_summary& s, newest_responses& n,
                          const response_sink& sink) {
  auto d = std::make_shared<database>();
  d->path = sink.cache->path + "/" + item.name;
  // SQLite opens the database by its path, and its NOFOLLOW looks at the
  // last component only: the path is first checked as every file of a
  // cache is, a regular file beneath the folder with no link on its way.
  cache_file_refusal refused = cache_file_refusal::none;
  if (!open_cache_file(*sink.cache, d->path, refused)) {
    ++s.entries;
    count_left_out(s, refused_reason(refused));
    warn_entry(sink, d->path, "not read: it is " + std::string(refusal_text(refused)));
    return;
  }
  d->folder = sink.cache;
  int rc = open_immutable(d->path, &d->db);
  if (rc != SQLITE_OK) {
    count_left_out(s, left_out::missing_file);
    warn_entry(sink, d->path,
               std::string("cannot be opened: ") + (d->db ? sqlite3_errmsg(d->db) : "no memory"));
  } else if (status read = read_database(d, s, n, sink); !read) {
    // One database of several: said, and the others are read on.
    warn_entry(sink, d->path, read.message());
  }
}

/// One database walked on a thread of its own: what the walk kept and
/// counted, and what it would have said and when, to be replayed on the
/// import's thread in the order of the databases.
struct database_walk {
  const dir_item* item = nullptr;
  import_summary s;
  newest_responses n;
  std::vector<std::uint64_t> counted;  // the walk's entries at each entry counted
  struct note {
    std::size_t after = 0;  // entries counted before it was said
    std::string message;
  };
  std::vector<note> notes;
};

/// Replays `w` onto the import's own `s`, `n` and `sink` as if its database
/// had been read there: its messages and progress in the order they came,
/// then its counts, then its answers offered in the order kept. The first
/// walk's copies (`first`, nothing kept before) are taken whole, with the
/// walk's map of URLs; the others' maps are gone and not needed.
void replay(database_walk& w, bool first, std::size_t all_kept, import_summary& s,
            newest_responses& n, const response_sink& sink) {
  const std::uint64_t base = s.entries;
  std::size_t shown = 0;
  auto count_up_to = [&](std::size_t k) {
    for (; shown < k; ++shown) {
      s.entries = base + w.counted[shown];
      if (sink.counted) sink.counted();
    }
  };
  for (const database_walk::note& m : w.notes) {
    count_up_to(m.after);
    if (sink.warn) sink.warn(m.message);
  }
  count_up_to(w.counted.size());
  s.entries = base + w.s.entries;
  s.pages += w.s.pages;
  s.images += w.s.images;
  s.others += w.s.others;
  for (std::size_t k = 0; k < s.left.size(); ++k) s.left[k] += w.s.left[k];
  if (w.s.newest > s.newest) s.newest = w.s.newest;
  if (first) {
    // Nothing kept before: the walk's own copies are what offering them would keep.
    n = std::move(w.n);
    // Room for every walk's copies at once, so that the list is not copied
    // as it grows while the other walks' lists are still held.
    n.kept.reserve(all_kept);
    n.times.reserve(all_kept);
    n.by_url.reserve(all_kept);
  } else {
    for (std::size_t k = 0; k < w.n.kept.size(); ++k)
      keep_newest(n, std::move(w.n.kept[k]), w.n.times[k], s);
  }
  w.n = newest_responses();
}

/// Reads `databases` as read_listed_database would one after another,
/// but walks them side by side, at most max_walk_threads at once: each
/// walk's newest copies are its own database's, and offering them in the
/// databases' order keeps what a walk in turn keeps (a copy replaces one
/// kept only when newer, so the first of the newest copies stays).
void walk_side_by_side(const std::vector<const dir_item*>& databases, import_summary& s,
                       newest_responses& n, const response_sink& sink) {
  std::vector<database_walk> walks(databases.size());
  for (std::size_t k = 0; k < walks.size(); ++k) walks[k].item = databases[k];
  std::atomic<std::size_t> next{0};
  auto walk_some = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < walks.size();) {
      database_walk& w = walks[k];
      response_sink own = sink;
      own.take = nullptr;  // a walk keeps answers; it hands none on
      own.taken = nullptr;
      own.warn = [&w](const std::string& m) { w.notes.push_back({w.counted.size(), m}); };
      own.counted = [&w] { w.counted.push_back(w.s.entries); };
      read_listed_database(*w.item, w.s, w.n, own);
      // Only the first walk's map of URLs is taken on; the others' are let go now.
      if (k != 0) w.n.by_url = decltype(w.n.by_url)();
    }
  };
  std::vector<std::thread> threads;
  const std::size_t count = std::min(walks.size(), max_walk_threads);
  try {
    for (std::size_t t = 1; t < count; ++t) threads.emplace_back(walk_some);
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the ones there are, and this one, walk the rest.
  }
  walk_some();
  for (std::thread& t : threads) t.join();
  std::size_t all_kept = 0;
  for (const database_walk& w : walks) all_kept += w.n.kept.size();
  for (std::size_t k = 0; k < walks.size(); ++k) replay(walks[k], k == 0, all_kept, s, n, sink);
}

}  // namespace

bool is_sql_database_name(std::string_view name) {
  if (name.size() <= database_prefix.size() ||
      name.substr(0, database_prefix.size()) != database_prefix)
    return false;
  for (char c : name.substr(database_prefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string sql_immutable_uri(const std::string& path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      uri += ch;
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri + "?immutable=1";
}

status read_sql_cache(const std::string& cache_dir, import_summary& s, const response_sink& sink) {
  if (!sink.cache) {
    return status::failure(cache_dir + ": no cache folder held open to read it beneath");
  }
  auto items = list_directory(cache_dir);
  if (!items) {
    return status::failure("cannot read the folder " + cache_dir);
  }
  prepare_sqlite();
  newest_responses n;
  std::vector<const dir_item*> databases;
  for (const dir_item& item : *items) {
    if (item.kind != dir_item_kind::directory && is_sql_database_name(item.name))
      databases.push_back(&item);
  }
  if (optimised().sql_walks && databases.size() > 1) {
    walk_side_by_side(databases, s, n, sink);
  } else {
    for (const dir_item* item : databases) read_listed_database(*item, s, n, sink);
  }
  if (!hand_on(n, sink)) {
    return status::failure("the import stopped");
  }
  return {};
}

}  // namespace tarnwick

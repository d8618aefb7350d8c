#include "platform/posix_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarnwick {

namespace {

// ---------------------------------------------------------------------------
// Streams over host file descriptors.

bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t put = ::write(fd, data, n);
    if (put > 0) {
      data += put;
      n -= static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor inherited in non-blocking mode (a pipe, say): wait
      // until it takes more instead of dropping the rest.
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    return false;  // an error, or no progress at all
  }
  return true;
}

struct fd_source final : byte_source {
  explicit fd_source(int f) : fd(f) {}
  ~fd_source() override { ::close(fd); }
  fd_source(const fd_source&) = delete;
  fd_source& operator=(const fd_source&) = delete;

  std::ptrdiff_t read(char* buf, std::size_t n) override {
    for (;;) {
      ssize_t got = ::read(fd, buf, n);
      if (got >= 0) return got;
      if (errno != EINTR) return -1;
    }
  }

  int fd;
};

// A file this layer opened and closes.
struct file_sink final : byte_sink {
  explicit file_sink(int f) : fd(f) {}
  ~file_sink() override {
    if (!closed) ::close(fd);
  }
  file_sink(const file_sink&) = delete;
  file_sink& operator=(const file_sink&) = delete;

  bool write(const char* data, std::size_t n) override {
    if (closed || !write_all(fd, data, n)) {
      failed = true;
      return false;
    }
    return true;
  }

  bool close() override {
    if (closed) return !failed;
    closed = true;
    // Some file systems report a lost write only here. After EINTR the
    // descriptor is gone on this host and nothing is known to be lost.
    if (::close(fd) != 0 && errno != EINTR) failed = true;
    return !failed;
  }

  int fd;
  bool failed = false;
  bool closed = false;
};

// Standard output or standard error: written to, never closed.
struct borrowed_fd_sink final : byte_sink {
  explicit borrowed_fd_sink(int f) : fd(f) {}
  bool write(const char* data, std::size_t n) override {
    if (!write_all(fd, data, n)) {
      failed = true;
      return false;
    }
    return true;
  }
  bool close() override { return !failed; }
  int fd;
  bool failed = false;
};

// What a DOS device gives: nothing to read, and every write swallowed.
struct empty_source final : byte_source {
  std::ptrdiff_t read(char*, std::size_t) override { return 0; }
};

struct discard_sink final : byte_sink {
  bool write(const char*, std::size_t) override { return true; }
  bool close() override { return true; }
};

// ---------------------------------------------------------------------------
// What a directory entry is.

enum class entry_kind : std::uint8_t { file, directory, other };

// Whether this process may open a regular file for reading. Asking costs a
// system call, so a listing leaves it open until a caller needs to know.
enum class readability : std::uint8_t { unknown, yes, no };

struct entry_info {
  entry_kind kind = entry_kind::other;
  readability readable = readability::no;
};

readability may_read_at(int dir_fd, const char* name) {
  if (::faccessat(dir_fd, name, R_OK, 0) == 0) return readability::yes;
  switch (errno) {
    case EACCES:
    case EPERM:
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
      return readability::no;
    default:
      // The probe itself failed (an I/O error, no memory): that says
      // nothing about the file, so the open is left to decide.
      return readability::yes;
  }
}

// Follows a symbolic link: a link to a file is a file, a dangling link is
// a name that holds nothing.
entry_info probe_at(int dir_fd, const char* name) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, 0) != 0) return {};
  if (S_ISDIR(st.st_mode)) return {entry_kind::directory, readability::no};
  if (!S_ISREG(st.st_mode)) return {};
  return {entry_kind::file, may_read_at(dir_fd, name)};
}

entry_info probe(const std::string& path) { return probe_at(AT_FDCWD, path.c_str()); }

// Reading a file leaves its access time alone where the host lets this
// process say so (its own files): a run reads every cached file, and
// updating each one's inode would cost a write per file.
int open_for_reading(const std::string& path) {
  constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
#ifdef O_NOATIME
  int fd = ::open(path.c_str(), flags | O_NOATIME);
  if (fd >= 0 || errno != EPERM) return fd;
#endif
  return ::open(path.c_str(), flags);
}

// Whether anything stands under a name (a link is not followed). Only a
// clear "does not exist" makes it absent: a probe that failed for any other
// reason leaves the name taken.
enum class presence : std::uint8_t { absent, present, unknown };

presence name_presence(const std::string& path) {
  struct stat st {};
  if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return presence::present;
  return errno == ENOENT || errno == ENOTDIR ? presence::absent : presence::unknown;
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir == "/") return "/" + name;
  return dir + "/" + name;
}

bool has_wildcard(std::string_view name) {
  return name.find_first_of("?*") != std::string_view::npos;
}

// Calls `each` with every name of a host directory but "." and "..", and
// the directory's descriptor for probing it. False when it cannot be read;
// `whole` is false when the listing broke off (a read error part-way): the
// names after that point were never seen.
template <typename Each>
bool for_each_name(const std::string& dir, int& open_error, bool& whole, Each each) {
  whole = false;
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    open_error = errno;
    return false;
  }
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    open_error = errno;
    ::close(fd);
    return false;
  }
  for (;;) {
    // readdir gives null both at the end and on an error; only errno
    // tells them apart.
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      whole = errno == 0;
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    each(::dirfd(d), e);
  }
  ::closedir(d);
  return true;
}

// Swaps two existing regular files in one step, so that `to` never goes
// missing. Replacing a file with rename(2) makes ext4 write the new file's
// data out at once (its guard for programs that skip fsync), and a run that
// rewrites thousands of pages would mostly wait for the disk; a swap and
// an unlink of the old contents do not trigger it. False when the swap did
// not happen, for whatever reason (no renameat2, a file system without
// RENAME_EXCHANGE, two names of one file, an error): nothing has changed
// then, and plain rename(2) decides. The reference build always renames.
bool swap_files(const std::string& from, const std::string& to) {
#if defined(RENAME_EXCHANGE) && !defined(TARNWICK_PLAIN_LOOKUPS)
  // Two names of one file: rename(2) leaves both alone, a swap would do
  // nothing and the unlink after it would take the only name.
  struct stat sf {
  }, st{};
  if (::fstatat(AT_FDCWD, from.c_str(), &sf, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstatat(AT_FDCWD, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  if (sf.st_dev == st.st_dev && sf.st_ino == st.st_ino) return false;
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0;
#else
  (void)from;
  (void)to;
  return false;
#endif
}

// ---------------------------------------------------------------------------
// Where a DOS path leads.

struct found_name {
  bool found = false;
  std::string name;  // the name on the host when found, else as written
  entry_info info;
};

// The name as written, asked of the host: a name it could not answer for
// counts as found (taken), with nothing known about it.
std::optional<found_name> exact_lookup(const std::string& dir, const std::string& name) {
  std::string full = join(dir, name);
  switch (name_presence(full)) {
    case presence::present:
      return found_name{true, name, probe(full)};
    case presence::unknown:
      return found_name{true, name, {}};
    case presence::absent:
      break;
  }
  return std::nullopt;
}

// Asks the host: the name as written, else the case variant smallest in
// byte order. The way of the reference build, and of a directory too big
// to hold.
found_name host_lookup(const std::string& dir, const std::string& name) {
  if (std::optional<found_name> f = exact_lookup(dir, name)) return *f;
  std::string want = fold_case(name);
  std::optional<std::string> best;
  int err = 0;
  bool whole = false;
  // A listing that breaks off may miss a variant; the name as written is
  // then made beside it, which overwrites nothing.
  for_each_name(dir, err, whole, [&](int, dirent* e) {
    std::string n = e->d_name;
    if (fold_case(n) == want && (!best || n < *best)) best = std::move(n);
  });
  if (!best) return {false, name, {}};
  return {true, *best, probe(join(dir, *best))};
}

// A DOS path taken apart: the directory components in force before its own
// (the drive's directory or the current directory), how far ".." may climb
// back, and the rest of the path with '/' separators.
struct location {
  std::vector<std::string> stack;
  std::size_t floor = 0;
  std::string rest;
  bool from_dot = false;  // relative to a current directory not known
};

void push_components(std::vector<std::string>& stack, std::size_t floor, std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view c = path.substr(start, end - start);
    if (c == "..") {
      if (stack.size() > floor) stack.pop_back();
    } else if (!c.empty() && c != ".") {
      stack.emplace_back(c);
    }
    start = end + 1;
  }
}

std::string key_of(const std::vector<std::string>& stack) {
  if (stack.empty()) return "/";
  std::string key;
  for (const std::string& c : stack) {
    key += '/';
    key += c;
  }
  return key;
}

#ifndef TARNWICK_PLAIN_LOOKUPS
// One directory as listed once, then kept up to date with this file
// system's own changes.
//
// An output directory holds one name per collected file, so this is kept
// small: the names lie back to back in one string, and an open-addressing
// table (linear probing, a power of two in size) holds for each name where
// it lies, what it is, and a hash of its upper-cased form. All case
// variants of a name share that hash and so one run of the table; a
// case-blind lookup walks that run once. About 40 bytes a name in all.
struct listing {
  // unheld: listed, but too big to hold; the host is asked every time.
  // partial: the listing broke off; the names it gave are held, and a name
  // it did not give is asked of the host.
  enum class state : std::uint8_t { listed, missing, unreadable, unheld, partial };
  state st = state::missing;

  struct slot {
    std::uint32_t hash = 0;  // of the upper-cased name
    std::uint32_t at = 0;    // where the name starts in `text`
    std::uint16_t len = 0;   // 0: an empty slot
    entry_kind kind = entry_kind::other;
    readability readable = readability::no;
  };

  // What a lookup found: the exact name, else the case variant smallest in
  // byte order; null when no variant is listed.
  struct hit {
    const slot* exact = nullptr;
    const slot* first = nullptr;
  };

  std::vector<slot> slots;
  std::size_t used = 0;
  std::string text;
  std::size_t dead = 0;  // bytes of `text` no slot refers to any more

  std::string_view name_of(const slot& s) const { return {text.data() + s.at, s.len}; }

  static std::uint32_t hash_of(std::string_view folded) {
    std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a, then mixed
    for (unsigned char c : folded) h = (h ^ c) * 0x100000001b3ull;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return static_cast<std::uint32_t>(h);
  }

  std::size_t mask() const { return slots.size() - 1; }

  // Calls `each(index)` for every slot in the run that holds the names
  // hashing to `h`, until it returns true. Returns the first empty slot
  // after the run when `each` never did (or the table is empty: npos).
  template <typename Each>
  std::size_t walk(std::uint32_t h, Each each) const {
    if (slots.empty()) return std::string::npos;
    for (std::size_t i = h & mask();; i = (i + 1) & mask()) {
      if (slots[i].len == 0) return i;
      if (slots[i].hash == h && each(i)) return i;
    }
  }

  hit find(std::string_view name) const {
    hit r;
    std::string want = fold_case(name);
    std::uint32_t h = hash_of(want);
    walk(h, [&](std::size_t i) {
      const slot& s = slots[i];
      if (s.len != name.size()) return false;
      std::string_view n = name_of(s);
      if (n == name) {
        r.exact = &s;
        return true;
      }
      if (fold_case(n) == want && (r.first == nullptr || n < name_of(*r.first))) r.first = &s;
      return false;
    });
    if (r.exact != nullptr) r.first = r.exact;
    return r;
  }

  // The slot holding exactly `name`, or npos.
  std::size_t index_of(std::string_view name, std::uint32_t h) const {
    bool found = false;
    std::size_t i = walk(h, [&](std::size_t k) {
      found = slots[k].len == name.size() && name_of(slots[k]) == name;
      return found;
    });
    return found ? i : std::string::npos;
  }

  // False when the name cannot be held (longer than any host allows);
  // the listing is then no longer to be trusted.
  bool add(std::string_view name, entry_info info) {
    if (name.empty() || name.size() > UINT16_MAX) return false;
    std::uint32_t h = hash_of(fold_case(name));
    if (std::size_t i = index_of(name, h); i != std::string::npos) {
      slots[i].kind = info.kind;
      slots[i].readable = info.readable;
      return true;
    }
    if (text.size() + name.size() > UINT32_MAX) {
      compact();
      if (text.size() + name.size() > UINT32_MAX) return false;
    }
    if ((used + 1) * 4 > slots.size() * 3) grow();
    std::size_t i = walk(h, [](std::size_t) { return false; });
    slot& s = slots[i];
    s.hash = h;
    s.at = static_cast<std::uint32_t>(text.size());
    s.len = static_cast<std::uint16_t>(name.size());
    s.kind = info.kind;
    s.readable = info.readable;
    text.append(name);
    ++used;
    return true;
  }

  void drop(std::string_view name) {
    if (slots.empty()) return;
    std::size_t i = index_of(name, hash_of(fold_case(name)));
    if (i == std::string::npos) return;
    dead += slots[i].len;
    // Close the gap: move back every later slot of the cluster whose home
    // does not lie between the gap and itself, so no run is broken.
    for (std::size_t j = (i + 1) & mask(); slots[j].len != 0; j = (j + 1) & mask()) {
      std::size_t home = slots[j].hash & mask();
      bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (stays) continue;
      slots[i] = slots[j];
      i = j;
    }
    slots[i] = slot{};
    --used;
    // Names come and go (a temporary file per page): drop the dead text
    // once it outweighs the live.
    if (dead > 4096 && dead * 2 > text.size()) compact();
  }

  void grow() {
    std::vector<slot> old = std::move(slots);
    slots.assign(old.empty() ? 16 : old.size() * 2, slot{});
    for (const slot& s : old) {
      if (s.len == 0) continue;
      std::size_t i = s.hash & mask();
      while (slots[i].len != 0) i = (i + 1) & mask();
      slots[i] = s;
    }
  }

  void compact() {
    std::string kept;
    kept.reserve(text.size() - dead);
    for (slot& s : slots) {
      if (s.len == 0) continue;
      std::uint32_t at = static_cast<std::uint32_t>(kept.size());
      kept.append(name_of(s));
      s.at = at;
    }
    text = std::move(kept);
    dead = 0;
  }
};
#endif

class posix_fs final : public file_system {
 public:
  posix_fs(env_lookup env, std::string current_dir) : env_(std::move(env)) {
    if (current_dir.empty()) {
      std::string buf(PATH_MAX, '\0');
      if (::getcwd(buf.data(), buf.size()) != nullptr) current_dir = buf.c_str();
    }
    // Without a known current directory a relative path stays relative to
    // whatever the process's is.
    if (current_dir.empty()) {
      cwd_unknown_ = true;
    } else {
      push_components(cwd_, 0, current_dir);
    }
  }

  std::unique_ptr<byte_source> open_read(const std::string& dos_path) override {
    target t = resolve(dos_path);
    if (t.device) return std::make_unique<empty_source>();
    if (!t.usable || !t.entry.found || t.entry.info.kind == entry_kind::directory) return nullptr;
    // Only a regular file is read: a FIFO would wait for a writer and a
    // device could block on a terminal or never end. O_NONBLOCK keeps the
    // open itself from waiting; it means nothing for a regular file.
    const std::string full = t.full();
    int fd = open_for_reading(full);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<fd_source>(fd);
  }

  std::unique_ptr<byte_source> try_open_read(const std::string& dos_path,
                                             std::string& reason) override {
    reason.clear();
    if (auto source = open_read(dos_path)) return source;
    reason = why_not_readable(dos_path);
    return nullptr;
  }

  opened_file open_read_unlinked(const std::string& dos_path) override {
    target t = resolve(dos_path);
    if (t.device || !t.usable || !t.entry.found || t.entry.info.kind == entry_kind::directory)
      return {};
    // O_NOFOLLOW refuses a symbolic link in the last component, even one
    // put there after the lookup above.
    int fd = ::open(t.full().c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return {};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return {};
    }
    return {std::make_unique<fd_source>(fd), static_cast<std::uint64_t>(st.st_size)};
  }

  std::unique_ptr<byte_sink> open_write(const std::string& dos_path) override {
    target t = resolve(dos_path);
    if (t.device) return std::make_unique<discard_sink>();
    if (!t.usable || (t.entry.found && t.entry.info.kind == entry_kind::directory)) return nullptr;
    std::string full = t.full();
    // Never through a link: a link in the file's place is not written.
    int fd =
        ::open(full.c_str(),
               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0666);
    if (fd < 0) return nullptr;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!regular) {
      // The open must not wait on a FIFO without a reader; the writes then
      // block as usual. On a regular file O_NONBLOCK means nothing.
      int fl = ::fcntl(fd, F_GETFL);
      if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    if (!t.entry.found)
      note_added(t.dir, t.entry.name,
                 regular ? entry_info{entry_kind::file, readability::unknown} : probe(full));
    return std::make_unique<file_sink>(fd);
  }

  std::unique_ptr<byte_sink> create_new(const std::string& dos_path) override {
    target t = resolve(dos_path);
    if (t.device) return std::make_unique<discard_sink>();
    if (!t.usable || (t.entry.found && t.entry.info.kind == entry_kind::directory)) return nullptr;
    const std::string full = t.full();
    if (t.entry.found && !unlink_stale(t)) return nullptr;
    // O_EXCL: the file is made here and now, never reached through a link
    // or another file put in its place meanwhile.
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
    int fd = ::open(full.c_str(), flags, 0666);
    if (fd < 0 && errno == EEXIST && unlink_stale(t)) fd = ::open(full.c_str(), flags, 0666);
    if (fd < 0) return nullptr;
    note_added(t.dir, t.entry.name, entry_info{entry_kind::file, readability::unknown});
    return std::make_unique<file_sink>(fd);
  }

  bool name_taken(const std::string& dos_path) override {
    target t = resolve(dos_path);
    if (t.device) return true;
    // No such directory: nothing can be made there either.
    if (!t.usable) return false;
    return t.entry.found;
  }

  std::size_t open_files_left() override {
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY)
      return static_cast<std::size_t>(-1);
    const std::size_t limit = static_cast<std::size_t>(rl.rlim_cur);
    // Past this many no page pass runs short; counting would cost more.
    constexpr std::size_t counted_up_to = 65536;
    if (limit > counted_up_to) return limit - 64;
    // A poll over every possible descriptor, a block at a time: the
    // closed ones come back as POLLNVAL.
    constexpr std::size_t block = 1024;
    std::vector<pollfd> some(std::min(limit, block));
    std::size_t open = 0;
    for (std::size_t first = 0; first < limit; first += some.size()) {
      const std::size_t n = std::min(some.size(), limit - first);
      for (std::size_t k = 0; k < n; ++k) some[k] = {static_cast<int>(first + k), 0, 0};
      if (::poll(some.data(), n, 0) < 0) return limit / 2;
      for (std::size_t k = 0; k < n; ++k)
        if ((some[k].revents & POLLNVAL) == 0) ++open;
    }
    return open < limit ? limit - open : 0;
  }

  bool remove(const std::string& dos_path) override {
    target t = resolve(dos_path);
    if (t.device || !t.usable || !t.entry.found) return false;
    if (t.entry.info.kind == entry_kind::directory) return false;
    if (::unlink(t.full().c_str()) != 0) {
      if (errno == ENOENT) note_dropped(t.dir, t.entry.name);
      return false;
    }
    note_dropped(t.dir, t.entry.name);
    return true;
  }

  bool rename(const std::string& from, const std::string& to) override {
    target a = resolve(from);
    target b = resolve(to);
    if (a.device || b.device || !a.usable || !b.usable || !a.entry.found) return false;
    std::string from_full = a.full();
    std::string to_full = b.full();
    entry_info moved = a.entry.info;
    if (b.entry.found && moved.kind == entry_kind::file && b.entry.info.kind == entry_kind::file &&
        from_full != to_full && swap_files(from_full, to_full)) {
      // The new file is in place under the target's name, and the old one
      // now lies under `from`.
      if (::unlink(from_full.c_str()) == 0) {
        note_dropped(a.dir, a.entry.name);
      } else {
        // The rename has still happened, but `from` (the page pass's
        // temporary file) now holds the target's previous contents: a
        // whole old copy, which the next write of that name truncates.
        // The listing must say that the name is still taken.
        note_as_on_host(a.dir, a.entry.name);
      }
      note_added(b.dir, b.entry.name, moved);
      return true;
    }
    if (::rename(from_full.c_str(), to_full.c_str()) != 0) return false;
    note_dropped(a.dir, a.entry.name);
    note_added(b.dir, b.entry.name, moved);
    if (moved.kind == entry_kind::directory) {
      forget_below(from_full);
      forget_below(to_full);
      identities_.clear();
    }
    return true;
  }

  bool can_open(const std::string& dos_path) override {
    target t = resolve(dos_path);
    if (t.device) return true;
    if (!t.usable || !t.entry.found || t.entry.info.kind != entry_kind::file) return false;
    entry_info& info = t.entry.info;
    if (info.readable == readability::unknown) {
      info.readable = may_read_at(AT_FDCWD, t.full().c_str());
      note_added(t.dir, t.entry.name, info);
    }
    return info.readable == readability::yes;
  }

  bool can_replace(const std::string& dos_path) override {
    target t = resolve(dos_path);
    if (t.device || !t.usable) return false;
    if (!t.entry.found) return true;
    if (t.entry.info.kind != entry_kind::file) return false;
    // Opening without O_TRUNC changes nothing; it asks the host the real
    // question (permissions, read-only mounts) for this process.
    int fd = ::open(t.full().c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }

  bool same_directory(const std::string& a, const std::string& b) override {
    target ta = resolve(a);
    target tb = resolve(b);
    if (ta.device || tb.device || !ta.usable || !tb.usable) return false;
    if (ta.dir == tb.dir) return true;
    // Two spellings of one directory (a link, a bind mount).
    std::optional<dir_identity> ia = identity_of(ta.dir);
    std::optional<dir_identity> ib = identity_of(tb.dir);
    return !ia || !ib || *ia == *ib;
  }

  bool same_file(const std::string& a, const std::string& b) override {
    target ta = resolve(a);
    target tb = resolve(b);
    if (ta.device || tb.device || !ta.usable || !tb.usable) return false;
    if (!ta.entry.found || !tb.entry.found) return false;
    struct stat sa {
    }, sb{};
    if (::stat(ta.full().c_str(), &sa) != 0 || ::stat(tb.full().c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }

 private:
  struct dir_identity {
    dev_t dev;
    ino_t ino;
    bool operator==(const dir_identity&) const = default;
  };

  // A directory's device and inode, asked once per directory; nullopt when
  // it cannot be asked.
  std::optional<dir_identity> identity_of(const std::string& dir) {
    if (auto it = identities_.find(dir); it != identities_.end()) return it->second;
    struct stat st {};
    std::optional<dir_identity> id;
    if (::stat(dir.c_str(), &st) == 0) id = dir_identity{st.st_dev, st.st_ino};
    identities_.emplace(dir, id);
    return id;
  }

  std::unordered_map<std::string, std::optional<dir_identity>> identities_;

  // Why open_read gave nothing: empty when no file of that path exists (or
  // the path can name none), else the host's reason. Asked of the host
  // afresh, since a failure is what the caller is about to report.
  std::string why_not_readable(const std::string& dos_path) {
    target t = resolve(dos_path);
    if (t.device || !t.usable) return {};
    const std::string full = t.full();
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0)
      return errno == ENOENT || errno == ENOTDIR ? std::string() : std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "it is a directory";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    int fd = open_for_reading(full);
    if (fd < 0) return errno == ENOENT ? std::string() : std::strerror(errno);
    ::close(fd);
    return "it could not be opened";
  }

  struct target {
    bool device = false;  // the last component is a DOS device name
    bool usable = false;  // the directory exists and the last component can name a file
    std::string dir;      // the host directory
    found_name entry;     // the last component in that directory
    std::string full() const { return join(dir, entry.name); }
  };

  // Takes away what stands under the target's name so that a new file can
  // be made there; a link goes, not what it points to.
  bool unlink_stale(const target& t) {
    if (::unlink(t.full().c_str()) != 0 && errno != ENOENT) return false;
    note_dropped(t.dir, t.entry.name);
    return true;
  }

  location locate(std::string_view dos_path) const {
    location loc;
    std::optional<std::string> drive_dir = drive_directory(dos_path, env_);
    if (drive_dir) {
      // The drive's directory is its root: ".." stops there.
      if (drive_dir->front() != '/') anchor_at_cwd(loc);
      push_components(loc.stack, 0, *drive_dir);
      loc.floor = loc.stack.size();
      for (char c : dos_path.substr(2)) loc.rest += c == '\\' ? '/' : c;
      return loc;
    }
    loc.rest = host_path(dos_path, env_);
    if (loc.rest.empty() || loc.rest.front() != '/') anchor_at_cwd(loc);
    return loc;
  }

  void anchor_at_cwd(location& loc) const {
    loc.stack = cwd_;
    loc.floor = 0;
    loc.from_dot = cwd_unknown_;
  }

  static std::string dir_key(const location& loc) {
    if (!loc.from_dot) return key_of(loc.stack);
    // A relative path while the current directory is not known.
    std::string key = ".";
    for (const std::string& c : loc.stack) key += "/" + c;
    return key;
  }

  target resolve(const std::string& dos_path) {
    target t;
    // The host would see the path end at a NUL byte and act on another file.
    if (dos_path.find('\0') != std::string::npos) return t;
    location loc = locate(dos_path);
    std::string_view rest = loc.rest;
    std::size_t slash = rest.rfind('/');
    std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (is_device_name(last)) {
      t.device = true;
      return t;
    }
    if (last.empty() || last == "." || last == ".." || has_wildcard(last)) return t;

    std::vector<std::string>& stack = loc.stack;
    std::string_view dirs =
        slash == std::string_view::npos ? std::string_view{} : rest.substr(0, slash);
    std::size_t start = 0;
    while (start < dirs.size()) {
      std::size_t end = dirs.find('/', start);
      if (end == std::string_view::npos) end = dirs.size();
      std::string c(dirs.substr(start, end - start));
      start = end + 1;
      if (c.empty() || c == ".") continue;
      if (c == "..") {
        if (stack.size() > loc.floor) stack.pop_back();
        continue;
      }
      if (has_wildcard(c)) return t;
      found_name d = lookup(dir_key(loc), c);
      if (!d.found || d.info.kind != entry_kind::directory) return t;
      stack.push_back(std::move(d.name));
    }
    t.dir = dir_key(loc);
    t.entry = lookup(t.dir, std::string(last));
    t.usable = true;
    return t;
  }

#ifdef TARNWICK_PLAIN_LOOKUPS
  found_name lookup(const std::string& dir, const std::string& name) {
    return host_lookup(dir, name);
  }

  void note_added(const std::string&, const std::string&, entry_info) {}
  void note_dropped(const std::string&, const std::string&) {}
  void note_as_on_host(const std::string&, const std::string&) {}
  void forget_below(const std::string&) {}
#else
  listing& listing_for(const std::string& dir) {
    auto it = cache_.find(dir);
    if (it != cache_.end()) return it->second;
    listing& l = cache_[dir];
    int err = 0;
    bool held = true;
    bool whole = false;
    bool ok = for_each_name(dir, err, whole, [&](int dfd, dirent* e) {
      entry_info info;
      switch (e->d_type) {
        case DT_DIR:
          info = {entry_kind::directory, readability::no};
          break;
        case DT_REG:
          info = {entry_kind::file, readability::unknown};
          break;
        default:  // links, devices, and file systems that do not say
          info = probe_at(dfd, e->d_name);
          break;
      }
      if (held && !l.add(e->d_name, info)) held = false;
    });
    if (ok && !held)
      unhold(l);
    else if (ok)
      l.st = whole ? listing::state::listed : listing::state::partial;
    else if (err == ENOENT || err == ENOTDIR)
      l.st = listing::state::missing;
    else
      l.st = listing::state::unreadable;
    return l;
  }

  // A directory too big to hold in memory is asked every time.
  static void unhold(listing& l) {
    l = listing{};
    l.st = listing::state::unheld;
  }

  found_name lookup(const std::string& dir, const std::string& name) {
    listing& l = listing_for(dir);
    switch (l.st) {
      case listing::state::missing:
        return {false, name, {}};
      case listing::state::unreadable: {
        // A directory that may be searched but not listed: only the name
        // as written can be found.
        if (std::optional<found_name> f = exact_lookup(dir, name)) return *f;
        return {false, name, {}};
      }
      case listing::state::unheld:
        return host_lookup(dir, name);
      case listing::state::listed:
      case listing::state::partial:
        break;
    }
    listing::hit h = l.find(name);
    if (h.first == nullptr) {
      // A listing that broke off never saw the names after the break.
      if (l.st == listing::state::partial)
        if (std::optional<found_name> f = exact_lookup(dir, name)) return *f;
      return {false, name, {}};
    }
    return {true, std::string(l.name_of(*h.first)), {h.first->kind, h.first->readable}};
  }

  void note_added(const std::string& dir, const std::string& name, entry_info info) {
    auto it = cache_.find(dir);
    if (it != cache_.end() &&
        (it->second.st == listing::state::listed || it->second.st == listing::state::partial) &&
        !it->second.add(name, info))
      unhold(it->second);
  }

  void note_dropped(const std::string& dir, const std::string& name) {
    auto it = cache_.find(dir);
    if (it != cache_.end()) it->second.drop(name);
  }

  // Records a name as the host now has it, whatever this object did to it.
  void note_as_on_host(const std::string& dir, const std::string& name) {
    std::string full = join(dir, name);
    if (name_presence(full) != presence::absent)
      note_added(dir, name, probe(full));
    else
      note_dropped(dir, name);
  }

  // A renamed directory takes its listings (and those below it) along.
  void forget_below(const std::string& dir) {
    for (auto it = cache_.begin(); it != cache_.end();) {
      const std::string& k = it->first;
      bool below = k == dir || (k.size() > dir.size() && k.compare(0, dir.size(), dir) == 0 &&
                                k[dir.size()] == '/');
      it = below ? cache_.erase(it) : std::next(it);
    }
  }

  std::unordered_map<std::string, listing> cache_;
#endif

  env_lookup env_;
  std::vector<std::string> cwd_;
  bool cwd_unknown_ = false;
};

}  // namespace

std::unique_ptr<file_system> make_posix_fs(env_lookup env, std::string current_dir) {
  return std::make_unique<posix_fs>(std::move(env), std::move(current_dir));
}

std::unique_ptr<byte_sink> fd_sink(int fd) { return std::make_unique<borrowed_fd_sink>(fd); }

}  // namespace tarnwick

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

#include "platform/kernel_copy.h"
#include "platform/posix_dir_cache.h"
#include "platform/posix_names.h"
#include "platform/posix_streams.h"

namespace tarnwick {

namespace {

using namespace posix;

// ---------------------------------------------------------------------------
// Where a DOS path leads.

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

class posix_fs final : public file_system {
 public:
  ~posix_fs() override { close_dir_handles(); }
  posix_fs(const posix_fs&) = delete;
  posix_fs& operator=(const posix_fs&) = delete;

  posix_fs(env_lookup env, std::string current_dir, fs_switches switches)
      : switches_(switches), env_(std::move(env)) {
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
    current_dir_ = std::move(current_dir);
  }

  std::unique_ptr<file_system> make_sibling() const override {
    // Without a known current directory the two could resolve relative
    // paths differently.
    if (cwd_unknown_) return nullptr;
    return std::make_unique<posix_fs>(env_, current_dir_, switches_);
  }

  bool can_open_unlinked(const std::string& dos_path) override {
    // The name as written, when a regular file stands there, is the one a
    // listing would find too: it is asked of the host without listing the
    // directory. A name there only in another letter case says false.
    target t = resolve(dos_path, false);
    if (t.device || !t.usable) return false;
    const int dir_fd = dir_handle(t.dir);
    const std::string full = dir_fd >= 0 ? std::string() : t.full();
    const char* at = dir_fd >= 0 ? t.entry.name.c_str() : full.c_str();
    const int from = dir_fd >= 0 ? dir_fd : AT_FDCWD;
    struct stat st {};
    if (::fstatat(from, at, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::faccessat(from, at, R_OK, 0) == 0;
  }

  std::unique_ptr<byte_source> open_read(const std::string& dos_path) override {
    target t = resolve(dos_path);
    if (t.device) return device_source();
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
    return fd_reader(fd);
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
    return {fd_reader(fd), static_cast<std::uint64_t>(st.st_size)};
  }

  std::unique_ptr<byte_sink> open_write(const std::string& dos_path) override {
    target t = resolve(dos_path);
    if (t.device) return device_sink();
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
      cache_.note_added(t.dir, t.entry.name,
                        regular ? entry_info{entry_kind::file, readability::unknown} : probe(full));
    return fd_writer(fd);
  }

  std::unique_ptr<reserved_file> reserve_write(const std::string& dos_path) override {
    target t = resolve(dos_path);
    if (t.device || !t.usable || t.entry.found) return nullptr;
    // Taken from now on; a file that is never made is dropped at settle.
    cache_.note_added(t.dir, t.entry.name, entry_info{entry_kind::file, readability::unknown});
    return std::make_unique<reserved>(*this, t.dir, t.entry.name);
  }

  std::unique_ptr<byte_sink> create_new(const std::string& dos_path) override {
    target t = resolve(dos_path);
    if (t.device) return device_sink();
    if (!t.usable || (t.entry.found && t.entry.info.kind == entry_kind::directory)) return nullptr;
    const std::string full = t.full();
    if (t.entry.found && !unlink_stale(t)) return nullptr;
    // O_EXCL: the file is made here and now, never reached through a link
    // or another file put in its place meanwhile.
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
    int fd = ::open(full.c_str(), flags, 0666);
    if (fd < 0 && errno == EEXIST && unlink_stale(t)) fd = ::open(full.c_str(), flags, 0666);
    if (fd < 0) return nullptr;
    cache_.note_added(t.dir, t.entry.name, entry_info{entry_kind::file, readability::unknown});
    return fd_writer(fd);
  }

  bool name_taken(const std::string& dos_path) override {
    target t = resolve(dos_path);
    if (t.device) return true;
    // No such directory: nothing can be made there either.
    if (!t.usable) return false;
    return t.entry.found;
  }

  kernel_copy_result copy_in_host(byte_source& from, byte_sink& to) override {
    const int in = descriptor_of(from);
    const int out = descriptor_of(to);
    if (!switches_.kernel_copy || in < 0 || out < 0) return {};
    // The source was opened and not read: it is copied from its start to
    // its end, whatever its size is by now.
    return copy_in_kernel(in, 0, out, UINT64_MAX);
  }

  kernel_copy_result copy_range_in_host(byte_source& from, std::uint64_t offset, byte_sink& to,
                                        std::uint64_t size) override {
    const int in = descriptor_of(from);
    const int out = descriptor_of(to);
    if (in < 0 || out < 0) return {};
    return copy_in_kernel(in, offset, out, size);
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
      if (errno == ENOENT) cache_.note_dropped(t.dir, t.entry.name);
      return false;
    }
    cache_.note_dropped(t.dir, t.entry.name);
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
        from_full != to_full && swap_files(from_full, to_full, switches_.rename_swap)) {
      // The new file is in place under the target's name, and the old one
      // now lies under `from`.
      if (::unlink(from_full.c_str()) == 0) {
        cache_.note_dropped(a.dir, a.entry.name);
      } else {
        // The rename has still happened, but `from` (the page pass's
        // temporary file) now holds the target's previous contents: a
        // whole old copy, which the next write of that name truncates.
        // The listing must say that the name is still taken.
        cache_.note_as_on_host(a.dir, a.entry.name);
      }
      cache_.note_added(b.dir, b.entry.name, moved);
      return true;
    }
    if (::rename(from_full.c_str(), to_full.c_str()) != 0) return false;
    cache_.note_dropped(a.dir, a.entry.name);
    cache_.note_added(b.dir, b.entry.name, moved);
    if (moved.kind == entry_kind::directory) {
      cache_.forget_below(from_full);
      cache_.forget_below(to_full);
      identities_.clear();
      close_dir_handles();
    }
    return true;
  }

  bool can_open(const std::string& dos_path) override {
    target t = resolve(dos_path);
    if (t.device) return true;
    if (!t.usable || !t.entry.found || t.entry.info.kind != entry_kind::file) return false;
    entry_info& info = t.entry.info;
    if (info.readable == readability::unknown) {
      const int dir_fd = dir_handle(t.dir);
      info.readable = dir_fd >= 0 ? may_read_at(dir_fd, t.entry.name.c_str())
                                  : may_read_at(AT_FDCWD, t.full().c_str());
      cache_.note_added(t.dir, t.entry.name, info);
    }
    return info.readable == readability::yes;
  }

  bool prefix_directory_exists(const std::string& dos_prefix) override {
    // Only the directory is asked for: looking up the probe name would list
    // a directory that nothing else may need listed.
    return resolve(dos_prefix + std::string(directory_probe_name), false).usable;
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
    target ta = resolve(a, false);
    target tb = resolve(b, false);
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
  // Directories opened once, so that a file in one is asked for by its name
  // alone: walking the whole path again for every file costs the host more
  // than the question. -1 when it cannot be (no handles left, switched
  // off, the directory cannot be opened); the caller then gives the path.
  int dir_handle(const std::string& dir) {
    if (!switches_.dir_handles) return -1;
    if (auto it = dir_fds_.find(dir); it != dir_fds_.end()) return it->second;
    if (dir_fds_.size() >= most_dir_handles) return -1;
#ifdef O_PATH
    constexpr int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
#endif
    const int fd = ::open(dir.c_str(), flags);
    dir_fds_.emplace(dir, fd);  // a directory that cannot be opened is asked once
    return fd;
  }

  void close_dir_handles() {
    for (const auto& [dir, fd] : dir_fds_)
      if (fd >= 0) ::close(fd);
    dir_fds_.clear();
  }

  // A run's cached files lie in a few directories; past this many the
  // paths are walked whole.
  static constexpr std::size_t most_dir_handles = 16;
  std::unordered_map<std::string, int> dir_fds_;

  // A new file of one directory, made on whichever thread opens it; the
  // directory cache is touched only at settle, on the reserving thread.
  struct reserved final : reserved_file {
    reserved(posix_fs& f, std::string d, std::string n)
        : fs(f), dir(std::move(d)), name(std::move(n)), full(join(dir, name)) {}

    std::unique_ptr<byte_sink> open() override {
      // As open_write: never through a link, never waiting on a FIFO.
      int fd = ::open(full.c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW,
                      0666);
      if (fd < 0) return nullptr;
      struct stat st {};
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int fl = ::fcntl(fd, F_GETFL);
        if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
      }
      return fd_writer(fd);
    }

    bool remove() override { return ::unlink(full.c_str()) == 0; }

    // A file there was noted when the name was reserved.
    void settle(bool there) override {
      if (!there) fs.cache_.note_dropped(dir, name);
    }

    posix_fs& fs;
    std::string dir, name, full;
  };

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
    cache_.note_dropped(t.dir, t.entry.name);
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

  // `last_too` false: the directory alone is found, and `entry` is left
  // as not found.
  target resolve(const std::string& dos_path, bool last_too = true) {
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
      found_name d = cache_.lookup(dir_key(loc), c);
      if (!d.found || d.info.kind != entry_kind::directory) return t;
      stack.push_back(std::move(d.name));
    }
    t.dir = dir_key(loc);
    t.entry = last_too ? cache_.lookup(t.dir, std::string(last))
                       : found_name{false, std::string(last), {}};
    t.usable = true;
    return t;
  }

  fs_switches switches_;
  dir_cache cache_{switches_.directory_cache, switches_.lazy_listings};
  env_lookup env_;
  std::vector<std::string> cwd_;
  std::string current_dir_;
  bool cwd_unknown_ = false;
};

}  // namespace

std::unique_ptr<file_system> make_posix_fs(env_lookup env, std::string current_dir,
                                           fs_switches switches) {
  return std::make_unique<posix_fs>(std::move(env), std::move(current_dir), switches);
}

}  // namespace tarnwick

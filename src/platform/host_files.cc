#include "platform/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/host.h"
#include "platform/posix_streams.h"

namespace tarnwick {

namespace {

bool is_plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

/// Closes a descriptor when it goes out of scope.
struct fd_guard {
  int fd;
  explicit fd_guard(int f) : fd(f) {}
  ~fd_guard() {
    if (fd >= 0) ::close(fd);
  }
  fd_guard(const fd_guard&) = delete;
  fd_guard& operator=(const fd_guard&) = delete;
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

/// The most folder levels directory_within climbs.
constexpr int max_climb = 4096;

constexpr int read_flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;

/// Cleared once openat2 turns out missing (an older kernel, or a sandbox
/// that filters it), so the walk by components is taken at once after that.
std::atomic<bool> kernel_beneath{true};

cache_file_refusal refusal_of_errno(int e) {
  switch (e) {
    case ENOENT:
      return cache_file_refusal::missing;
    case ELOOP:
      return cache_file_refusal::link;
    case EXDEV:
      return cache_file_refusal::outside;
    case ENOTDIR:
      return cache_file_refusal::missing;  // a file where a folder should be
    default:
      return cache_file_refusal::unreadable;
  }
}

cache_file_refusal refusal_of_mode(mode_t m) {
  if (S_ISREG(m)) return cache_file_refusal::none;
  if (S_ISLNK(m)) return cache_file_refusal::link;
  if (S_ISFIFO(m)) return cache_file_refusal::fifo;
  if (S_ISCHR(m)) return cache_file_refusal::char_device;
  if (S_ISBLK(m)) return cache_file_refusal::block_device;
  if (S_ISSOCK(m)) return cache_file_refusal::socket;
  if (S_ISDIR(m)) return cache_file_refusal::directory;
  return cache_file_refusal::unreadable;
}

long openat2_beneath(int dir, const std::string& rel, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

/// The kernel's walk: -1 with `why` when refused, -2 when the kernel has
/// no openat2.
int open_by_kernel(int root, const std::string& rel, cache_file_refusal& why) {
  // First a path descriptor, which opens nothing, to learn what it is.
  long probe = openat2_beneath(root, rel, O_PATH | O_CLOEXEC);
  if (probe < 0) {
    if (errno == ENOSYS || errno == EPERM) return -2;
    why = refusal_of_errno(errno);
    return -1;
  }
  fd_guard path_fd(static_cast<int>(probe));
  struct stat st {};
  if (::fstat(path_fd.fd, &st) != 0) {
    why = cache_file_refusal::unreadable;
    return -1;
  }
  why = refusal_of_mode(st.st_mode);
  if (why != cache_file_refusal::none) return -1;
  long fd = openat2_beneath(root, rel, read_flags);
  if (fd < 0) {
    why = refusal_of_errno(errno);
    return -1;
  }
  return static_cast<int>(fd);
}

/// Opens `name` beneath `at` as a path descriptor, no link followed, and
/// reads what it is into `st`; -1 with `why` set when either fails.
int open_path_and_stat(int at, const char* name, struct stat& st, cache_file_refusal& why) {
  int fd = ::openat(at, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    why = refusal_of_errno(errno);
    return -1;
  }
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    why = cache_file_refusal::unreadable;
    return -1;
  }
  return fd;
}

/// The walk by components: each folder opened as a path descriptor with
/// O_NOFOLLOW and checked to be a folder, then the file itself.
int open_by_components(int root, const std::vector<std::string>& parts, cache_file_refusal& why) {
  fd_guard dir(-1);
  int at = root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    struct stat st {};
    int next = open_path_and_stat(at, parts[i].c_str(), st, why);
    if (next < 0) return -1;
    fd_guard next_fd(next);
    if (!S_ISDIR(st.st_mode)) {
      why = S_ISLNK(st.st_mode) ? cache_file_refusal::link : cache_file_refusal::missing;
      return -1;
    }
    if (dir.fd >= 0) ::close(dir.fd);
    dir.fd = next_fd.release();
    at = dir.fd;
  }
  const char* name = parts.back().c_str();
  struct stat st {};
  int probe = open_path_and_stat(at, name, st, why);
  if (probe < 0) return -1;
  fd_guard path_fd(probe);
  why = refusal_of_mode(st.st_mode);
  if (why != cache_file_refusal::none) return -1;
  int fd = ::openat(at, name, read_flags);
  if (fd < 0) why = refusal_of_errno(errno);
  return fd;
}

}  // namespace

cache_folder::~cache_folder() {
  if (fd >= 0) ::close(fd);
}

bool open_cache_folder(const std::string& host_path, cache_folder& folder) {
  int fd = ::open(host_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  if (folder.fd >= 0) ::close(folder.fd);
  folder.fd = fd;
  folder.path = host_path;
  while (folder.path.size() > 1 && folder.path.back() == '/') folder.path.pop_back();
  return true;
}

std::optional<random_file> open_cache_file(const cache_folder& folder, const std::string& path,
                                           cache_file_refusal& why, beneath_walk walk) {
  why = cache_file_refusal::outside;
  if (folder.fd < 0) return std::nullopt;
  std::vector<std::string> parts;
  if (!components_below(folder.path, path, "/", parts)) return std::nullopt;
  std::string rel;
  for (const std::string& p : parts) rel += (rel.empty() ? "" : "/") + p;
  int fd = -2;
  if (walk == beneath_walk::kernel && kernel_beneath.load(std::memory_order_relaxed)) {
    fd = open_by_kernel(folder.fd, rel, why);
    if (fd == -2) kernel_beneath.store(false, std::memory_order_relaxed);
  }
  if (fd == -2) fd = open_by_components(folder.fd, parts, why);
  if (fd < 0) return std::nullopt;
  fd_guard opened(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    why = cache_file_refusal::unreadable;
    return std::nullopt;
  }
  why = refusal_of_mode(st.st_mode);
  if (why != cache_file_refusal::none) return std::nullopt;
  random_file f;
  f.fd = opened.release();
  f.size = static_cast<std::uint64_t>(st.st_size);
  f.modified = static_cast<std::int64_t>(st.st_mtime);
  return f;
}

bool directory_within(const std::string& host_path, const cache_folder& folder) {
  struct stat top {};
  if (folder.fd < 0 || ::fstat(folder.fd, &top) != 0) return false;
  fd_guard at(::open(host_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  // A bound on the climb, in case a file system reports no root.
  for (int level = 0; at.fd >= 0 && level < max_climb; ++level) {
    struct stat st {};
    if (::fstat(at.fd, &st) != 0) return false;
    if (st.st_dev == top.st_dev && st.st_ino == top.st_ino) return true;
    int up = ::openat(at.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat above {};
    if (up < 0 || ::fstat(up, &above) != 0 ||
        (above.st_dev == st.st_dev && above.st_ino == st.st_ino)) {
      if (up >= 0) ::close(up);
      return false;  // the root
    }
    ::close(at.fd);
    at.fd = up;
  }
  return false;
}

std::unique_ptr<byte_source> stream_from(random_file file, std::uint64_t offset) {
  if (file.fd < 0 || offset > static_cast<std::uint64_t>(LLONG_MAX)) return nullptr;
  if (::lseek(file.fd, static_cast<off_t>(offset), SEEK_SET) < 0) return nullptr;
  int fd = file.fd;
  file.fd = -1;
  return posix::fd_reader(fd);
}

random_file& random_file::operator=(random_file&& o) noexcept {
  if (this != &o) {
    if (fd >= 0) ::close(fd);
    fd = o.fd;
    size = o.size;
    modified = o.modified;
    o.fd = -1;
  }
  return *this;
}

random_file::~random_file() {
  if (fd >= 0) ::close(fd);
}

std::optional<random_file> open_random(const std::string& host_path) {
  int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  random_file f;
  f.fd = fd;
  f.size = static_cast<std::uint64_t>(st.st_size);
  f.modified = static_cast<std::int64_t>(st.st_mtime);
  return f;
}

std::size_t read_at(const random_file& f, std::uint64_t offset, char* buf, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    if (offset + done > static_cast<std::uint64_t>(LLONG_MAX)) break;
    ssize_t got = ::pread(f.fd, buf + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::unique_ptr<byte_source> open_host_read(const std::string& host_path) {
  int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return posix::fd_reader(fd);
}

bool host_regular_file(const std::string& host_path) {
  struct stat st {};
  return ::stat(host_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> canonical_directory(const std::string& host_path) {
  char* real = ::realpath(host_path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string out = real;
  std::free(real);
  struct stat st {};
  if (::stat(out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return out;
}

bool ensure_directory(const std::string& host_path) {
  if (::mkdir(host_path.c_str(), 0777) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::stat(host_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

output_directory::~output_directory() {
  if (fd >= 0) ::close(fd);
}

bool open_output_directory(const std::string& host_path, output_directory& dir) {
  int fd = ::open(host_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  if (dir.fd >= 0) ::close(dir.fd);
  dir.fd = fd;
  return true;
}

created_file create_file_in(const output_directory& dir, const std::string& name) {
  created_file made;
  if (dir.fd < 0 || !is_plain_name(name)) return made;
  // Non-blocking, so that a FIFO planted under the name fails at once
  // instead of waiting for a reader.
  int fd = ::openat(dir.fd, name.c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd < 0) return made;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return made;
  }
  made.sink = posix::fd_writer(fd);
  made.fd = fd;
  return made;
}

std::unique_ptr<byte_sink> create_in(const output_directory& dir, const std::string& name) {
  return create_file_in(dir, name).sink;
}

bool move_in(const output_directory& dir, const std::string& from, const std::string& to) {
  if (dir.fd < 0 || !is_plain_name(from) || !is_plain_name(to)) return false;
  return ::renameat(dir.fd, from.c_str(), dir.fd, to.c_str()) == 0;
}

bool open_output_subdirectory(const output_directory& dir, const std::string& name, bool create,
                              output_directory& sub) {
  if (dir.fd < 0 || !is_plain_name(name)) return false;
  if (create && ::mkdirat(dir.fd, name.c_str(), 0777) != 0 && errno != EEXIST) return false;
  int fd = ::openat(dir.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  if (sub.fd >= 0) ::close(sub.fd);
  sub.fd = fd;
  return true;
}

void close_output_directory(output_directory& dir) {
  if (dir.fd >= 0) ::close(dir.fd);
  dir.fd = -1;
}

void remove_directory_in(const output_directory& dir, const std::string& name) {
  if (dir.fd >= 0 && is_plain_name(name)) (void)::unlinkat(dir.fd, name.c_str(), AT_REMOVEDIR);
}

bool move_between(const output_directory& from_dir, const std::string& from,
                  const output_directory& to_dir, const std::string& to) {
  if (from_dir.fd < 0 || to_dir.fd < 0 || !is_plain_name(from) || !is_plain_name(to)) return false;
  return ::renameat(from_dir.fd, from.c_str(), to_dir.fd, to.c_str()) == 0;
}

std::unique_ptr<byte_source> read_in(const output_directory& dir, const std::string& name) {
  if (dir.fd < 0 || !is_plain_name(name)) return nullptr;
  int fd = ::openat(dir.fd, name.c_str(), read_flags);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return posix::fd_reader(fd);
}

void remove_in(const output_directory& dir, const std::string& name) {
  if (dir.fd >= 0 && is_plain_name(name)) (void)::unlinkat(dir.fd, name.c_str(), 0);
}

bool rename_in(const output_directory& dir, const std::string& from, const std::string& to) {
  if (dir.fd < 0 || !is_plain_name(from) || !is_plain_name(to)) return false;
  int fd = ::openat(dir.fd, from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced || ::renameat(dir.fd, from.c_str(), dir.fd, to.c_str()) != 0) return false;
  (void)::fsync(dir.fd);  // the new name itself, where the file system allows it
  return true;
}

std::optional<std::string> find_name_folded(const std::string& dir, const std::string& name) {
  if (host_regular_file(dir + "/" + name)) return name;
  auto fold = [](std::string s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
  };
  const std::string want = fold(name);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> best;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (fold(n) == want && (!best || n < *best)) best = n;
  }
  ::closedir(d);
  return best;
}

void write_to_fd(int fd, const char* bytes, std::size_t n) {
  while (n > 0) {
    ssize_t got = ::write(fd, bytes, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    bytes += got;
    n -= static_cast<std::size_t>(got);
  }
}

std::optional<std::string> library_host_path(const std::string& host_path) { return host_path; }

bool random_bytes(char* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::getrandom(out + done, n - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

std::vector<std::string> host_path_arguments(int argc, char** argv) {
  return host_arguments(argc, argv);
}

}  // namespace tarnwick

#include "platform/posix_names.h"

#include <sys/stat.h>

#include "platform/ascii.h"

namespace tarnwick::posix {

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

// Swaps two existing regular files in one step, so that `to` never goes
// missing. Replacing a file with rename(2) makes ext4 write the new file's
// data out at once (its guard for programs that skip fsync), and a run that
// rewrites thousands of pages would mostly wait for the disk; a swap and
// an unlink of the old contents do not trigger it. False when the swap did
// not happen, for whatever reason (no renameat2, a file system without
// RENAME_EXCHANGE, two names of one file, an error): nothing has changed
// then, and plain rename(2) decides. Without the swap (the reference build) it
// always renames.
bool swap_files(const std::string& from, const std::string& to, bool swap_in_use) {
#if defined(RENAME_EXCHANGE)
  if (!swap_in_use) return false;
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
  (void)swap_in_use;
  return false;
#endif
}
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

std::optional<found_name> present_as_written(const std::string& dir, const std::string& name) {
  std::string full = join(dir, name);
  if (name_presence(full) != presence::present) return std::nullopt;
  return found_name{true, name, probe(full)};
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

}  // namespace tarnwick::posix

// What the host's directories hold: probes of single names, directory
// listings, the name lookups that ignore case, and the swap of two files.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::posix {

enum class entry_kind : std::uint8_t { file, directory, other };

// Whether this process may open a regular file for reading. Asking costs a
// system call, so a listing leaves it open until a caller needs to know.
enum class readability : std::uint8_t { unknown, yes, no };

struct entry_info {
  entry_kind kind = entry_kind::other;
  readability readable = readability::no;
};

/// Whether this process may read the file `name` of the directory open at
/// `dir_fd`; a probe that failed says yes and leaves it to the open.
readability may_read_at(int dir_fd, const char* name);

/// What stands under `name` in the directory open at `dir_fd`, a symbolic
/// link followed; `probe` does the same for a host path.
entry_info probe_at(int dir_fd, const char* name);
entry_info probe(const std::string& path);

/// Opens a host file for reading (its access time left alone where the
/// host allows); the descriptor, or -1.
int open_for_reading(const std::string& path);

// Whether anything stands under a name (a link is not followed). Only a
// clear "does not exist" makes it absent: a probe that failed for any other
// reason leaves the name taken.
enum class presence : std::uint8_t { absent, present, unknown };

/// Whether anything stands under the host path (a link is not followed).
presence name_presence(const std::string& path);

/// The host path of `name` in the host directory `dir`.
std::string join(const std::string& dir, const std::string& name);

/// True for a name holding '?' or '*': such a name names no file.
bool has_wildcard(std::string_view name);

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

/// Swaps two existing regular files in one step; false when the swap did
/// not happen (nothing has changed then, and plain rename decides), and
/// always when `swap_in_use` is false (the rename_swap switch is off).
bool swap_files(const std::string& from, const std::string& to, bool swap_in_use);

struct found_name {
  bool found = false;
  std::string name;  // the name on the host when found, else as written
  entry_info info;
};

/// The name as written, asked of the host: a name it could not answer for
/// counts as found (taken), with nothing known about it; nullopt when absent.
std::optional<found_name> exact_lookup(const std::string& dir, const std::string& name);

/// The name as written when the host says clearly that something stands
/// under it; nullopt when it is absent or the host could not say.
std::optional<found_name> present_as_written(const std::string& dir, const std::string& name);

/// Asks the host: the name as written, else the case variant smallest in
/// byte order.
found_name host_lookup(const std::string& dir, const std::string& name);

}  // namespace tarnwick::posix

// Host files by host path, for the companion programs that read a browser's
// cache as it lies on this machine (no DOS name rules here): random reads of
// a database file, the files of a cache folder opened beneath it with no
// symbolic link followed, a destination directory that nothing is written
// outside of, and the test for a terminal.
//
// Paths are bytes joined with '/'. On Windows (win32_host_files.cc) they
// reach the host through code page 1252, as tarnwick.exe's names do, '/'
// and '\\' both separate, and the paths these functions give back use '/';
// a path that Windows would not open as it stands (platform/windows_names.h:
// is_plain_host_path) names no file, so a device, a stream or a name Windows
// would shorten is never opened or created.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cache_paths.h"
#include "platform/stream.h"

namespace tarnwick {

/// A file opened for reading at any offset. `fd` is a descriptor (on
/// Windows one of the C runtime's, over the file's handle).
struct random_file {
  int fd = -1;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // last modification, seconds since 1970

  random_file() = default;
  random_file(const random_file&) = delete;
  random_file& operator=(const random_file&) = delete;
  random_file(random_file&& o) noexcept : fd(o.fd), size(o.size), modified(o.modified) {
    o.fd = -1;
  }
  random_file& operator=(random_file&& o) noexcept;
  ~random_file();
};

/// Opens a regular file for random reads; nullopt when it cannot.
std::optional<random_file> open_random(const std::string& host_path);

/// Reads up to n bytes at `offset`; the count read (0 at the end or on an
/// error).
std::size_t read_at(const random_file& f, std::uint64_t offset, char* buf, std::size_t n);

/// A cache folder held open. Every file of the cache is opened beneath its
/// descriptor, so that nothing a cache's files name (a planted symbolic
/// link, a folder swapped for one) leads a reader outside it. (On Windows
/// the descriptor holds a handle that keeps the folder from being renamed
/// or removed meanwhile, and its files are reached from the path the host
/// gives for that handle.)
struct cache_folder {
  int fd = -1;
  std::string path;  // the folder's host path as given, without a trailing '/'

  cache_folder() = default;
  cache_folder(const cache_folder&) = delete;
  cache_folder& operator=(const cache_folder&) = delete;
  ~cache_folder();
};

/// Opens the folder (a symbolic link as the folder itself is the user's
/// choice, and is followed); false when it is no readable directory.
bool open_cache_folder(const std::string& host_path, cache_folder& folder);

/// How open_cache_file resolves a path: `kernel` with openat2's
/// RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS where the kernel has them (else
/// as `components`), `components` one component at a time with O_NOFOLLOW.
/// Windows has one walk, by components, whichever is asked for.
enum class beneath_walk : std::uint8_t { kernel, components };

/// THE way a reader of a browser cache opens any file of it (an index, an
/// entry, a body): `path` is the folder's path, '/', and a relative path
/// ('/'-separated). Each component is resolved beneath the folder's
/// descriptor and no symbolic link is followed on any of them; only a
/// regular file is opened, and a FIFO or device is never opened for
/// reading. On Windows '\\' separates too, a link or junction (any reparse
/// point) is refused as `link`, and a component Windows would not open as
/// it stands (is_plain_host_path) is `missing`. nullopt with `why` set when
/// it is not opened.
std::optional<random_file> open_cache_file(const cache_folder& folder, const std::string& path,
                                           cache_file_refusal& why,
                                           beneath_walk walk = beneath_walk::kernel);

/// True when the directory at `host_path` is the cache folder or lies
/// below it, by the identity of each folder on its way up (so a link on
/// either path cannot hide it).
bool directory_within(const std::string& host_path, const cache_folder& folder);

/// Streaming reads of an opened file from `offset` on.
std::unique_ptr<byte_source> stream_from(random_file file, std::uint64_t offset);

/// Reads `length` bytes of a file held open from `offset` on, each read at
/// its place (so that the readers of several stretches may share one
/// file, on several threads); a file that ends before the stretch does is
/// an error. It says where its bytes lie, for a copy in the kernel.
class stretch_source final : public byte_source {
 public:
  stretch_source(std::shared_ptr<const random_file> file, std::uint64_t offset,
                 std::uint64_t length)
      : file_(std::move(file)), at_(offset), left_(length) {}
  std::ptrdiff_t read(char* buf, std::size_t n) override {
    if (left_ == 0) return 0;
    const std::size_t want = left_ < n ? static_cast<std::size_t>(left_) : n;
    const std::size_t got = read_at(*file_, at_, buf, want);
    if (got == 0) return -1;  // the file ends before the stretch does
    at_ += got;
    left_ -= got;
    return static_cast<std::ptrdiff_t>(got);
  }

  /// The file, and the place and length of the bytes not yet read.
  const random_file& file() const { return *file_; }
  std::uint64_t offset() const { return at_; }
  std::uint64_t length() const { return left_; }

 private:
  std::shared_ptr<const random_file> file_;
  std::uint64_t at_;
  std::uint64_t left_;
};

/// Opens a regular file for streaming reads; null when it cannot.
std::unique_ptr<byte_source> open_host_read(const std::string& host_path);

/// True when a regular file of that path exists.
bool host_regular_file(const std::string& host_path);

/// The canonical absolute path of an existing directory, nullopt when it is
/// not one.
std::optional<std::string> canonical_directory(const std::string& host_path);

/// Creates a directory (one level) unless it exists; false when it is not a
/// directory afterwards.
bool ensure_directory(const std::string& host_path);

/// A directory held open, into which files are created by plain name only
/// (on Windows the descriptor holds a handle that keeps it from being
/// renamed or removed meanwhile).
struct output_directory {
  int fd = -1;
  output_directory() = default;
  output_directory(const output_directory&) = delete;
  output_directory& operator=(const output_directory&) = delete;
  ~output_directory();
};

/// Opens a directory for creating files in it; false when it cannot.
bool open_output_directory(const std::string& host_path, output_directory& dir);

/// Creates or truncates `name` in the directory. The name must be a plain
/// name (no '/', not "." or ".."); a symbolic link in its place is not
/// followed, so nothing is ever written outside the directory. Null when it
/// cannot be created.
std::unique_ptr<byte_sink> create_in(const output_directory& dir, const std::string& name);

/// A file create_file_in made: its sink (null when it could not be
/// created), and the descriptor under the sink, which the sink owns and
/// closes. While nothing is written through the sink, bytes may be put in
/// the file through the descriptor (copy_in_kernel); -1 on Windows, where
/// there is no such copy.
struct created_file {
  std::unique_ptr<byte_sink> sink;
  int fd = -1;
};

/// Creates or truncates `name` in the directory as create_in does.
created_file create_file_in(const output_directory& dir, const std::string& name);

/// Gives `from` the name `to` (both plain names) in one step, replacing
/// what was there, without waiting for the disk (the file is one that a
/// later rename_in puts on the disk, or that only its own run reads);
/// false when it could not.
bool move_in(const output_directory& dir, const std::string& from, const std::string& to);

/// Opens the folder `name` of the directory (a plain name), making it first
/// when `create` and it is not there, to create files in it as in `dir`; a
/// symbolic link in its place is not followed. False when it is not a
/// folder of its own there or cannot be made.
bool open_output_subdirectory(const output_directory& dir, const std::string& name, bool create,
                              output_directory& sub);

/// Lets the directory go (on Windows a folder held open cannot be removed).
void close_output_directory(output_directory& dir);

/// Removes the folder `name` of the directory when it is empty.
void remove_directory_in(const output_directory& dir, const std::string& name);

/// Gives `from` of `from_dir` the name `to` in `to_dir` (plain names, two
/// folders of one file system) in one step, replacing what was there, as
/// move_in does; false when it could not.
bool move_between(const output_directory& from_dir, const std::string& from,
                  const output_directory& to_dir, const std::string& to);

/// Opens the regular file `name` of the directory for streaming reads (a
/// symbolic link in its place is not followed); null when it cannot.
std::unique_ptr<byte_source> read_in(const output_directory& dir, const std::string& name);

/// Removes `name` from the directory (a failed write's leftover).
void remove_in(const output_directory& dir, const std::string& name);

/// Puts `from` in place of `to` in one step (both plain names), after
/// making sure its bytes are on the disk; false when it could not.
bool rename_in(const output_directory& dir, const std::string& from, const std::string& to);

/// The name in `dir` that equals `name` ignoring ASCII case (the name as
/// written when it exists); nullopt when there is none.
std::optional<std::string> find_name_folded(const std::string& dir, const std::string& name);

/// Writes bytes straight to a descriptor, unbuffered and with nothing but
/// write(2) (on Windows the C runtime's _write), so a signal handler may
/// call it.
void write_to_fd(int fd, const char* bytes, std::size_t n);

/// The name by which a library that opens files by a UTF-8 name (libzip
/// on Windows) reaches the file at `host_path`: the path as it is on a
/// POSIX host, its UTF-8 form on Windows; nullopt when Windows would not
/// open the path as it stands.
std::optional<std::string> library_host_path(const std::string& host_path);

/// Fills `out` with `n` bytes from the host's random source (the kernel's
/// generator); false when it cannot.
bool random_bytes(char* out, std::size_t n);

/// True when the descriptor is a terminal (on Windows: 0, 1 and 2 stand
/// for the standard handles, and a console is a terminal).
bool is_terminal(int fd);

/// The program's arguments (without its name), paths in the form these
/// functions take: host_arguments (platform/host.h), and on Windows each
/// '\\' made '/', the separator the companion programs split and join
/// paths with.
std::vector<std::string> host_path_arguments(int argc, char** argv);

}  // namespace tarnwick

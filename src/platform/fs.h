// The DOS file system as the program sees it.
//
// Every path handed in is a DOS path string as the program builds it
// (backslashes, perhaps a drive letter, any letter case). An implementation
// maps it onto its own storage with the DOS rules: names are not
// case-sensitive, and the device names (CON, NUL, ...) always exist.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/kernel_copy.h"
#include "platform/stream.h"

namespace tarnwick {

/// A file opened for reading, with its size when it was opened.
struct opened_file {
  std::unique_ptr<byte_source> source;  // null: not opened
  std::uint64_t size = 0;
};

/// A plain file name that a prefix is completed with to find its directory:
/// only whether that name's directory exists is asked, never the file.
inline constexpr std::string_view directory_probe_name = "a";

/// The optimisations a file system has, each of which can be turned off
/// when it is made; none changes what it does, only how.
struct fs_switches {
  bool directory_cache = true;  // host directories listed once and kept
  bool rename_swap = true;      // a file replaced by an exchange, not a rename
  bool kernel_copy = true;      // copy_in_host copies inside the kernel
  bool dir_handles = true;      // a file asked for by name from its open directory
  bool lazy_listings = true;    // a directory listed only once a name is not there as written
};

/// A file to be made later, perhaps on another thread, under a name the
/// file system counts as taken from the moment it was reserved.
struct reserved_file {
  virtual ~reserved_file() = default;

  /// Creates the file, or truncates the one there, for writing, as
  /// open_write does. Any thread; null when it cannot.
  virtual std::unique_ptr<byte_sink> open() = 0;

  /// Deletes the file open made (a copy that broke off). Any thread; false
  /// when it could not.
  virtual bool remove() = 0;

  /// On the thread that reserved it, once the file's fate is known: `there`
  /// says whether a file now stands under the name.
  virtual void settle(bool there) = 0;
};

struct file_system {
  virtual ~file_system() = default;

  /// Opens a file for reading ("rb"); null when it cannot be opened.
  virtual std::unique_ptr<byte_source> open_read(const std::string& dos_path) = 0;

  /// Opens a file for reading like open_read. When it cannot, `reason` is
  /// left empty if no file of that path exists, and otherwise says why the
  /// one there cannot be opened ("Permission denied", "it is a directory").
  /// An implementation that cannot tell leaves it empty.
  virtual std::unique_ptr<byte_source> try_open_read(const std::string& dos_path,
                                                     std::string& reason) {
    reason.clear();
    return open_read(dos_path);
  }

  /// Opens a file for writing ("wb"/"wb+"): truncates the file of that name
  /// in any letter case, or creates it as written. Null when it cannot.
  virtual std::unique_ptr<byte_sink> open_write(const std::string& dos_path) = 0;

  /// Deletes a file; false when there was none or it could not be deleted.
  virtual bool remove(const std::string& dos_path) = 0;

  /// Renames a file, replacing the target in one step when it exists.
  virtual bool rename(const std::string& from, const std::string& to) = 0;

  /// The DOS test for a taken name: a file of that path can be opened for
  /// reading. Device names count as taken.
  virtual bool can_open(const std::string& dos_path) = 0;

  /// True when the file of that path could be replaced by this process: it
  /// does not exist yet (its directory decides when the new file is made),
  /// or it is a regular file that may be opened for writing. A read-only
  /// file, a directory or a device in its place cannot be replaced.
  virtual bool can_replace(const std::string& dos_path) {
    (void)dos_path;
    return true;
  }

  /// True when the files the two paths name, whether they exist or not,
  /// lie in one and the same directory. An implementation that cannot
  /// tell says true: callers treat it as "may be".
  virtual bool same_directory(const std::string& a, const std::string& b) {
    (void)a;
    (void)b;
    return true;
  }

  /// Opens a regular file for reading, but never through a symbolic link
  /// as its last component, nor a device name: for a reader that must not
  /// be led out of a directory by what lies in it. An implementation
  /// without that guarantee opens nothing.
  virtual opened_file open_read_unlinked(const std::string& dos_path) {
    (void)dos_path;
    return {};
  }

  /// True when both paths name one and the same existing file.
  virtual bool same_file(const std::string& a, const std::string& b) {
    (void)a;
    (void)b;
    return false;
  }

  /// Whether a new file may not be created under this name: anything at
  /// all stands there (a file, readable or not, a directory, a device, a
  /// link, dangling or not), or the host could not say that nothing does.
  virtual bool name_taken(const std::string& dos_path) { return can_open(dos_path); }

  /// Creates the file anew for writing: whatever stood under the name (a
  /// stale temporary file, a link) is removed first, and the new file is
  /// made only where none is, so nothing is ever written through a link.
  /// Null when it cannot.
  virtual std::unique_ptr<byte_sink> create_new(const std::string& dos_path) {
    (void)remove(dos_path);
    return open_write(dos_path);
  }

  /// True when the files named `dos_prefix` followed by a plain name lie in
  /// a directory that exists: the test of a configured directory, a prefix
  /// that ends in its separator (or is empty, for the current directory).
  /// An implementation that cannot tell says true.
  virtual bool prefix_directory_exists(const std::string& dos_prefix) {
    (void)dos_prefix;
    return true;
  }

  /// Reserves the name for a file made later (reserved_file::open), where
  /// open_write would make or truncate a regular file. Null where it would
  /// not (a device, a directory, no such directory) or where this file
  /// system cannot: the caller then opens it with open_write.
  virtual std::unique_ptr<reserved_file> reserve_write(const std::string& dos_path) {
    (void)dos_path;
    return nullptr;
  }

  /// Copies the rest of `from` (opened by this file system's open_read,
  /// nothing read from it yet) to `to` (opened by its open_write or
  /// create_new, nothing written yet) inside the host, without the bytes
  /// passing through the program. `refused`, with nothing done, where the
  /// host or the two files cannot: the caller then copies the bytes itself.
  virtual kernel_copy_result copy_in_host(byte_source& from, byte_sink& to) {
    (void)from;
    (void)to;
    return {};
  }

  /// A file system of its own over the same host, current directory and
  /// switches, for another thread: it shares no state with this one, so each
  /// may be used on its own thread. Null where there is none.
  virtual std::unique_ptr<file_system> make_sibling() const { return nullptr; }

  /// can_open for a regular file reached through no symbolic link as its
  /// last component: true only then. False for a device name, a link, and
  /// wherever the implementation cannot tell.
  virtual bool can_open_unlinked(const std::string& dos_path) {
    (void)dos_path;
    return false;
  }

  /// Copies `size` bytes of `from` (opened by this file system's
  /// open_read), from its byte `offset` on, to `to` (opened by its
  /// open_write or create_new) after what was written to it so far, inside
  /// the host. How far `from` has been read does not matter, and does not
  /// change. `refused`, with nothing done, where the host or the two files
  /// cannot: the caller then writes the bytes itself. Safe on any thread.
  virtual kernel_copy_result copy_range_in_host(byte_source& from, std::uint64_t offset,
                                                byte_sink& to, std::uint64_t size) {
    (void)from;
    (void)offset;
    (void)to;
    (void)size;
    return {};
  }

  /// About how many more files this process may have open at once.
  virtual std::size_t open_files_left() { return static_cast<std::size_t>(-1); }
};

/// Opens a DOS path for reading; the result is closed when it cannot be opened.
in_file open_in(file_system& fs, const std::string& dos_path);

/// Opens a DOS path for writing; the result is closed when it cannot be opened.
out_file open_out(file_system& fs, const std::string& dos_path);

/// Creates a DOS path anew (file_system::create_new); closed when it cannot.
out_file create_out(file_system& fs, const std::string& dos_path);

}  // namespace tarnwick

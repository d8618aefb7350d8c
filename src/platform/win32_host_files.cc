// The Windows side of host_files.h: a browser's cache and the import's
// destination through the Win32 file system with wide names. The names are
// bytes, turned into UTF-16 by code page 1252 as tarnwick.exe's are, and a
// path Windows would read as more than files and folders is refused before
// the host is asked anything (win32_host_path.h). A cache's files are
// opened one component at a time below the folder's handle, each as itself,
// so no link or junction on the way is ever followed.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "platform/code_page.h"
#include "platform/host.h"
#include "platform/host_dirs.h"
#include "platform/host_files.h"
#include "platform/win32_host_path.h"
#include "platform/windows_names.h"

namespace tarnwick {

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// A descriptor of the C runtime over a handle, which it then owns; -1 (and
// the handle closed) when there is none to be had.
int descriptor_of(HANDLE h, int flags) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
  if (fd < 0) ::CloseHandle(h);
  return fd;
}

// A regular file on a disk: not a directory, a device or a pipe, and not
// reached through a link or junction of the cache's own making.
bool is_disk_file(HANDLE h) {
  if (::GetFileType(h) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return false;
  return (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

HANDLE open_existing_file(const std::string& host_path) {
  std::optional<std::wstring> wide = wide_host_path(host_path);
  if (!wide) return INVALID_HANDLE_VALUE;
  HANDLE h = ::CreateFileW(wide->c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  if (!is_disk_file(h)) {
    ::CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

bool write_all(HANDLE h, const char* data, std::size_t n) {
  while (n > 0) {
    const DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    DWORD put = 0;
    if (!::WriteFile(h, data, chunk, &put, nullptr) || put == 0) return false;
    data += put;
    n -= put;
  }
  return true;
}

struct file_source final : byte_source {
  explicit file_source(HANDLE handle) : h(handle) {}
  ~file_source() override { ::CloseHandle(h); }
  file_source(const file_source&) = delete;
  file_source& operator=(const file_source&) = delete;
  std::ptrdiff_t read(char* buf, std::size_t n) override {
    const DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    DWORD got = 0;
    if (!::ReadFile(h, buf, chunk, &got, nullptr)) return -1;
    return static_cast<std::ptrdiff_t>(got);
  }
  HANDLE h;
};

struct file_sink final : byte_sink {
  explicit file_sink(HANDLE handle) : h(handle) {}
  ~file_sink() override { (void)close(); }
  file_sink(const file_sink&) = delete;
  file_sink& operator=(const file_sink&) = delete;
  bool write(const char* data, std::size_t n) override {
    if (h == INVALID_HANDLE_VALUE || !write_all(h, data, n)) {
      failed = true;
      return false;
    }
    return true;
  }
  bool close() override {
    if (h != INVALID_HANDLE_VALUE) {
      if (!::CloseHandle(h)) failed = true;
      h = INVALID_HANDLE_VALUE;
    }
    return !failed;
  }
  HANDLE h;
  bool failed = false;
};

// A name a file may be created under in a directory, as the POSIX side
// takes it, and one Windows would not read as a device, a stream or
// another name.
bool is_plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos &&
         is_plain_host_path(name) && !(name.size() >= 2 && name[1] == ':');
}

// The path of the directory a handle holds, as this unit gives paths.
std::optional<std::wstring> wide_path_of(HANDLE h) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (got == 0) return std::nullopt;
    if (got < buf.size()) {
      buf.resize(got);
      return buf;
    }
    buf.assign(got + 1, L'\0');
  }
}

constexpr DWORD share_all_but_delete = FILE_SHARE_READ | FILE_SHARE_WRITE;

/// The most folder levels directory_within climbs.
constexpr int max_climb = 4096;

// Seconds since 1970 of a file time (100 ns ticks since 1601).
std::int64_t unix_seconds(const FILETIME& t) {
  constexpr std::uint64_t ticks_per_second = 10000000;
  constexpr std::int64_t seconds_1601_to_1970 = 11644473600;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / ticks_per_second) - seconds_1601_to_1970;
}

// A random_file over an opened regular file, which it then owns.
std::optional<random_file> random_file_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) {
    ::CloseHandle(h);
    return std::nullopt;
  }
  random_file f;
  f.fd = descriptor_of(h, _O_RDONLY | _O_BINARY);
  if (f.fd < 0) return std::nullopt;
  f.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  f.modified = unix_seconds(info.ftLastWriteTime);
  return f;
}

// The wide path of `name` in the directory a descriptor holds.
std::optional<std::wstring> path_in(int dir_fd, const std::string& name) {
  std::optional<std::wstring> base = wide_path_of(handle_of(dir_fd));
  if (!base) return std::nullopt;
  const std::u16string wide_name = widen_1252(name);
  return *base + L'\\' + std::wstring(wide_name.begin(), wide_name.end());
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

cache_file_refusal refusal_of_error(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return cache_file_refusal::missing;
    case ERROR_CANT_RESOLVE_FILENAME:
      return cache_file_refusal::link;
    default:
      return cache_file_refusal::unreadable;
  }
}

// What an opened name is, by its handle (so nothing can change it between
// the look and the read): `none` for a regular file on a disk.
cache_file_refusal refusal_of_handle(HANDLE h) {
  switch (::GetFileType(h)) {
    case FILE_TYPE_DISK:
      break;
    case FILE_TYPE_CHAR:
      return cache_file_refusal::char_device;
    case FILE_TYPE_PIPE:
      return cache_file_refusal::fifo;
    default:
      return cache_file_refusal::unreadable;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return cache_file_refusal::unreadable;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return cache_file_refusal::link;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return cache_file_refusal::directory;
  return cache_file_refusal::none;
}

// Reads from a descriptor's file at an offset of its own, and closes the
// descriptor at the end.
struct descriptor_source final : byte_source {
  descriptor_source(int descriptor, std::uint64_t from) : fd(descriptor), at(from) {}
  ~descriptor_source() override { ::_close(fd); }
  descriptor_source(const descriptor_source&) = delete;
  descriptor_source& operator=(const descriptor_source&) = delete;
  std::ptrdiff_t read(char* buf, std::size_t n) override {
    if (at > static_cast<std::uint64_t>(INT64_MAX)) return 0;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    DWORD got = 0;
    if (!::ReadFile(handle_of(fd), buf, chunk, &got, &where))
      return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    at += got;
    return static_cast<std::ptrdiff_t>(got);
  }
  int fd;
  std::uint64_t at;
};

/// A descriptor of the directory at `wide`, opened with `access` and
/// `share` (a link or junction to it followed), or -1 when it is none.
int open_directory(const std::wstring& wide, DWORD access, DWORD share) {
  HANDLE h = ::CreateFileW(wide.c_str(), access, share, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::CloseHandle(h);
    return -1;
  }
  return descriptor_of(h, _O_RDONLY);
}

}  // namespace

random_file& random_file::operator=(random_file&& o) noexcept {
  if (this != &o) {
    if (fd >= 0) ::_close(fd);
    fd = o.fd;
    size = o.size;
    modified = o.modified;
    o.fd = -1;
  }
  return *this;
}

random_file::~random_file() {
  if (fd >= 0) ::_close(fd);
}

std::optional<random_file> open_random(const std::string& host_path) {
  HANDLE h = open_existing_file(host_path);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  return random_file_of(h);
}

std::size_t read_at(const random_file& f, std::uint64_t offset, char* buf, std::size_t n) {
  HANDLE h = handle_of(f.fd);
  if (h == INVALID_HANDLE_VALUE) return 0;
  std::size_t done = 0;
  while (done < n) {
    const std::uint64_t at = offset + done;
    if (at < offset || at > static_cast<std::uint64_t>(INT64_MAX)) break;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const std::size_t left = n - done;
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!::ReadFile(h, buf + done, chunk, &got, &where) || got == 0) break;
    done += got;
  }
  return done;
}

cache_folder::~cache_folder() {
  if (fd >= 0) ::_close(fd);
}

bool open_cache_folder(const std::string& host_path, cache_folder& folder) {
  std::optional<std::wstring> wide = wide_host_path(host_path);
  if (!wide) return false;
  // The folder itself is the user's choice, so a link or junction to it is
  // followed. It is held for listing without FILE_SHARE_DELETE: nobody
  // renames it, or puts another in its place, while its files are opened
  // by its path.
  const int fd = open_directory(*wide, FILE_LIST_DIRECTORY, share_all_but_delete);
  if (fd < 0) return false;
  if (folder.fd >= 0) ::_close(folder.fd);
  folder.fd = fd;
  folder.path = host_path;
  while (folder.path.size() > 1 && (folder.path.back() == '/' || folder.path.back() == '\\') &&
         folder.path[folder.path.size() - 2] != ':')
    folder.path.pop_back();
  return true;
}

std::optional<random_file> open_cache_file(const cache_folder& folder, const std::string& path,
                                           cache_file_refusal& why, beneath_walk) {
  why = cache_file_refusal::outside;
  if (folder.fd < 0) return std::nullopt;
  std::vector<std::string> parts;
  if (!components_below(folder.path, path, "/\\", parts)) return std::nullopt;
  // A name Windows would not open as it stands (a device, a stream, a
  // name it would shorten) names no file of the cache.
  for (const std::string& p : parts) {
    if (!is_plain_name(p)) {
      why = cache_file_refusal::missing;
      return std::nullopt;
    }
  }
  std::optional<std::wstring> base = wide_path_of(handle_of(folder.fd));
  if (!base) {
    why = cache_file_refusal::unreadable;
    return std::nullopt;
  }
  // One component at a time, each opened as itself (a link or junction is
  // never followed) and checked by its handle. Each folder on the way is
  // held without FILE_SHARE_DELETE until the file is open, so none is
  // renamed or replaced between its check and the next component's open.
  std::wstring at = *base;
  std::vector<HANDLE> held;
  auto release = [&held] {
    for (HANDLE h : held) ::CloseHandle(h);
  };
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::u16string wide_name = widen_1252(parts[i]);
    at += L'\\';
    at.append(wide_name.begin(), wide_name.end());
    const bool last = i + 1 == parts.size();
    HANDLE h = ::CreateFileW(at.c_str(), last ? GENERIC_READ : FILE_LIST_DIRECTORY,
                             last ? share_all : share_all_but_delete, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      why = refusal_of_error(::GetLastError());
      release();
      return std::nullopt;
    }
    why = refusal_of_handle(h);
    if (!last) {
      held.push_back(h);
      if (why == cache_file_refusal::directory) continue;
      // A file where a folder should be leaves the path naming nothing.
      if (why == cache_file_refusal::none) why = cache_file_refusal::missing;
      release();
      return std::nullopt;
    }
    std::optional<random_file> f;
    if (why == cache_file_refusal::none) {
      f = random_file_of(h);
      if (!f) why = cache_file_refusal::unreadable;
    } else {
      ::CloseHandle(h);
    }
    release();
    return f;
  }
  release();
  return std::nullopt;
}

bool directory_within(const std::string& host_path, const cache_folder& folder) {
  BY_HANDLE_FILE_INFORMATION top{};
  if (folder.fd < 0 || !::GetFileInformationByHandle(handle_of(folder.fd), &top)) return false;
  std::optional<std::wstring> wide = wide_host_path(host_path);
  if (!wide) return false;
  HANDLE h = ::CreateFileW(wide->c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION first{};
  const bool directory = ::GetFileInformationByHandle(h, &first) &&
                         (first.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  std::optional<std::wstring> resolved = directory ? wide_path_of(h) : std::nullopt;
  ::CloseHandle(h);
  if (!resolved) return false;
  // The resolved path holds no link or junction any more, so the folders
  // on its way up are its leading components; each is told by identity.
  std::wstring at = *resolved;
  for (int level = 0; level < max_climb; ++level) {
    HANDLE d = ::CreateFileW(at.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (d == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(d, &info) != 0;
    ::CloseHandle(d);
    if (!known) return false;
    if (same_file(info, top)) return true;
    const std::size_t cut = at.find_last_of(L'\\');
    if (cut == std::wstring::npos || cut + 1 >= at.size()) return false;  // a root
    std::wstring up = at.substr(0, cut);
    if (!up.empty() && up.back() == L':') up += L'\\';  // a drive's root
    at = std::move(up);
  }
  return false;
}

std::unique_ptr<byte_source> stream_from(random_file file, std::uint64_t offset) {
  if (file.fd < 0 || offset > static_cast<std::uint64_t>(INT64_MAX)) return nullptr;
  const int fd = file.fd;
  file.fd = -1;
  return std::make_unique<descriptor_source>(fd, offset);
}

std::unique_ptr<byte_source> open_host_read(const std::string& host_path) {
  HANDLE h = open_existing_file(host_path);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<file_source>(h);
}

bool host_regular_file(const std::string& host_path) {
  std::optional<std::wstring> wide = wide_host_path(host_path);
  if (!wide) return false;
  const DWORD attributes = ::GetFileAttributesW(wide->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

std::optional<std::string> canonical_directory(const std::string& host_path) {
  std::optional<std::wstring> wide = wide_host_path(host_path);
  if (!wide) return std::nullopt;
  // FILE_FLAG_BACKUP_SEMANTICS opens a directory.
  HANDLE h = ::CreateFileW(wide->c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool directory = ::GetFileInformationByHandle(h, &info) &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  std::optional<std::wstring> path = directory ? wide_path_of(h) : std::nullopt;
  ::CloseHandle(h);
  if (!path) return std::nullopt;
  return host_path_from_wide(*path);
}

bool ensure_directory(const std::string& host_path) {
  std::optional<std::wstring> wide = wide_host_path(host_path);
  if (!wide) return false;
  if (!::CreateDirectoryW(wide->c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return false;
  const DWORD attributes = ::GetFileAttributesW(wide->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

output_directory::~output_directory() {
  if (fd >= 0) ::_close(fd);
}

bool open_output_directory(const std::string& host_path, output_directory& dir) {
  std::optional<std::wstring> wide = wide_host_path(host_path);
  if (!wide) return false;
  // Held without FILE_SHARE_DELETE: nobody renames the directory, or puts
  // another in its place, while files are created in it by its path.
  const int fd = open_directory(*wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (fd < 0) return false;
  if (dir.fd >= 0) ::_close(dir.fd);
  dir.fd = fd;
  return true;
}

std::unique_ptr<byte_sink> create_in(const output_directory& dir, const std::string& name) {
  if (dir.fd < 0 || !is_plain_name(name)) return nullptr;
  std::optional<std::wstring> at = path_in(dir.fd, name);
  if (!at) return nullptr;
  const std::wstring& path = *at;
  // A link or junction planted under the name is never written through:
  // the name is refused, as O_NOFOLLOW refuses it on POSIX.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
    return nullptr;
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  if (!is_disk_file(h)) {
    ::CloseHandle(h);
    return nullptr;
  }
  return std::make_unique<file_sink>(h);
}

created_file create_file_in(const output_directory& dir, const std::string& name) {
  created_file made;
  made.sink = create_in(dir, name);
  return made;
}

bool move_in(const output_directory& dir, const std::string& from, const std::string& to) {
  if (dir.fd < 0 || !is_plain_name(from) || !is_plain_name(to)) return false;
  std::optional<std::wstring> source = path_in(dir.fd, from);
  std::optional<std::wstring> target = path_in(dir.fd, to);
  if (!source || !target) return false;
  return ::MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool open_output_subdirectory(const output_directory& dir, const std::string& name, bool create,
                              output_directory& sub) {
  if (dir.fd < 0 || !is_plain_name(name)) return false;
  std::optional<std::wstring> path = path_in(dir.fd, name);
  if (!path) return false;
  if (create && !::CreateDirectoryW(path->c_str(), nullptr) &&
      ::GetLastError() != ERROR_ALREADY_EXISTS)
    return false;
  // A link or junction in its place is refused, as O_NOFOLLOW refuses one
  // on POSIX.
  const DWORD attributes = ::GetFileAttributesW(path->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return false;
  const int fd = open_directory(*path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (fd < 0) return false;
  if (sub.fd >= 0) ::_close(sub.fd);
  sub.fd = fd;
  return true;
}

void close_output_directory(output_directory& dir) {
  if (dir.fd >= 0) ::_close(dir.fd);
  dir.fd = -1;
}

void remove_directory_in(const output_directory& dir, const std::string& name) {
  if (dir.fd < 0 || !is_plain_name(name)) return;
  if (std::optional<std::wstring> path = path_in(dir.fd, name))
    (void)::RemoveDirectoryW(path->c_str());
}

bool move_between(const output_directory& from_dir, const std::string& from,
                  const output_directory& to_dir, const std::string& to) {
  if (from_dir.fd < 0 || to_dir.fd < 0 || !is_plain_name(from) || !is_plain_name(to)) return false;
  std::optional<std::wstring> source = path_in(from_dir.fd, from);
  std::optional<std::wstring> target = path_in(to_dir.fd, to);
  if (!source || !target) return false;
  return ::MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void remove_in(const output_directory& dir, const std::string& name) {
  if (dir.fd < 0 || !is_plain_name(name)) return;
  if (std::optional<std::wstring> path = path_in(dir.fd, name)) (void)::DeleteFileW(path->c_str());
}

std::unique_ptr<byte_source> read_in(const output_directory& dir, const std::string& name) {
  if (dir.fd < 0 || !is_plain_name(name)) return nullptr;
  std::optional<std::wstring> path = path_in(dir.fd, name);
  if (!path) return nullptr;
  HANDLE h = ::CreateFileW(path->c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  if (!is_disk_file(h)) {
    ::CloseHandle(h);
    return nullptr;
  }
  return std::make_unique<file_source>(h);
}

bool rename_in(const output_directory& dir, const std::string& from, const std::string& to) {
  if (dir.fd < 0 || !is_plain_name(from) || !is_plain_name(to)) return false;
  std::optional<std::wstring> source = path_in(dir.fd, from);
  std::optional<std::wstring> target = path_in(dir.fd, to);
  if (!source || !target) return false;
  HANDLE h =
      ::CreateFileW(source->c_str(), GENERIC_READ | GENERIC_WRITE, share_all, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool synced = is_disk_file(h) && ::FlushFileBuffers(h) != 0;
  ::CloseHandle(h);
  // The rename replaces the name `to` itself, never what a link there
  // would lead to, and is on the disk when it returns.
  return synced && ::MoveFileExW(source->c_str(), target->c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

std::optional<std::string> find_name_folded(const std::string& dir, const std::string& name) {
  // Windows matches names in any letter case itself, so the name as the
  // folder holds it comes from the listing: the exact one first, as on
  // POSIX, else the first that equals it ignoring case.
  std::optional<std::vector<dir_item>> items = list_directory(dir);
  if (!items) return std::nullopt;
  std::optional<std::string> best;
  for (const dir_item& i : *items) {
    if (i.name == name && i.kind == dir_item_kind::file) return name;
    if (!best && equal_ignoring_case(i.name, name)) best = i.name;
  }
  return best;
}

std::optional<std::string> library_host_path(const std::string& host_path) {
  std::optional<std::wstring> wide = wide_host_path(host_path);
  if (!wide) return std::nullopt;
  if (wide->empty()) return std::string();
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide->data(), static_cast<int>(wide->size()),
                                      nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide->data(), static_cast<int>(wide->size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

bool random_bytes(char* out, std::size_t n) {
  // The system's preferred generator; CNG counts in ULONG.
  constexpr std::size_t part = 1u << 30;
  while (n > 0) {
    const std::size_t step = n < part ? n : part;
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out),
                                          static_cast<ULONG>(step),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return false;
    out += step;
    n -= step;
  }
  return true;
}

void write_to_fd(int fd, const char* bytes, std::size_t n) {
  while (n > 0) {
    const unsigned chunk = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
    const int put = ::_write(fd, bytes, chunk);
    if (put <= 0) return;
    bytes += put;
    n -= static_cast<std::size_t>(put);
  }
}

bool is_terminal(int fd) {
  const DWORD which = fd == 0 ? STD_INPUT_HANDLE : fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
  if (fd < 0 || fd > 2) return false;
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

std::vector<std::string> host_path_arguments(int argc, char** argv) {
  std::vector<std::string> args = host_arguments(argc, argv);
  for (std::string& a : args) {
    for (char& c : a) {
      if (c == '\\') c = '/';
    }
  }
  return args;
}

}  // namespace tarnwick

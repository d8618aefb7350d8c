#include "platform/win32_fs.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/code_page.h"
#include "platform/dos_path.h"
#include "platform/windows_names.h"

namespace tarnwick {

namespace {

// ---------------------------------------------------------------------------
// Names in UTF-16.

std::wstring to_host(std::string_view bytes) {
  std::u16string w = widen_1252(bytes);
  return std::wstring(w.begin(), w.end());
}

// The host's own letter case folding, so that a name is looked up as the
// host would match it.
std::wstring host_fold(std::wstring s) {
  if (!s.empty()) ::CharUpperBuffW(s.data(), static_cast<DWORD>(s.size()));
  return s;
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// ---------------------------------------------------------------------------
// What this file system has open, so that a file is never replaced under
// one of its own handles. Shared with the streams, which may outlive it.

// The page pass opens files on the run's thread and closes them on any
// other, hence the lock.
struct open_files {
  std::mutex lock;
  std::unordered_map<std::wstring, std::size_t> count;  // by folded full path
  void add(const std::wstring& key) {
    std::lock_guard<std::mutex> held(lock);
    ++count[key];
  }
  void drop(const std::wstring& key) {
    std::lock_guard<std::mutex> held(lock);
    auto it = count.find(key);
    if (it != count.end() && --it->second == 0) count.erase(it);
  }
  bool holds(const std::wstring& key) {
    std::lock_guard<std::mutex> held(lock);
    return count.contains(key);
  }
};

// A handle of a file this layer opened, counted while it is open.
struct held_handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  std::shared_ptr<open_files> registry;
  std::wstring key;
  held_handle(HANDLE handle, std::shared_ptr<open_files> r, std::wstring k)
      : h(handle), registry(std::move(r)), key(std::move(k)) {
    registry->add(key);
  }
  ~held_handle() { release(); }
  held_handle(const held_handle&) = delete;
  held_handle& operator=(const held_handle&) = delete;
  bool release() {
    if (h == INVALID_HANDLE_VALUE) return true;
    const bool ok = ::CloseHandle(h) != 0;
    h = INVALID_HANDLE_VALUE;
    registry->drop(key);
    return ok;
  }
};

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

struct handle_source final : byte_source {
  explicit handle_source(held_handle* f) : file(f) {}
  std::ptrdiff_t read(char* buf, std::size_t n) override {
    const DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    DWORD got = 0;
    if (!::ReadFile(file->h, buf, chunk, &got, nullptr)) return -1;
    return static_cast<std::ptrdiff_t>(got);
  }
  std::unique_ptr<held_handle> file;
};

struct handle_sink final : byte_sink {
  explicit handle_sink(held_handle* f) : file(f) {}
  bool write(const char* data, std::size_t n) override {
    if (closed || !write_all(file->h, data, n)) {
      failed = true;
      return false;
    }
    return true;
  }
  bool close() override {
    if (closed) return !failed;
    closed = true;
    if (!file->release()) failed = true;
    return !failed;
  }
  std::unique_ptr<held_handle> file;
  bool failed = false;
  bool closed = false;
};

// Standard output or standard error: written to, never closed.
struct std_sink final : byte_sink {
  explicit std_sink(HANDLE handle) : h(handle) {}
  bool write(const char* data, std::size_t n) override {
    if (h == nullptr || h == INVALID_HANDLE_VALUE || !write_all(h, data, n)) {
      failed = true;
      return false;
    }
    return true;
  }
  bool close() override { return !failed; }
  HANDLE h;
  bool failed = false;
};

// ---------------------------------------------------------------------------
// Directory entries.

enum class entry_kind : std::uint8_t { file, directory, other };
enum class readability : std::uint8_t { unknown, yes, no };

struct entry_info {
  entry_kind kind = entry_kind::other;
  readability readable = readability::no;
};

entry_info info_of_attributes(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {entry_kind::directory, readability::no};
  if (attributes & FILE_ATTRIBUTE_DEVICE) return {};
  return {entry_kind::file, readability::unknown};
}

// The host's answer for one path, where no listing can be had.
std::optional<entry_info> probe(const std::wstring& path) {
  const DWORD a = ::GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return info_of_attributes(a);
}

// Asked of the attribute itself: a host that lets this process write all
// the same (wine run by root) must not make the file writable here.
bool is_read_only(const std::wstring& path) {
  const DWORD a = ::GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) != 0;
}

readability may_read(const std::wstring& path) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return readability::no;
  ::CloseHandle(h);
  return readability::yes;
}

// A file's identity: its volume's serial number and its index there.
struct file_identity {
  DWORD volume = 0, high = 0, low = 0;
  bool operator==(const file_identity&) const = default;
};

std::optional<file_identity> identity_of(const std::wstring& path) {
  // No access asked: only the file's information is read. Backup
  // semantics let a directory be opened too.
  HANDLE h = ::CreateFileW(path.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION fi{};
  const bool ok = ::GetFileInformationByHandle(h, &fi) != 0;
  ::CloseHandle(h);
  if (!ok) return std::nullopt;
  return file_identity{fi.dwVolumeSerialNumber, fi.nFileIndexHigh, fi.nFileIndexLow};
}

// One directory as listed once, then kept up to date with this file
// system's own changes: by folded name, the name as the host has it.
struct listing {
  enum class state : std::uint8_t { listed, missing, unreadable };
  state st = state::missing;
  struct name_entry {
    std::wstring name;
    entry_info info;
  };
  std::unordered_map<std::wstring, name_entry> names;
};

struct found_name {
  bool found = false;
  std::wstring name;  // as the host has it when found, else as written
  entry_info info;
};

std::wstring join(const std::wstring& dir, const std::wstring& name) {
  if (!dir.empty() && (dir.back() == L'\\' || dir.back() == L'/')) return dir + name;
  return dir + L'\\' + name;
}

// The absolute form of a path by the host's rules ("." and "..", the
// current directory of a drive, the dots and blanks Windows drops).
std::optional<std::wstring> full_path(const std::wstring& path) {
  DWORD need = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (need == 0) return std::nullopt;
  std::wstring out(need, L'\0');
  DWORD got = ::GetFullPathNameW(path.c_str(), need, out.data(), nullptr);
  if (got == 0 || got >= need) return std::nullopt;
  out.resize(got);
  return out;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The last component of a DOS path as the program wrote it.
std::string_view last_component(std::string_view path) {
  std::size_t at = path.find_last_of("\\/");
  std::string_view last = at == std::string_view::npos ? path : path.substr(at + 1);
  if (at == std::string_view::npos && last.size() >= 2 && last[1] == ':') last.remove_prefix(2);
  return last;
}

// Every component but a leading drive is free of the characters Windows
// reads as more than a name.
bool components_are_plain(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = path.size();
    if (has_special_name_char(path.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

class win32_fs final : public file_system {
 public:
  win32_fs(std::string current_dir, fs_switches switches)
      : switches_(switches), cwd_(to_host(current_dir)) {}

  std::unique_ptr<byte_source> open_read(const std::string& dos_path) override {
    target t = resolve(dos_path);
    if (t.device) return device_source();
    if (!t.usable || !t.entry.found || t.entry.info.kind != entry_kind::file) return nullptr;
    const std::wstring full = t.full();
    HANDLE h = ::CreateFileW(full.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    auto file = std::make_unique<held_handle>(h, open_, host_fold(full));
    if (::GetFileType(h) != FILE_TYPE_DISK) return nullptr;
    return std::make_unique<handle_source>(file.release());
  }

  opened_file open_read_unlinked(const std::string& dos_path) override {
    target t = resolve(dos_path);
    if (t.device || !t.usable || !t.entry.found || t.entry.info.kind != entry_kind::file) return {};
    const std::wstring full = t.full();
    // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction
    // itself, which is then refused, instead of what it points at; the
    // check is on the handle, so a link put there after the lookup is
    // refused too.
    HANDLE h = ::CreateFileW(
        full.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    auto file = std::make_unique<held_handle>(h, open_, host_fold(full));
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
      return {};
    const std::uint64_t size =
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return {std::make_unique<handle_source>(file.release()), size};
  }

  std::unique_ptr<byte_sink> open_write(const std::string& dos_path) override {
    target t = resolve(dos_path);
    if (t.device) return device_sink();
    if (!t.usable || (t.entry.found && t.entry.info.kind != entry_kind::file)) return nullptr;
    const std::wstring full = t.full();
    if (t.entry.found && is_read_only(full)) return nullptr;
    // Opened, then cut to nothing: CREATE_ALWAYS would refuse a hidden or
    // system file that may be written all the same. An existing file keeps
    // the name it has, in whatever letter case.
    HANDLE h = ::CreateFileW(full.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    // A full disk may refuse the file after its name was made: a file that
    // could not be opened leaves nothing under a name that was free, or the
    // name would stay taken by an empty file nothing lists.
    if (h == INVALID_HANDLE_VALUE) {
      if (!t.entry.found) (void)::DeleteFileW(full.c_str());
      return nullptr;
    }
    auto file = std::make_unique<held_handle>(h, open_, host_fold(full));
    if (!t.entry.found) note_added(t.dir, t.entry.name, {entry_kind::file, readability::unknown});
    if (::GetFileType(h) != FILE_TYPE_DISK || !::SetEndOfFile(h)) {
      (void)file->release();
      if (!t.entry.found && ::DeleteFileW(full.c_str())) note_dropped(t.dir, t.entry.name);
      return nullptr;
    }
    return std::make_unique<handle_sink>(file.release());
  }

  bool remove(const std::string& dos_path) override {
    target t = resolve(dos_path);
    if (t.device || !t.usable || !t.entry.found || t.entry.info.kind == entry_kind::directory)
      return false;
    if (!::DeleteFileW(t.full().c_str())) {
      note_as_on_host(t.dir, t.entry.name);
      return false;
    }
    note_dropped(t.dir, t.entry.name);
    return true;
  }

  bool rename(const std::string& from, const std::string& to) override {
    target a = resolve(from);
    target b = resolve(to);
    if (a.device || b.device || !a.usable || !b.usable || !a.entry.found) return false;
    const std::wstring from_full = a.full();
    const std::wstring to_full = b.full();
    // A file this program still has open is not moved or replaced: its
    // handle would go on reading or writing a file that is no longer the
    // one of that name.
    if (open_->holds(host_fold(from_full)) || open_->holds(host_fold(to_full))) return false;
    const entry_info moved = a.entry.info;
    bool ok = false;
    if (b.entry.found && moved.kind == entry_kind::file && b.entry.info.kind == entry_kind::file &&
        host_fold(from_full) != host_fold(to_full)) {
      ok = replace(from_full, to_full);
    } else {
      ok = ::MoveFileExW(from_full.c_str(), to_full.c_str(), 0) != 0;
    }
    if (!ok) {
      note_as_on_host(a.dir, a.entry.name);
      note_as_on_host(b.dir, b.entry.name);
      return false;
    }
    if (moved.kind == entry_kind::directory) {
      cache_.clear();  // the listings below it have moved along
      identities_.clear();
      return true;
    }
    note_dropped(a.dir, a.entry.name);
    note_added(b.dir, b.entry.name, moved);
    return true;
  }

  bool can_open(const std::string& dos_path) override {
    target t = resolve(dos_path);
    if (t.device) return true;
    if (!t.usable || !t.entry.found || t.entry.info.kind != entry_kind::file) return false;
    entry_info info = t.entry.info;
    if (info.readable == readability::unknown) {
      info.readable = may_read(t.full());
      note_added(t.dir, t.entry.name, info);
    }
    return info.readable == readability::yes;
  }

  bool prefix_directory_exists(const std::string& dos_prefix) override {
    return resolve(dos_prefix + std::string(directory_probe_name)).usable;
  }

  bool can_replace(const std::string& dos_path) override {
    target t = resolve(dos_path);
    if (t.device || !t.usable) return false;
    if (!t.entry.found) return true;
    if (t.entry.info.kind != entry_kind::file || is_read_only(t.full())) return false;
    // Opening for writing without truncating changes nothing; it asks the
    // host the real question (the read-only attribute, access rights).
    HANDLE h = ::CreateFileW(t.full().c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(h);
    return true;
  }

  bool same_directory(const std::string& a, const std::string& b) override {
    target ta = resolve(a);
    target tb = resolve(b);
    if (ta.device || tb.device || !ta.usable || !tb.usable) return false;
    if (host_fold(ta.dir) == host_fold(tb.dir)) return true;
    // Two spellings of one directory (a junction, a mapped drive).
    std::optional<file_identity> ia = directory_identity(ta.dir);
    std::optional<file_identity> ib = directory_identity(tb.dir);
    return !ia || !ib || *ia == *ib;
  }

  bool same_file(const std::string& a, const std::string& b) override {
    target ta = resolve(a);
    target tb = resolve(b);
    if (ta.device || tb.device || !ta.usable || !tb.usable) return false;
    if (!ta.entry.found || !tb.entry.found) return false;
    std::optional<file_identity> ia = identity_of(ta.full());
    std::optional<file_identity> ib = identity_of(tb.full());
    return ia && ib && *ia == *ib;
  }

 private:
  struct target {
    bool device = false;  // the last component is a device name
    bool usable = false;  // the directory exists and the last component can name a file
    std::wstring dir;     // absolute, as the host spells it
    found_name entry;     // the last component in that directory
    std::wstring full() const { return join(dir, entry.name); }
  };

  // The page takes the place of the old one in one step, so the name never
  // goes missing, not even when the program is killed: a rename onto it,
  // which is one operation on the host (under wine, rename(2)). That fails
  // while another program has the old page open; ReplaceFileW does not,
  // so it takes over then. It is not one step everywhere (wine moves the
  // old file aside first, and a kill at that moment leaves the name
  // empty), hence only the fallback.
  static bool replace(const std::wstring& from, const std::wstring& to) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    const DWORD err = ::GetLastError();
    if (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) return false;
    if (::ReplaceFileW(to.c_str(), from.c_str(), nullptr,
                       REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                       nullptr))
      return true;
    // The old file is gone but the new one could not be moved in: finish
    // the move, so the name does not stay empty.
    if (::GetLastError() == ERROR_UNABLE_TO_MOVE_REPLACEMENT &&
        ::GetFileAttributesW(to.c_str()) == INVALID_FILE_ATTRIBUTES)
      return ::MoveFileExW(from.c_str(), to.c_str(), 0) != 0;
    return false;
  }

  // A relative path from the given current directory; the host makes
  // every path absolute.
  std::optional<std::wstring> absolute(std::string_view dos_path) const {
    std::wstring wide = to_host(dos_path);
    const bool has_drive = dos_path.size() >= 2 && dos_path[1] == ':';
    const bool rooted = !dos_path.empty() && is_separator(dos_path[0]);
    const bool unc = rooted && dos_path.size() > 1 && is_separator(dos_path[1]);
    if (!cwd_.empty() && !has_drive && !unc) {
      if (!rooted)
        wide = join(cwd_, wide);
      else if (cwd_.size() >= 2 && cwd_[1] == L':')
        wide = cwd_.substr(0, 2) + wide;  // the root of the current drive
    }
    return full_path(wide);
  }

  target resolve(const std::string& dos_path) {
    target t;
    // The host would see the path end at a NUL byte and act on another
    // file; a namespace path reaches devices and volumes directly.
    if (dos_path.find('\0') != std::string::npos || is_namespace_path(dos_path)) return t;
    // Settled on the bytes, before any host call: the host itself would
    // take a device name for a file that exists, or open the device.
    std::string_view last = last_component(dos_path);
    if (is_device_name(last) || is_host_device_name(last)) {
      t.device = true;
      return t;
    }
    if (last.empty() || last == "." || last == ".." || !components_are_plain(dos_path)) return t;
    std::optional<std::wstring> full = absolute(dos_path);
    if (!full) return t;
    const std::size_t sep = full->find_last_of(L"\\/");
    if (sep == std::wstring::npos || sep + 1 == full->size()) return t;
    std::wstring name = full->substr(sep + 1);
    t.dir = full->substr(0, sep);
    // "C:\" keeps its backslash: "C:" alone is the drive's current directory.
    if (t.dir.size() == 2 && t.dir[1] == L':') t.dir += L'\\';
    listing& l = listing_for(t.dir);
    if (l.st == listing::state::missing) return t;
    t.entry = lookup(l, t.dir, name);
    t.usable = true;
    return t;
  }

  listing& listing_for(const std::wstring& dir) {
    const std::wstring key = host_fold(dir);
    if (!switches_.directory_cache) {
      // Without the directory cache the host is asked for every name (see
      // lookup).
      listing& asked = cache_[key];
      asked.st = probe(dir) ? listing::state::unreadable : listing::state::missing;
      return asked;
    }
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    listing& l = cache_[key];
    WIN32_FIND_DATAW data{};
    HANDLE find = ::FindFirstFileExW(join(dir, L"*").c_str(), FindExInfoBasic, &data,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_FILE_NOT_FOUND && probe(dir).has_value())
        l.st = listing::state::listed;  // a drive's empty root
      else if (err == ERROR_PATH_NOT_FOUND || err == ERROR_FILE_NOT_FOUND ||
               err == ERROR_DIRECTORY || err == ERROR_INVALID_NAME)
        l.st = listing::state::missing;
      else
        l.st = listing::state::unreadable;
      return l;
    }
    do {
      std::wstring_view n = data.cFileName;
      if (n == L"." || n == L"..") continue;
      add(l, std::wstring(n), info_of_attributes(data.dwFileAttributes));
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    l.st = listing::state::listed;
    return l;
  }

  // Two names of one folded form (possible on a host directory that is
  // case-sensitive, as wine's on Linux): the smaller one stands for both.
  static void add(listing& l, std::wstring name, entry_info info) {
    auto [it, fresh] = l.names.try_emplace(host_fold(name), listing::name_entry{name, info});
    if (!fresh && name < it->second.name) it->second = {std::move(name), info};
  }

  found_name lookup(listing& l, const std::wstring& dir, const std::wstring& name) {
    if (l.st == listing::state::unreadable) {
      // A directory that may be searched but not listed (or the reference
      // build): ask the host for the one name, and for its letter case.
      WIN32_FIND_DATAW data{};
      HANDLE find = ::FindFirstFileExW(join(dir, name).c_str(), FindExInfoBasic, &data,
                                       FindExSearchNameMatch, nullptr, 0);
      if (find != INVALID_HANDLE_VALUE) {
        ::FindClose(find);
        return {true, data.cFileName, info_of_attributes(data.dwFileAttributes)};
      }
      std::optional<entry_info> info = probe(join(dir, name));
      if (!info) return {false, name, {}};
      return {true, name, *info};
    }
    auto it = l.names.find(host_fold(name));
    if (it == l.names.end()) return {false, name, {}};
    return {true, it->second.name, it->second.info};
  }

  listing* cached(const std::wstring& dir) {
    auto it = cache_.find(host_fold(dir));
    if (it == cache_.end() || it->second.st != listing::state::listed) return nullptr;
    return &it->second;
  }

  void note_added(const std::wstring& dir, const std::wstring& name, entry_info info) {
    if (listing* l = cached(dir)) {
      auto it = l->names.find(host_fold(name));
      if (it != l->names.end())
        it->second.info = info;
      else
        add(*l, name, info);
    }
  }

  void note_dropped(const std::wstring& dir, const std::wstring& name) {
    if (listing* l = cached(dir)) l->names.erase(host_fold(name));
  }

  // Records a name as the host now has it, whatever this object did to it.
  void note_as_on_host(const std::wstring& dir, const std::wstring& name) {
    std::optional<entry_info> info = probe(join(dir, name));
    if (info)
      note_added(dir, name, *info);
    else
      note_dropped(dir, name);
  }

  // A directory's identity, asked once per directory: the intake asks
  // for every entry whether its cached file lies beside the pages.
  std::optional<file_identity> directory_identity(const std::wstring& dir) {
    const std::wstring key = host_fold(dir);
    if (auto it = identities_.find(key); it != identities_.end()) return it->second;
    std::optional<file_identity> id = identity_of(dir);
    identities_.emplace(key, id);
    return id;
  }

  fs_switches switches_;
  std::wstring cwd_;
  std::unordered_map<std::wstring, listing> cache_;
  std::unordered_map<std::wstring, std::optional<file_identity>> identities_;
  std::shared_ptr<open_files> open_ = std::make_shared<open_files>();
};

}  // namespace

std::unique_ptr<file_system> make_win32_fs(std::string current_dir, fs_switches switches) {
  return std::make_unique<win32_fs>(std::move(current_dir), switches);
}

std::unique_ptr<byte_sink> std_handle_sink(unsigned long which) {
  return std::make_unique<std_sink>(::GetStdHandle(static_cast<DWORD>(which)));
}

}  // namespace tarnwick

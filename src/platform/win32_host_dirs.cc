// The Windows side of host_dirs.h: a folder's names through FindFirstFileW.
// A name with a character outside code page 1252 has no byte form, so it is
// left out: no path of the program could reach it. A link or junction is
// `other`, never followed, as a symbolic link on POSIX.
#include <windows.h>

#include <algorithm>

#include "platform/code_page.h"
#include "platform/host_dirs.h"
#include "platform/win32_host_path.h"

namespace tarnwick {

namespace {

// The kind of a found name: a reparse point (a link or junction) or a
// device is neither file nor folder to the program.
dir_item_kind kind_of(const WIN32_FIND_DATAW& found) {
  const DWORD a = found.dwFileAttributes;
  if ((a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (a & FILE_ATTRIBUTE_DEVICE) != 0)
    return dir_item_kind::other;
  if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) return dir_item_kind::directory;
  return dir_item_kind::file;
}

// Calls `each` with every name of the folder (without "." and "..", and
// without names code page 1252 cannot hold) and what the host found of
// it, in the host's order. False when the folder cannot be read to its end.
template <class Each>
bool walk_folder(const std::string& host_path, Each&& each) {
  std::optional<std::wstring> wide = wide_host_path(host_path);
  if (!wide) return false;
  const DWORD attributes = ::GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return false;
  std::wstring pattern = *wide;
  if (pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                nullptr, FIND_FIRST_EX_LARGE_FETCH);
  // An empty folder has no names at all on some file systems.
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    std::optional<std::string> bytes = narrow_1252(std::u16string(name.begin(), name.end()));
    if (!bytes) continue;
    each(std::move(*bytes), found);
  } while (::FindNextFileW(h, &found));
  const bool complete = ::GetLastError() == ERROR_NO_MORE_FILES;
  ::FindClose(h);
  return complete;
}

}  // namespace

std::optional<std::vector<dir_item>> list_directory(const std::string& host_path) {
  std::vector<dir_item> items;
  const bool read = walk_folder(host_path, [&](std::string name, const WIN32_FIND_DATAW& found) {
    dir_item item;
    item.name = std::move(name);
    item.kind = kind_of(found);
    if (item.kind == dir_item_kind::file)
      item.size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    items.push_back(std::move(item));
  });
  if (!read) return std::nullopt;
  std::sort(items.begin(), items.end(),
            [](const dir_item& a, const dir_item& b) { return a.name < b.name; });
  return items;
}

bool read_directory_names(const std::string& host_path, const dir_name_fn& each) {
  return walk_folder(host_path, [&](const std::string& name, const WIN32_FIND_DATAW& found) {
    each(name, kind_of(found));
  });
}

}  // namespace tarnwick

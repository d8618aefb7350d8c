/*
 * Writes cache files to disk, runs a reader over them and checks the DEST it fills. run_cache_road
 * hands the reader a sink that writes its responses through one dest_writer and shares one summary
 * with it; once DEST is closed, that summary is held against what lies on disk. run_browser_road
 * is its one-file case, while measured_entry_file works in memory, apart from the folders.
 */
#include "browser_road.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "import/dest_writer.h"
#include "support.h"

namespace tarnwick::fuzz {

namespace {

/// A folder of this process, made once and emptied for every input.
const std::filesystem::path& work_root() {
  static const std::filesystem::path root = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/twk-fuzz-XXXXXX";
    // mkdtemp replaces the X's in place, so tmpl holds the real folder name afterwards.
    if (!::mkdtemp(tmpl.data())) fail("cannot make a work folder");
    return std::filesystem::path(tmpl);
  }();
  return root;
}

}  // namespace

import_summary run_cache_road(const std::map<std::string, std::string>& files,
                              const std::string& cache_subdir, const cache_reader& read,
                              bool may_refuse) {
  const std::filesystem::path root = work_root();
  std::error_code ec;
  // A body left from the previous input would upset the file count at the end.
  std::filesystem::remove_all(root / "cache", ec);
  std::filesystem::remove_all(root / "dest", ec);
  // Made even when `files` is empty, so that there is a folder to open. Paths in `files` start at
  // "cache", not at cache_subdir, and must name the subfolder themselves.
  std::filesystem::create_directories(root / "cache" / cache_subdir);
  for (const auto& [path, bytes] : files) {
    const std::filesystem::path file = root / "cache" / path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string cache_dir = (root / "cache" / cache_subdir).string();
  cache_folder cache;
  if (!open_cache_folder(cache_dir, cache)) fail("cannot open the cache folder");
  dest_writer w;
  w.cache = &cache;
  if (status opened = open_dest((root / "dest").string(), w); !opened)
    fail("cannot open DEST", opened.message());
  import_summary s;
  response_sink sink;
  sink.cache = &cache;
  sink.warn = [](const std::string& m) {
    if (m.empty()) fail("a warning without words");
  };
  sink.take = [&](const cached_response& r) {
    return write_response(w, r, s, sink.warn) != write_outcome::failed;
  };
  const status read_ok = read(cache_dir, s, sink);
  // A permitted refusal does not end the run: DEST is still closed and checked as after a success.
  if (!read_ok && !may_refuse) fail("the cache folder could not be read", read_ok.message());
  if (!read_ok && read_ok.message().empty()) fail("a refusal without words");
  if (status closed = close_dest(w); !closed) fail("DEST could not be closed", closed.message());

  std::uint64_t left = 0;
  for (std::uint64_t n : s.left) left += n;
  // Five entries with 2 pages and 1 image need reasons in `left` adding up to 2.
  if (s.pages + s.images + left != s.entries) fail("an entry neither written nor counted");
  std::size_t names = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root / "dest")) {
    const std::string name = std::filesystem::relative(e.path(), root / "dest").generic_string();
    // is_directory follows links, so a link to a folder is sent on to the file name check instead.
    if (e.is_directory() && !e.is_symlink()) {
      bool ours = false;
      for (unsigned i = 0; i < body_folder_count; ++i)
        ours = ours || name == std::string(1, body_folder_name(first_generation, i));
      if (!ours) fail("DEST holds a folder of another name", name);
      continue;
    }
    bool body = false;
    // Pages and images share one numbering from 1: 2 pages and 1 image allow bodies 1 to 3, which
    // with "fat" makes four files.
    for (std::uint64_t n = 1; n <= s.pages + s.images && !body; ++n) body = name == body_name(n);
    if (name != "fat" && !body) fail("DEST holds a file of another name", name);
    ++names;
  }
  if (names != 1 + s.pages + s.images) fail("DEST holds other files than its table and bodies");
  // Nothing beside the cache folder and DEST.
  for (const auto& e : std::filesystem::directory_iterator(root)) {
    std::string name = e.path().filename().string();
    if (name != "cache" && name != "dest") fail("a file written outside DEST", name);
  }
  return s;
}

void run_browser_road(std::string_view entry, const std::string& entry_path,
                      const std::string& cache_subdir, const cache_reader& read) {
  import_summary s = run_cache_road({{entry_path, std::string(entry)}}, cache_subdir, read, false);
  if (s.entries > 1) fail("one file read as several entries");
}

entry_file measured_entry_file(std::string_view bytes, std::size_t& most) {
  entry_file f = memory_entry_file(bytes);
  // Notes the size asked for before reading, so a short or failed read counts too. `most` is held
  // by reference and must outlive the returned entry_file.
  f.read = [inner = f.read, &most](std::uint64_t at, std::size_t n, std::string& out) {
    most = std::max(most, n);
    return inner(at, n, out);
  };
  return f;
}

}  // namespace tarnwick::fuzz

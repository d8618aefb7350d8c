#include "legacy_road.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "import/dest_writer.h"
#include "support.h"

namespace tarnwick::fuzz {

namespace {

const std::filesystem::path& legacy_root() {
  static const std::filesystem::path root = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/twk-fuzz-legacy-XXXXXX";
    if (!::mkdtemp(tmpl.data())) fail("cannot make a work folder");
    return std::filesystem::path(tmpl);
  }();
  return root;
}

void write(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

void run_cache_road(const std::map<std::string, std::string>& files,
                    const std::vector<std::string>& links, const std::string& cache_subdir,
                    const cache_reader& read) {
  const std::filesystem::path root = legacy_root();
  std::error_code ec;
  std::filesystem::remove_all(root / "cache", ec);
  std::filesystem::remove_all(root / "dest", ec);
  for (const auto& [path, bytes] : files) write(root / "cache" / path, bytes);
  write(root / "outside.html", outside_marker);
  for (const std::string& link : links) {
    std::filesystem::create_directories((root / "cache" / link).parent_path());
    std::filesystem::create_symlink(root / "outside.html", root / "cache" / link, ec);
    if (ec) fail("cannot plant a link", link);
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
  (void)read(cache_dir, s, sink);
  if (status closed = close_dest(w); !closed) fail("DEST could not be closed", closed.message());

  std::uint64_t left = 0;
  for (std::uint64_t n : s.left) left += n;
  if (s.pages + s.images + left != s.entries) fail("an entry neither written nor counted once");
  std::size_t names = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root / "dest")) {
    const std::string name = std::filesystem::relative(e.path(), root / "dest").generic_string();
    // The first generation's folders of bodies, "0" to "9", and in them
    // the bodies, "1/000000".
    if (e.is_directory() && !e.is_symlink()) {
      if (name.size() != 1 || name[0] < '0' || name[0] > '9')
        fail("DEST holds a folder of another name", name);
      continue;
    }
    if (name != "fat") {
      bool ours = name.size() == 8 && name[1] == '/';
      for (std::size_t i = 0; ours && i < name.size(); ++i)
        ours = i == 1 || (name[i] >= '0' && name[i] <= '9');
      if (!ours) fail("DEST holds a file of another name", name);
      if (slurp(e.path()).find(outside_marker) != std::string::npos)
        fail("a body read from outside the cache folder", name);
    }
    ++names;
  }
  if (names != 1 + s.pages + s.images) fail("DEST holds other files than its table and bodies");
  for (const auto& e : std::filesystem::directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (name != "cache" && name != "dest" && name != "outside.html")
      fail("a file written outside DEST", name);
  }
}

}  // namespace tarnwick::fuzz

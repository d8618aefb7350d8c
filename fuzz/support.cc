#include "support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ascii.h"
#include "text/lines.h"

namespace tarnwick::fuzz {

std::string mem_key(std::string_view dos_path) {
  std::string k(dos_path);
  for (char& c : k) c = c == '\\' ? '/' : ascii_upper(c);
  return k;
}

bool mem_is_device(std::string_view dos_path) {
  std::string k = mem_key(dos_path);
  std::size_t slash = k.find_last_of("/:");
  std::string base = slash == std::string::npos ? k : k.substr(slash + 1);
  std::size_t dot = base.find('.');
  if (dot != std::string::npos) base.resize(dot);
  static const char* const devices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                        "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
  for (const char* d : devices)
    if (base == d) return true;
  return false;
}

std::string mem_parent(const std::string& key) {
  std::size_t slash = key.find_last_of('/');
  return slash == std::string::npos ? std::string() : key.substr(0, slash);
}

std::string mem_leaf(const std::string& key) {
  std::size_t slash = key.find_last_of('/');
  return slash == std::string::npos ? key : key.substr(slash + 1);
}

bool mem_leaf_ok(std::string_view leaf) {
  return !leaf.empty() && leaf != "." && leaf != ".." &&
         leaf.find_first_of("*?") == std::string_view::npos;
}

bool mem_dos_name_ok(std::string_view leaf) {
  std::size_t dot = leaf.find('.');
  std::string_view base = leaf.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : leaf.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  for (std::string_view part : {base, ext})
    for (unsigned char c : part)
      if (c <= 0x20 || c == 0x7f || std::strchr("\"*+,./:;<=>?[\\]|", c)) return false;
  return true;
}

namespace {

struct string_source final : byte_source {
  explicit string_source(std::string b) : bytes(std::move(b)) {}
  std::ptrdiff_t read(char* buf, std::size_t n) override {
    std::size_t take = std::min(n, bytes.size() - pos);
    if (take) std::memcpy(buf, bytes.data() + pos, take);
    pos += take;
    return static_cast<std::ptrdiff_t>(take);
  }
  std::string bytes;
  std::size_t pos = 0;
};

// Writes land in the map at once, as they would on a disk, so a reader that
// opens the file while it is being written sees what is there so far.
struct map_sink final : byte_sink {
  map_sink(mem_fs& f, std::string k) : fs(f), key(std::move(k)) {}
  bool write(const char* data, std::size_t n) override {
    auto it = fs.files.find(key);
    if (it == fs.files.end()) return false;  // removed while open
    it->second.append(data, n);
    return true;
  }
  bool close() override { return true; }
  mem_fs& fs;
  std::string key;
};

struct discard_sink final : byte_sink {
  bool write(const char*, std::size_t) override { return true; }
  bool close() override { return true; }
};

}  // namespace

void mem_fs::put(std::string_view dos_path, std::string bytes) {
  std::string k = mem_key(dos_path);
  files[k] = std::move(bytes);
  names.emplace(k, std::string(dos_path));
}

const std::string* mem_fs::get(std::string_view dos_path) const {
  auto it = files.find(mem_key(dos_path));
  return it == files.end() ? nullptr : &it->second;
}

std::unique_ptr<byte_source> mem_fs::open_read(const std::string& dos_path) {
  if (mem_is_device(dos_path)) return std::make_unique<string_source>(std::string());
  auto it = files.find(mem_key(dos_path));
  if (it == files.end()) return nullptr;
  return std::make_unique<string_source>(it->second);
}

std::unique_ptr<byte_sink> mem_fs::open_write(const std::string& dos_path) {
  writes.push_back(dos_path);
  if (mem_is_device(dos_path)) return std::make_unique<discard_sink>();
  std::string k = mem_key(dos_path);
  if (is_dir(k) || !is_dir(mem_parent(k)) || !mem_leaf_ok(mem_leaf(k))) return nullptr;
  files[k].clear();
  names.emplace(k, dos_path);
  return std::make_unique<map_sink>(*this, k);
}

bool mem_fs::remove(const std::string& dos_path) {
  writes.push_back(dos_path);
  std::string k = mem_key(dos_path);
  names.erase(k);
  return files.erase(k) == 1;
}

bool mem_fs::rename(const std::string& from, const std::string& to) {
  writes.push_back(to);
  std::string f = mem_key(from), t = mem_key(to);
  auto it = files.find(f);
  if (it == files.end() || is_dir(t) || !is_dir(mem_parent(t)) || !mem_leaf_ok(mem_leaf(t)))
    return false;
  if (f == t) return true;
  std::string bytes = std::move(it->second);
  files.erase(it);
  names.erase(f);
  files[t] = std::move(bytes);
  names[t] = to;
  return true;
}

bool mem_fs::can_open(const std::string& dos_path) {
  return mem_is_device(dos_path) || files.count(mem_key(dos_path)) == 1;
}

mem_world::mem_world()
    : out(string_sink(out_bytes)), err(string_sink(err_bytes)), r(platform{fs, screen, out, err}) {
  screen.sink = &console;
}

mem_world::~mem_world() {
  (void)r.report.close();
  (void)out.close();
  (void)err.close();
}

const std::string& mem_world::out_text() {
  out.flush();
  return out_bytes;
}

const std::string& mem_world::err_text() {
  err.flush();
  return err_bytes;
}

std::vector<std::string> split_sections(std::string_view data, std::string_view sep,
                                        std::size_t max_sections) {
  std::vector<std::string> parts;
  while (parts.size() + 1 < max_sections) {
    std::size_t at = data.find(sep);
    if (at == std::string_view::npos) break;
    parts.emplace_back(data.substr(0, at));
    data.remove_prefix(at + sep.size());
  }
  parts.emplace_back(data);
  return parts;
}

int reference_reader::next(std::string& out) {
  out.clear();
  while (pos < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[pos++]);
    if (c == '\t') c = ' ';
    if (c == '\n' || c == '\r') {
      if (out.empty()) continue;
      return 0;
    }
    if (c >= 0x20 && c <= 0x7f && out.size() < max_line_length) out.push_back(static_cast<char>(c));
  }
  return 1;
}

std::vector<std::string> reference_words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t start = i;
    while (i < line.size() && static_cast<unsigned char>(line[i]) > 0x20) ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "\n*** invariant broken: %s\n", what);
  if (!detail.empty()) {
    std::fprintf(stderr, "    detail (%zu bytes): ", detail.size());
    for (unsigned char c : detail.substr(0, 600)) {
      if (c >= 0x20 && c < 0x7f)
        std::fputc(c, stderr);
      else
        std::fprintf(stderr, "\\x%02x", c);
    }
    std::fputc('\n', stderr);
  }
  std::abort();
}

}  // namespace tarnwick::fuzz

#include "netscape_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace nsfix {

namespace {

void write_file(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool unhex(const std::string& line, std::string& out) {
  out.clear();
  std::size_t i = line.find_first_not_of(' ');
  if (i == std::string::npos) return true;
  for (; i + 1 < line.size(); i += 2) {
    int hi = hex_value(line[i]), lo = hex_value(line[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

}  // namespace

bool have_writer() {
#ifdef TARNWICK_NSDB_WRITER
  return true;
#else
  return false;
#endif
}

std::vector<pair> pairs_of(const std::vector<entry>& entries) {
  std::vector<pair> out;
  out.emplace_back("INT_DiskCacheSize", std::string("\x00\x00\x50\x00", 4));
  for (const entry& e : entries)
    out.emplace_back(key_bytes(e.url, e.post),
                     e.raw_value.empty() ? record_bytes(e.rec) : e.raw_value);
  out.emplace_back("INT_ExternalCacheNameString", std::string("Cache\0", 6));
  return out;
}

std::string write_index(const std::string& path, const std::vector<pair>& pairs, int lorder,
                        unsigned page_size) {
#ifdef TARNWICK_NSDB_WRITER
  std::string stream;
  for (const pair& p : pairs) add_pair(stream, p.first, p.second);
  const std::string input = path + ".pairs";
  write_file(input, stream);
  std::string cmd = std::string("'") + TARNWICK_NSDB_WRITER + "' '" + path + "' " +
                    std::to_string(lorder) + " " + std::to_string(page_size) + " < '" + input + "'";
  int rc = std::system(cmd.c_str());
  std::filesystem::remove(input);
  return rc == 0 ? "" : "the index writer failed: " + cmd;
#else
  (void)path, (void)pairs, (void)lorder, (void)page_size;
  return "the index writer was not built (libdb1-compat missing)";
#endif
}

std::string write_cache(const std::string& dir, const std::vector<entry>& entries, int lorder,
                        unsigned page_size, const std::string& index_name) {
  std::filesystem::create_directories(dir);
  for (const entry& e : entries)
    if (!e.no_file && !e.rec.filename.empty()) write_file(dir + "/" + e.rec.filename, e.body);
  return write_index(dir + "/" + index_name, pairs_of(entries), lorder, page_size);
}

bool dump185(const std::string& path, std::vector<pair>& out) {
  out.clear();
  std::string cmd = "db_dump185 '" + path + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return false;
  std::string text;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  if (::pclose(p) != 0) return false;
  std::istringstream in(text);
  std::string line;
  bool data = false;
  std::string key, value;
  while (std::getline(in, line)) {
    if (line == "HEADER=END") {
      data = true;
      continue;
    }
    if (!data) continue;
    if (line == "DATA=END") break;
    if (!unhex(line, key) || !std::getline(in, line) || !unhex(line, value)) return false;
    out.emplace_back(key, value);
  }
  return data;
}

}  // namespace nsfix

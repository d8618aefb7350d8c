// Writes Netscape cache index files through the Berkeley DB 1.85 library
// itself (Debian's libdb1-compat), so the import is tested against files the
// real library made.
//
//   tarnwick_nsdb_writer OUT.db LORDER BSIZE < pairs
//       pairs: u32 key length, key, u32 value length, value (little-endian
//       lengths), as nsfix::add_pair makes them. LORDER 1234 or 4321.
//   tarnwick_nsdb_writer --synthetic N CACHE_DIR
//       a cache of N entries for the benchmark: bodies in 32 subdirectories
//       (as Communicator 4 spreads them) and CACHE_DIR/index.db.
//
// The package ships the library without a header; the few declarations of
// the published 1.85 interface that this needs are given here.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "netscape_entries.h"

extern "C" {
struct DBT {
  void* data;
  std::size_t size;
};
enum DBTYPE { DB_BTREE, DB_HASH, DB_RECNO };
struct DB {
  DBTYPE type;
  int (*close)(DB*);
  int (*del)(const DB*, const DBT*, unsigned);
  int (*get)(const DB*, const DBT*, DBT*, unsigned);
  int (*put)(const DB*, DBT*, const DBT*, unsigned);
  int (*seq)(const DB*, DBT*, DBT*, unsigned);
  int (*sync)(const DB*, unsigned);
  void* internal;
  int (*fd)(const DB*);
};
struct HASHINFO {
  unsigned bsize;
  unsigned ffactor;
  unsigned nelem;
  unsigned cachesize;
  std::uint32_t (*hash)(const void*, std::size_t);
  int lorder;
};
DB* dbopen(const char* file, int flags, int mode, DBTYPE type, const void* openinfo);
}

namespace {

std::uint32_t get32(const std::string& s, std::size_t at) {
  const auto* u = reinterpret_cast<const unsigned char*>(s.data() + at);
  return std::uint32_t{u[0]} | (std::uint32_t{u[1]} << 8) | (std::uint32_t{u[2]} << 16) |
         (std::uint32_t{u[3]} << 24);
}

DB* open_db(const std::string& path, int lorder, unsigned bsize) {
  HASHINFO info{};
  info.bsize = bsize;
  info.lorder = lorder;
  DB* db = dbopen(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644, DB_HASH, &info);
  if (db == nullptr) std::perror(("dbopen " + path).c_str());
  return db;
}

bool put(DB* db, const std::string& key, const std::string& value) {
  DBT k{const_cast<char*>(key.data()), key.size()};
  DBT v{const_cast<char*>(value.data()), value.size()};
  return db->put(db, &k, &v, 0) == 0;
}

int write_from_stream(const std::string& out, int lorder, unsigned bsize) {
  std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  DB* db = open_db(out, lorder, bsize);
  if (db == nullptr) return 1;
  std::size_t at = 0;
  while (at + 4 <= in.size()) {
    std::uint32_t kl = get32(in, at);
    std::string key = in.substr(at + 4, kl);
    at += 4 + kl;
    std::uint32_t vl = get32(in, at);
    std::string value = in.substr(at + 4, vl);
    at += 4 + vl;
    if (!put(db, key, value)) {
      std::perror("put");
      return 1;
    }
  }
  return db->close(db) == 0 ? 0 : 1;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

// A page of about 2 KiB that links to its neighbours and one image.
std::string page_body(unsigned i, unsigned n) {
  std::string b = "<html><head><title>Page " + std::to_string(i) + "</title></head><body>\n";
  for (unsigned k = 1; k <= 4; ++k)
    b += "<a href=\"http://bench.example/p/page" + std::to_string((i + k) % n) +
         ".html\">next " + std::to_string(k) + "</a>\n";
  b += "<img src=\"http://bench.example/i/img" + std::to_string(i) + ".gif\">\n";
  while (b.size() < 2000) b += "<p>Some text of the page, to give it a body of its own.</p>\n";
  return b + "</body></html>\n";
}

int write_synthetic(unsigned n, const std::string& dir) {
  ::mkdir(dir.c_str(), 0777);
  for (unsigned d = 0; d < 32; ++d) {
    char sub[8];
    std::snprintf(sub, sizeof sub, "%02X", d);
    ::mkdir((dir + "/" + sub).c_str(), 0777);
  }
  DB* db = open_db(dir + "/index.db", 1234, 4096);
  if (db == nullptr) return 1;
  put(db, "INT_DiskCacheSize", std::string("\x00\x00\x50\x00", 4));
  put(db, "INT_DiskCacheNumber", std::string("\x10\x27\x00\x00", 4));
  for (unsigned i = 0; i < n; ++i) {
    bool image = i % 5 == 4;
    char name[32];
    std::snprintf(name, sizeof name, "%02X/cache%08X.%s", i % 32, i, image ? "gif" : "html");
    std::string body = image ? std::string(1024, static_cast<char>('A' + i % 26))
                             : page_body(i, n);
    write_file(dir + "/" + name, body);
    nsfix::record_fields r;
    r.filename = name;
    r.content_length = static_cast<std::uint32_t>(body.size());
    r.content_type = image ? "image/gif" : "text/html";
    std::string url = image ? "http://bench.example/i/img" + std::to_string(i - 4) + ".gif"
                            : "http://bench.example/p/page" + std::to_string(i) + ".html";
    if (!put(db, nsfix::key_bytes(url), nsfix::record_bytes(r))) {
      std::perror("put");
      return 1;
    }
  }
  return db->close(db) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--synthetic") == 0)
    return write_synthetic(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)), argv[3]);
  if (argc == 4)
    return write_from_stream(argv[1], std::atoi(argv[2]),
                             static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)));
  std::fprintf(stderr,
               "usage: tarnwick_nsdb_writer OUT.db LORDER BSIZE < pairs\n"
               "       tarnwick_nsdb_writer --synthetic N CACHE_DIR\n");
  return 2;
}

// Writes a synthetic cache of today's browsers for the import benchmark:
//   tarnwick_browser_gencache [--small] [--copies] cache2|simple|blockfile|sql N DIR
// cache2: DIR/cache2/entries/<40 hex digits>; simple: DIR/Cache_Data/
// <16 hex digits>_0 beside an index-dir; blockfile: DIR/Cache_Data/index,
// data_0 ... and f_XXXXXX; sql: DIR/Cache_Data/sqldb0 to sqldb2, each body
// in blobs of at most 16 KiB. Half the entries are pages of 2 to
// 64 KiB, a third images of 200 B to 16 KiB, the rest stylesheets and
// redirects; every tenth page is stored gzip-encoded, as servers send them.
// --small: bodies of 100 to 500 bytes, so that a cache of a million entries
// is quick to make and the import's memory, not its copying, is measured.
// --copies (cache2 and simple): every fifth entry is another copy, in
// another partition, of the URL of the entry three before it, every other
// one newer than that entry and every other one older.

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "blockfile_entries.h"
#include "browser_entries.h"
#include "gzip_body.h"

namespace {

// Fills a folder with made-up entries, one file each. For each number, make_answer invents an HTTP
// answer from a shared random generator, head_lines renders its status and headers, and main wraps
// both in the layout of the chosen browser and hands the bytes to write_file. The formats differ
// in key, file name and header line ending, while the answers come from the same draws.
struct answer {
  std::string url;
  std::string head_type;  // Content-Type
  std::string encoding;
  int status = 200;
  std::string body;
};

/// What the command line asked of the cache.
struct shape {
  bool small = false;
  bool copies = false;
};
shape wanted;

answer make_answer(std::mt19937& rng, unsigned i) {
  answer a;
  std::string host = "http://site" + std::to_string(i % 40) + ".example";
  unsigned kind = rng() % 6;
  if (kind < 3) {
    std::size_t size = wanted.small ? 100 + rng() % 400 : 2048 + rng() % (62 * 1024);
    std::string page = "<html><body>\n";
    while (page.size() < size)
      page += "<p>Text " + std::to_string(rng()) + " <a href=\"p" + std::to_string(rng() % 1000) +
              ".html\">link</a></p>\n";
    page += "</body></html>\n";
    a.url = host + "/dir" + std::to_string(i % 97) + "/p" + std::to_string(i) + ".html";
    a.head_type = "text/html; charset=utf-8";
    if (i % 10 == 0) {
      a.encoding = "gzip";
      a.body = bfix::gzip_of(page);
    } else {
      a.body = page;
    }
  } else if (kind < 5) {
    std::size_t size = wanted.small ? 100 + rng() % 400 : 200 + rng() % (16 * 1024);
    a.body = "GIF89a";
    while (a.body.size() < size) a.body += static_cast<char>(rng());
    a.url = host + "/img/i" + std::to_string(i) + ".gif";
    a.head_type = "image/gif";
  } else if (i % 2) {
    a.url = host + "/css/s" + std::to_string(i) + ".css";
    a.head_type = "text/css";
    a.body = "p { color: red }\n";
  } else {
    a.url = host + "/old/r" + std::to_string(i) + ".html";
    a.status = 301;
  }
  return a;
}

// The caller picks end because cache2 keeps CR LF lines while Simple Cache separates them with
// NUL.
std::string head_lines(const answer& a, const std::string& end) {
  std::string h = (a.status == 200 ? "HTTP/1.1 200 OK" : "HTTP/1.1 301 Moved Permanently") + end;
  if (!a.head_type.empty()) h += "Content-Type: " + a.head_type + end;
  if (!a.encoding.empty()) h += "Content-Encoding: " + a.encoding + end;
  // Counts the body as stored, so a gzip page reports its compressed length.
  h += "Content-Length: " + std::to_string(a.body.size()) + end;
  return h;
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this one test covers both open and
  // write.
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", p.c_str());
    std::exit(1);
  }
}

std::string chromium_key(const answer& a, unsigned i) {
  std::string site = "https://site" + std::to_string(i % 40) + ".example";
  return "1/0/_dk_" + site + " " + site + " " + a.url;
}

bfix::response_pickle chromium_response(const answer& a) {
  bfix::response_pickle p;
  p.headers = head_lines(a, std::string(1, '\0')) + '\0';
  return p;
}

void write_blockfile(unsigned n, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  // A table as large as the browser grows it for this many entries, and
  // block files as full as it fills them before it starts the next.
  bfix::blockfile_cache c(0x20000, 0x30000, 64896);
  std::mt19937 rng(1);
  for (unsigned i = 0; i < n; ++i) {
    answer a = make_answer(rng, i);
    bfix::bf_entry e;
    e.key = chromium_key(a, i);
    e.response = chromium_response(a);
    e.body = a.body;
    e.hash = i * 2654435761u;
    c.add(e);
    // Files of their own go to disk at once; the block files at the end.
    for (auto it = c.files.begin(); it != c.files.end();) {
      if (it->first.rfind("f_", 0) == 0) {
        write_file(folder / it->first, it->second);
        it = c.files.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& [name, bytes] : c.files) write_file(folder / name, bytes);
}

void check(sqlite3* db, int rc, int want) {
  if (rc != want) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

void write_sql(unsigned n, const std::filesystem::path& folder) {
  constexpr unsigned shards = 3;
  constexpr std::size_t blob_size = 16 * 1024;
  std::filesystem::create_directories(folder);
  sqlite3* dbs[shards];
  sqlite3_stmt* resources[shards];
  sqlite3_stmt* blobs[shards];
  for (unsigned k = 0; k < shards; ++k) {
    std::string path = (folder / ("sqldb" + std::to_string(k))).string();
    std::filesystem::remove(path);
    check(nullptr, sqlite3_open(path.c_str(), &dbs[k]), SQLITE_OK);
    check(dbs[k],
          sqlite3_exec(
              dbs[k],
              "CREATE TABLE resources(res_id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,"
              "last_used INTEGER NOT NULL,hints INTEGER NOT NULL,body_end INTEGER NOT NULL,"
              "bytes_usage INTEGER NOT NULL,doomed INTEGER NOT NULL,check_sum INTEGER NOT NULL,"
              "cache_key_hash INTEGER NOT NULL,cache_key TEXT NOT NULL,head BLOB);"
              "CREATE TABLE blobs(blob_id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,"
              "res_id INTEGER NOT NULL,start INTEGER NOT NULL,end INTEGER NOT NULL,"
              "check_sum INTEGER NOT NULL,blob BLOB NOT NULL);"
              "CREATE INDEX index_resources_cache_key_hash_doomed ON resources(cache_key_hash,"
              " doomed);"
              "CREATE UNIQUE INDEX index_blobs_res_id_start ON blobs(res_id, start);"
              "BEGIN;",
              nullptr, nullptr, nullptr),
          SQLITE_OK);
    check(dbs[k],
          sqlite3_prepare_v2(dbs[k], "INSERT INTO resources VALUES(?, 1, 0, ?, 0, 0, 0, ?, ?, ?)",
                             -1, &resources[k], nullptr),
          SQLITE_OK);
    check(dbs[k],
          sqlite3_prepare_v2(dbs[k],
                             "INSERT INTO blobs(res_id, start, end, check_sum, blob) "
                             "VALUES(?, ?, ?, 0, ?)",
                             -1, &blobs[k], nullptr),
          SQLITE_OK);
  }
  std::mt19937 rng(1);
  for (unsigned i = 0; i < n; ++i) {
    answer a = make_answer(rng, i);
    unsigned k = i % shards;
    std::string key = chromium_key(a, i);
    std::string head = chromium_response(a).bytes();
    sqlite3_stmt* r = resources[k];
    sqlite3_bind_int64(r, 1, i + 1);
    sqlite3_bind_int64(r, 2, static_cast<sqlite3_int64>(a.body.size()));
    sqlite3_bind_int64(r, 3, static_cast<sqlite3_int64>(i * 2654435761u));
    sqlite3_bind_text(r, 4, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(r, 5, head.data(), static_cast<int>(head.size()), SQLITE_TRANSIENT);
    check(dbs[k], sqlite3_step(r), SQLITE_DONE);
    sqlite3_reset(r);
    for (std::size_t at = 0; at < a.body.size(); at += blob_size) {
      std::string part = a.body.substr(at, blob_size);
      sqlite3_stmt* b = blobs[k];
      sqlite3_bind_int64(b, 1, i + 1);
      sqlite3_bind_int64(b, 2, static_cast<sqlite3_int64>(at));
      sqlite3_bind_int64(b, 3, static_cast<sqlite3_int64>(at + part.size()));
      sqlite3_bind_blob(b, 4, part.data(), static_cast<int>(part.size()), SQLITE_TRANSIENT);
      check(dbs[k], sqlite3_step(b), SQLITE_DONE);
      sqlite3_reset(b);
    }
  }
  for (unsigned k = 0; k < shards; ++k) {
    sqlite3_finalize(resources[k]);
    sqlite3_finalize(blobs[k]);
    check(dbs[k], sqlite3_exec(dbs[k], "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(dbs[k]);
  }
}

}  // namespace

/// The URL of the entry `i` stands for: with --copies, every fifth entry
/// is a copy of the one three before it.
unsigned url_number(unsigned i) { return wanted.copies && i % 5 == 4 ? i - 3 : i; }

/// When entry `i` was stored, seconds after the first: a copy is newer
/// than its URL's first entry, or (every other one) older.
std::int64_t stored_after(unsigned i) {
  if (!wanted.copies) return 0;
  if (i % 10 == 9) return 0;
  return i;
}

int main(int argc, char** argv) {
  int at = 1;
  for (; at < argc && argv[at][0] == '-'; ++at) {
    const std::string flag = argv[at];
    if (flag == "--small") {
      wanted.small = true;
    } else if (flag == "--copies") {
      wanted.copies = true;
    } else {
      break;
    }
  }
  argv += at - 1;
  argc -= at - 1;
  const std::string format = argc == 4 ? argv[1] : "";
  if (format != "cache2" && format != "simple" && format != "blockfile" && format != "sql") {
    std::fprintf(stderr,
                 "usage: tarnwick_browser_gencache [--small] [--copies] "
                 "cache2|simple|blockfile|sql N DIR\n");
    return 2;
  }
  const bool cache2 = format == "cache2";
  const unsigned n = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  const std::filesystem::path dir = argv[3];
  if (format == "blockfile") {
    write_blockfile(n, dir / "Cache_Data");
    return 0;
  }
  if (format == "sql") {
    write_sql(n, dir / "Cache_Data");
    return 0;
  }
  const std::filesystem::path folder = cache2 ? dir / "cache2" / "entries" : dir / "Cache_Data";
  std::filesystem::create_directories(folder);
  if (!cache2) std::filesystem::create_directories(folder / "index-dir");
  std::mt19937 rng(1);
  char name[48];
  for (unsigned i = 0; i < n; ++i) {
    answer a = make_answer(rng, url_number(i));
    if (cache2) {
      bfix::cache2_file f;
      f.last_modified += static_cast<std::uint32_t>(stored_after(i));
      f.key = "O^partitionKey=%28https%2Csite" + std::to_string(i % 40) + ".example%29,:" + a.url;
      f.body = a.body;
      f.elements = bfix::cache2_elements(head_lines(a, "\r\n"));
      std::snprintf(name, sizeof name, "%08X%08X%08X%08X%08X", i, i * 2654435761u, ~i,
                    i ^ 0x5bd1e995u, i * 40503u);
      write_file(folder / name, f.bytes());
    } else {
      bfix::simple_file f;
      f.key = "1/0/_dk_https://site" + std::to_string(i % 40) + ".example https://site" +
              std::to_string(i % 40) + ".example " + a.url;
      f.body = a.body;
      std::string h = head_lines(a, std::string(1, '\0'));
      f.response.headers = h + '\0';
      f.response.response_time += stored_after(i) * 1000000;
      std::snprintf(name, sizeof name, "%08x%08x_0", i * 2654435761u, i);
      write_file(folder / name, f.bytes());
    }
  }
  if (cache2) write_file(dir / "cache2" / "index", std::string(16, '\0'));
  return 0;
}

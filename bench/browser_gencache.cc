// Writes a synthetic cache of today's browsers for the import benchmark:
//   tarnwick_browser_gencache cache2|simple N DIR
// cache2: DIR/cache2/entries/<40 hex digits>; simple: DIR/Cache_Data/
// <16 hex digits>_0 beside an index-dir. Half the entries are pages of 2 to
// 64 KiB, a third images of 200 B to 16 KiB, the rest stylesheets and
// redirects; every tenth page is stored gzip-encoded, as servers send them.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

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

// Draws from rng in sequence, so an entry depends on i and on every draw made before it. The
// number i is part of each URL, which keeps URLs distinct.
answer make_answer(std::mt19937& rng, unsigned i) {
  answer a;
  std::string host = "http://site" + std::to_string(i % 40) + ".example";
  unsigned kind = rng() % 6;
  if (kind < 3) {
    std::size_t size = 2048 + rng() % (62 * 1024);
    std::string page = "<html><body>\n";
    // Adds whole lines, so the page ends somewhat above size rather than exactly on it.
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
    std::size_t size = 200 + rng() % (16 * 1024);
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
    // Type and body stay empty, so head_lines drops Content-Type and gives a length of 0.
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::string(argv[1]) != "cache2" && std::string(argv[1]) != "simple")) {
    std::fprintf(stderr, "usage: tarnwick_browser_gencache cache2|simple N DIR\n");
    return 2;
  }
  const bool cache2 = std::string(argv[1]) == "cache2";
  const unsigned n = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  const std::filesystem::path dir = argv[3];
  const std::filesystem::path folder = cache2 ? dir / "cache2" / "entries" : dir / "Cache_Data";
  std::filesystem::create_directories(folder);
  if (!cache2) std::filesystem::create_directories(folder / "index-dir");
  // The fixed seed makes a smaller N yield the first entries of a larger one.
  std::mt19937 rng(1);
  char name[48];
  for (unsigned i = 0; i < n; ++i) {
    answer a = make_answer(rng, i);
    if (cache2) {
      bfix::cache2_file f;
      f.key = "O^partitionKey=%28https%2Csite" + std::to_string(i % 40) + ".example%29,:" + a.url;
      f.body = a.body;
      f.elements = bfix::cache2_elements(head_lines(a, "\r\n"));
      // Five words of eight digits make the 40; the first is i itself, so names cannot collide.
      std::snprintf(name, sizeof name, "%08X%08X%08X%08X%08X", i, i * 2654435761u, ~i,
                    i ^ 0x5bd1e995u, i * 40503u);
      write_file(folder / name, f.bytes());
    } else {
      bfix::simple_file f;
      f.key = "1/0/_dk_https://site" + std::to_string(i % 40) + ".example https://site" +
              std::to_string(i % 40) + ".example " + a.url;
      f.body = a.body;
      // Built by count, since a plain "\0" literal would convert to an empty string.
      std::string h = head_lines(a, std::string(1, '\0'));
      // The last line already ends in NUL; this second one closes the header block.
      f.response.headers = h + '\0';
      std::snprintf(name, sizeof name, "%08x%08x_0", i * 2654435761u, i);
      write_file(folder / name, f.bytes());
    }
  }
  if (cache2) write_file(dir / "cache2" / "index", std::string(16, '\0'));
  return 0;
}

// Micro-benchmarks of the two inner loops of a run: the URL splitter, which
// every table line and every link goes through, and the tag scanner with its
// link handlers, which every byte of every page goes through.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/fs.h"
#include "platform/stream.h"
#include "rewriter/tag_scanner.h"
#include "store/entry.h"
#include "support/run.h"
#include "text/url.h"

namespace {

using namespace tarnwick;

constexpr std::array<std::string_view, 12> urls = {
    "http://www.netscape.com/home/index.html",
    "http://www.acme.com:8080/cgi-bin/help/docs2/search?q=about16",
    "http://www.cern.ch/pub/www/doc/ver1.2/overview.htm#intro",
    "HTTP://WWW.CMU.EDU/PEOPLE/PRESS/~BOB9/WELCOME.HTML",
    "logo.gif",
    "/images/banner.gif",
    "../up.html",
    "#sec3",
    "story123.htm#top",
    "http:\\\\host\\dir\\x.gif",
    "file:/INDEX000.HTM",
    "http://members.aol.com/misc/sports7/a/b/c/d/e/f/g/h/icon60.gif",
};

void BM_parse_url(benchmark::State& state) {
  std::string site, page, name, extn, ref;
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (std::string_view u : urls) {
      parse_url(u, site, page, name, extn, ref);
      benchmark::DoNotOptimize(site.data());
      benchmark::DoNotOptimize(name.data());
      bytes += u.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(urls.size()));
}
BENCHMARK(BM_parse_url);

// The scanner touches no file: a file system that has none.
struct no_files final : file_system {
  std::unique_ptr<byte_source> open_read(const std::string&) override { return nullptr; }
  std::unique_ptr<byte_sink> open_write(const std::string&) override { return nullptr; }
  bool remove(const std::string&) override { return false; }
  bool rename(const std::string&, const std::string&) override { return false; }
  bool can_open(const std::string&) override { return false; }
};

struct quiet_console final : console_sink {
  void text(std::string_view) override {}
  void control(std::string_view) override {}
  int read_key() override { return 0; }
  bool interactive() const override { return false; }
};

// A run whose collection holds `entries` pages and as many images, spread
// over a few hosts and directories, with the first page as the current one.
struct bench_world {
  explicit bench_world(std::size_t entries) : r(platform{fs, screen, out, err}) {
    screen.sink = &console;
    r.coll.where.pagedir = "out\\";
    r.coll.where.pagetemp = "out\\temp.htm";
    for (std::size_t i = 0; i < entries; ++i) {
      std::string site = "http://www.host" + std::to_string(i % 37) + ".com";
      std::string dir = "/dir" + std::to_string(i % 101) + "/";
      std::string n = std::to_string(i);
      define_page(r.coll.entries, "P" + n + ".htm", site, dir, "page" + n, ".html", "");
      define_image(r.coll.entries, "I" + n + ".gif", site, dir, "pic" + n, ".gif");
    }
    r.pass.walk.current = r.coll.entries.first_page;
  }

  no_files fs;
  quiet_console console;
  text_screen screen;
  std::string out_bytes, err_bytes;
  out_file out{string_sink(out_bytes)};
  out_file err{string_sink(err_bytes)};
  run r;
};

// About 1 MiB of HTML: text lines and tags of every kind, a third of the
// links reaching entries of the collection built above.
std::string make_page(std::size_t entries) {
  std::string page = "<HTML><HEAD><TITLE>bench</TITLE></HEAD>\r\n<BODY>\r\n";
  std::size_t k = 0;
  while (page.size() < (1u << 20)) {
    // Targets up to three times the collection: two links in three miss.
    const std::size_t i = (k * 7919) % (entries * 3 + 1);
    const std::string n = std::to_string(i);
    const std::string site = "http://www.host" + std::to_string(i % 37) + ".com";
    const std::string dir = "/dir" + std::to_string(i % 101) + "/";
    page += "the network server and the browser are on the world wide web today\r\n";
    page += "<A HREF=\"" + site + dir + "page" + n + ".html\">more</A> information here\r\n";
    page += "<img src=" + site + dir + "pic" + n + ".gif alt=\"x\"><P><BR>\r\n";
    page += "<a href=\"#sec" + std::to_string(k % 10) + "\">up</a> <!-- note -->\r\n";
    page += "<table border=0><tr><td>cell</td></tr></table>\r\n";
    ++k;
  }
  return page + "</BODY></HTML>\r\n";
}

// The tag scanner over 1 MiB of tagged HTML, with a collection of
// state.range(0) pages and images behind the lookups.
void BM_scan_page(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  const std::string page = make_page(entries);
  std::string result;
  std::optional<bench_world> w;
  for (auto _ : state) {
    state.PauseTiming();
    // Fragment links append entries each pass; keep each pass alike. The
    // old world goes here too, outside the timing.
    w.reset();
    w.emplace(entries);
    result.clear();
    result.reserve(page.size() * 2);
    in_file in{memory_source(page)};
    out_file out{string_sink(result)};
    state.ResumeTiming();
    scan_page(w->r.pass, w->r.coll.entries.first_page, in, out);
    (void)out.close();
    benchmark::DoNotOptimize(result.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(page.size()));
}
BENCHMARK(BM_scan_page)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Lookups of links into a collection of state.range(0) pages and as many
// images, in a random order, as the links of many pages reach it: half of
// them pages, a quarter images found by the page search's fall-back to the
// images, a quarter nothing at all. Shows how a lookup's cost grows once the
// collection no longer fits the processor's caches.
void BM_search(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  bench_world w(entries);
  struct key {
    std::string site, dir, name;
  };
  std::vector<key> keys;
  std::uint64_t x = 0x9e3779b97f4a7c15ULL;
  for (std::size_t k = 0; k < 65536; ++k) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    const std::size_t i = x % entries;
    const std::string n = std::to_string(i);
    const char* stem = (k % 4 == 1) ? "pic" : (k % 4 == 3) ? "gone" : "page";
    keys.push_back({"http://www.host" + std::to_string(i % 37) + ".com",
                    "/dir" + std::to_string(i % 101) + "/", stem + n});
  }
  std::size_t found = 0;
  for (auto _ : state) {
    for (const key& k : keys)
      found += find_by_url(w.r.coll.entries, w.r.coll.entries.first_page, k.site, k.dir, k.name) !=
               nullptr;
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keys.size()));
}
BENCHMARK(BM_search)->Arg(10000)->Arg(100000)->Arg(400000);

// The scanner over 1 MiB of text without a single tag: the copy loop alone.
void BM_scan_text(benchmark::State& state) {
  bench_world w(10);
  std::string page;
  while (page.size() < (1u << 20)) page += "plain text of a page without any tag in it at all\r\n";
  std::string result;
  for (auto _ : state) {
    result.clear();
    in_file in{memory_source(page)};
    out_file out{string_sink(result)};
    scan_page(w.r.pass, w.r.coll.entries.first_page, in, out);
    (void)out.close();
    benchmark::DoNotOptimize(result.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(page.size()));
}
BENCHMARK(BM_scan_text)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

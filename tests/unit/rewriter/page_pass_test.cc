#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dos_path.h"
#include "rewriter/scanner.h"
#include "store/entry.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

using testing::host_file_exists;
using testing::list_host_dir;
using testing::make_host_dir;
using testing::read_host_file;
using testing::test_world;
using testing::write_host_file;

enum class fault { no_create, write_fails, no_rename };

// Passes the real file system through, but makes one path fail: it cannot
// be created, or its writes fail after half the bytes reached the disk, or
// it cannot be renamed.
struct faulty_fs final : file_system {
  faulty_fs(file_system& i, std::string p, fault f) : inner(i), path(fold_case(p)), kind(f) {}

  struct half_sink final : byte_sink {
    explicit half_sink(std::unique_ptr<byte_sink> s) : real(std::move(s)) {}
    bool write(const char* data, std::size_t n) override {
      (void)real->write(data, n / 2);
      return false;
    }
    bool close() override { return real->close(); }
    std::unique_ptr<byte_sink> real;
  };

  std::unique_ptr<byte_source> open_read(const std::string& p) override { return inner.open_read(p); }
  std::unique_ptr<byte_sink> open_write(const std::string& p) override {
    if (fold_case(p) != path) return inner.open_write(p);
    if (kind == fault::no_create) return nullptr;
    auto real = inner.open_write(p);
    if (kind == fault::write_fails && real) return std::make_unique<half_sink>(std::move(real));
    return real;
  }
  bool remove(const std::string& p) override { return inner.remove(p); }
  bool rename(const std::string& from, const std::string& to) override {
    if (kind == fault::no_rename && fold_case(from) == path) return false;
    return inner.rename(from, to);
  }
  bool can_open(const std::string& p) override { return inner.can_open(p); }

  file_system& inner;
  std::string path;
  fault kind;
};

const std::string page_text = "<p><img src=pic.gif> and <a href=\"pics/map.htm#n\">map</a>\r\n";
const std::string page_rewritten = "<p><img src=file:/pic.gif> and <a href=file:/map.htm#n>map</a>\r\n";

void set_paths(run& r) {
  r.path.pagedir = "C:\\out\\";
  r.path.pagetemp = "C:\\out\\temp.htm";
}

void collect(run& r) {
  define_page(r.store, "intro.htm", "http://h", "/docs/", "intro", ".htm", "");
  define_page(r.store, "map.htm", "http://h", "/docs/pics/", "map", ".htm", "");
  define_image(r.store, "pic.gif", "http://h", "/docs/", "pic", ".gif");
  r.store.hnext = r.store.plist;
}

TEST(Parse, RewritesThePageInPlace) {
  test_world w;
  make_host_dir(w.host("out"));
  write_host_file(w.host("out/intro.htm"), page_text);
  set_paths(w.r);
  collect(w.r);
  parse(w.r, "intro.htm");
  EXPECT_EQ(read_host_file(w.host("out/intro.htm")), page_rewritten);
  EXPECT_EQ(list_host_dir(w.host("out")), std::vector<std::string>{"intro.htm"});
  EXPECT_EQ(w.err_text(), "");
}

TEST(Parse, MissingPageIsSkippedSilently) {
  test_world w;
  make_host_dir(w.host("out"));
  set_paths(w.r);
  collect(w.r);
  parse(w.r, "gone.htm");
  EXPECT_TRUE(list_host_dir(w.host("out")).empty());
  EXPECT_EQ(w.err_text(), "");
}

TEST(Parse, PageStaysAsItWasWhenTheRewriteFails) {
  struct fault_case {
    const char* label;
    fault kind;
  };
  const fault_case cases[] = {
      {"temporary file cannot be created", fault::no_create},
      {"write to the temporary file fails", fault::write_fails},
      {"temporary file cannot be renamed", fault::no_rename},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_world w;
    make_host_dir(w.host("out"));
    write_host_file(w.host("out/intro.htm"), page_text);
    faulty_fs fs(*w.fs, "C:\\out\\temp.htm", c.kind);
    run r(platform{fs, w.screen, w.out, w.err});
    set_paths(r);
    collect(r);
    parse(r, "intro.htm");
    EXPECT_EQ(read_host_file(w.host("out/intro.htm")), page_text);
    EXPECT_EQ(list_host_dir(w.host("out")), std::vector<std::string>{"intro.htm"});
    EXPECT_NE(w.err_text().find("C:\\out\\intro.htm"), std::string::npos) << w.err_text();
  }
}

TEST(Parse, NamesOutsideTheOutputDirectoryAreLeftAlone) {
  struct name_case {
    const char* label;
    std::string filename;  // as a hand-edited index could give it
    std::string host;      // the file it would reach
  };
  const name_case cases[] = {
      {"parent directory", "..\\x.htm", "x.htm"},
      {"parent with slash", "../x.htm", "x.htm"},
      {"subdirectory", "sub\\x.htm", "out/sub/x.htm"},
      {"drive path", "C:\\x.htm", "x.htm"},
      {"the temporary file itself", "TEMP.HTM", "out/TEMP.HTM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_world w;
    make_host_dir(w.host("out/sub"));
    write_host_file(w.host(c.host), page_text);
    set_paths(w.r);
    collect(w.r);
    define_page(w.r.store, c.filename, "http://h", "/", "x", ".htm", "");
    for (entry* e = w.r.store.plist; e != w.r.store.pnext; e = e->next) e->done = 1;
    page_pass(w.r);
    EXPECT_EQ(w.out_text(), c.filename + "\n");
    EXPECT_EQ(read_host_file(w.host(c.host)), page_text);
    EXPECT_FALSE(host_file_exists(w.host("out/temp.htm")));
    EXPECT_NE(w.err_text().find(c.filename), std::string::npos) << w.err_text();
  }
}

TEST(PagePass, PrintsAndRewritesEveryPageInListOrder) {
  test_world w;
  make_host_dir(w.host("out"));
  write_host_file(w.host("out/intro.htm"), page_text);
  write_host_file(w.host("out/map.htm"), "<a href=#n>top</a>");
  set_paths(w.r);
  collect(w.r);
  define_page(w.r.store, "gone.htm", "http://h", "/", "gone", ".htm", "");
  // A fragment entry from an earlier run: shares map.htm, never opened.
  define_page(w.r.store, "map.htm", "http://h", "/docs/pics/", "map", ".htm", "#old");

  page_pass(w.r);

  EXPECT_EQ(w.out_text(), "intro.htm\nmap.htm\ngone.htm\n");
  EXPECT_EQ(read_host_file(w.host("out/intro.htm")), page_rewritten);
  EXPECT_EQ(read_host_file(w.host("out/map.htm")), "<a href=file:/map.htm#n>top</a>");
  EXPECT_EQ(list_host_dir(w.host("out")), (std::vector<std::string>{"intro.htm", "map.htm"}));
  EXPECT_EQ(w.err_text(), "");
  // The links appended two fragment entries (#n from each page); every
  // entry, those included, was visited.
  int fragments = 0;
  for (const entry* e = w.r.store.plist; e; e = e->next) {
    EXPECT_EQ(e->done, 1) << e->filename << e->ref;
    if (e->ref == "#n") ++fragments;
  }
  EXPECT_EQ(fragments, 2);
  EXPECT_EQ(w.r.store.hnext, nullptr);
}

TEST(PagePass, EmptyPageListDoesNothing) {
  test_world w;
  make_host_dir(w.host("out"));
  set_paths(w.r);
  page_pass(w.r);
  EXPECT_EQ(w.out_text(), "");
  EXPECT_TRUE(list_host_dir(w.host("out")).empty());
}

}  // namespace
}  // namespace tarnwick

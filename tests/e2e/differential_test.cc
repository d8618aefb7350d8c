// The program with its lookup indexes, name resume points and directory
// cache against the same program doing every lookup by a plain walk: over a
// generated cache of a few thousand entries, through a first run, a run on a
// grown table, an /a run and a run with nothing new, both must leave the
// same collection, report, history and output, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/harness.h"

namespace {

namespace fs = std::filesystem;

std::string gencache_path() {
#ifdef TARNWICK_GENCACHE_BINARY
  return TARNWICK_GENCACHE_BINARY;
#else
  // The generator is built beside the program, in the bench/ subdirectory.
  return (fs::path(TARNWICK_BINARY).parent_path() / "bench" / "tarnwick_gencache").string();
#endif
}

// Writes a generated cache into `dir`.
void generate(const fs::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv{gencache_path(), "--out", dir.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  e2e::result r = e2e::run_program(argv, dir.parent_path(), {}, 120);
  ASSERT_EQ(r.status, 0) << "generator failed: " << r.err;
}

// What a run leaves that the two builds must agree on.
e2e::tree outcome(const e2e::sandbox& box) {
  e2e::tree all = box.snapshot();
  e2e::tree kept;
  for (auto& [path, bytes] : all)
    if (path.starts_with("out/") || path == "tarnwick.rpt" || path == "net/tarnwick.hst")
      kept.emplace(path, std::move(bytes));
  return kept;
}

std::size_t count_lines_starting(std::string_view text, std::string_view prefix) {
  std::size_t n = 0, at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    if (text.substr(at, end - at).starts_with(prefix)) ++n;
    at = end + 1;
  }
  return n;
}

bool any_file_holds(const e2e::tree& t, std::string_view needle) {
  return std::any_of(t.begin(), t.end(), [&](const auto& kv) {
    return kv.first.starts_with("out/") && kv.second.find(needle) != std::string::npos;
  });
}

const std::vector<std::string> cache_args = {"--entries", "800", "--grow",     "400",
                                              "--seed",    "1996", "--page-kib", "1:3",
                                              "--image-kib", "0:2"};

struct step {
  const char* name;
  std::vector<std::string> args;
  bool grow_table;  // install the grown table before the run
};

const step steps[] = {
    {"first run", {}, false},
    {"grown table", {}, true},
    {"rewrite all (/a)", {"/a"}, false},
    {"nothing new", {}, false},
};

struct step_result {
  e2e::result run;
  e2e::tree files;
};

std::vector<step_result> run_steps(const e2e::sandbox& box, const std::string& binary) {
  std::vector<step_result> results;
  for (const step& s : steps) {
    if (s.grow_table) {
      fs::copy_file(box.root() / "net/cache/fat.grown", box.root() / "net/cache/fat",
                    fs::copy_options::overwrite_existing);
    }
    e2e::invocation how;
    how.args = s.args;
    how.binary = binary;
    how.timeout_seconds = 120;
    step_result r{box.run(how), {}};
    r.files = outcome(box);
    results.push_back(std::move(r));
  }
  return results;
}

TEST(E2eDifferential, IndexedAndPlainLookupsLeaveTheSameCollection) {
  e2e::sandbox indexed_box, plain_box;
  generate(indexed_box.root(), cache_args);
  generate(plain_box.root(), cache_args);
  if (HasFatalFailure()) return;

  const std::vector<step_result> indexed = run_steps(indexed_box, e2e::binary_path());
  const std::vector<step_result> plain = run_steps(plain_box, e2e::plain_binary_path());

  for (std::size_t k = 0; k < std::size(steps); ++k) {
    SCOPED_TRACE(steps[k].name);
    const step_result& a = indexed[k];
    const step_result& b = plain[k];
    ASSERT_EQ(a.run.status, 0) << a.run.err;
    ASSERT_EQ(b.run.status, 0) << b.run.err;
    EXPECT_TRUE(e2e::same_bytes(b.run.out, a.run.out)) << "standard output";
    EXPECT_TRUE(e2e::same_bytes(b.run.err, a.run.err)) << "standard error";
    EXPECT_TRUE(e2e::same_tree(b.files, a.files));
  }

  // Both builds agreeing on doing nothing would prove nothing: the runs
  // must have collected, rewritten and reported for real.
  const step_result& first = indexed[0];
  EXPECT_GT(count_lines_starting(first.run.out, "out\\"), 550u) << "new copies of run 1";
  EXPECT_TRUE(any_file_holds(first.files, "=file:/")) << "no link was rewritten";
  ASSERT_TRUE(first.files.count("tarnwick.rpt"));
  EXPECT_NE(first.files.at("tarnwick.rpt").find(" not found("), std::string::npos);
  ASSERT_TRUE(first.files.count("net/tarnwick.hst"));
  EXPECT_TRUE(first.files.at("net/tarnwick.hst").starts_with("MCOM-Global-history-file-1"));

  const step_result& grown = indexed[1];
  EXPECT_GT(count_lines_starting(grown.run.out, "out\\"), 250u) << "new copies of run 2";
  EXPECT_GT(grown.files.size(), first.files.size());
  EXPECT_NE(count_lines_starting(indexed[3].run.out, "Nothing has changed"), 0u);
}

// The differential test rests on the generator: the same seed gives the
// same cache, and a larger table made with the same seed begins with the
// smaller one, cached files included.
TEST(E2eGencache, SameSeedGivesSameCacheAndGrownTablesExtendIt) {
  e2e::sandbox a, b, c;
  const std::vector<std::string> small = {"--seed", "9", "--page-kib", "1:3"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.end(), small.begin(), small.end());
    return more;
  };
  generate(a.root(), with({"--entries", "300", "--grow", "100"}));
  generate(b.root(), with({"--entries", "400"}));
  generate(c.root(), {"--entries", "300", "--seed", "10", "--page-kib", "1:3"});
  if (HasFatalFailure()) return;

  const e2e::tree ta = a.snapshot(), tb = b.snapshot(), tc = c.snapshot();
  const std::string header = "MCOM-Cache-file-allocation-table-format-1\r\n";
  ASSERT_TRUE(ta.count("net/cache/fat") && ta.count("net/cache/fat.grown"));
  ASSERT_TRUE(tb.count("net/cache/fat"));
  const std::string& fat_a = ta.at("net/cache/fat");
  const std::string& grown_a = ta.at("net/cache/fat.grown");
  const std::string& fat_b = tb.at("net/cache/fat");

  EXPECT_TRUE(fat_a.starts_with(header));
  EXPECT_EQ(count_lines_starting(fat_a, "") - 1, 300u);
  EXPECT_TRUE(e2e::same_bytes(fat_b, grown_a));
  EXPECT_TRUE(grown_a.starts_with(fat_a));
  EXPECT_TRUE(e2e::same_tree(e2e::without(tb, {"net/cache/fat"}),
                             e2e::without(ta, {"net/cache/fat", "net/cache/fat.grown"})));
  EXPECT_NE(tc.at("net/cache/fat"), fat_a);

  // Every table line names a cached file that exists, a URL and a type of
  // one of the kinds the program takes, or another kind it passes over.
  std::size_t pages = 0, images = 0, at = header.size();
  while (at < grown_a.size()) {
    std::size_t end = grown_a.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    std::string line = grown_a.substr(at, end - at);
    at = end + 2;
    SCOPED_TRACE(line);
    std::vector<std::string> words;
    for (std::size_t p = 0; p < line.size();) {
      std::size_t q = line.find(' ', p);
      if (q == std::string::npos) q = line.size();
      words.push_back(line.substr(p, q - p));
      p = q + 1;
    }
    ASSERT_EQ(words.size(), 7u);
    ASSERT_LE(line.size(), 254u);
    std::string cached = words[3];
    std::replace(cached.begin(), cached.end(), '\\', '/');
    EXPECT_TRUE(ta.count(cached));
    EXPECT_TRUE(words[4].starts_with("http://"));
    pages += words[5].starts_with("text/") ? 1 : 0;
    images += words[5].starts_with("image/") ? 1 : 0;
  }
  EXPECT_GT(pages, 120u);
  EXPECT_GT(images, 120u);
  EXPECT_TRUE(e2e::same_bytes("out\\\r\nimages\\\r\nnet\\\r\nnet\\cache\\\r\n",
                              ta.at("tarnwick.cfg")));
}

}  // namespace

// The program against its reference build, which has every optimisation of
// platform/optimisations.h off: every lookup by a walk along the lists (no
// lookup indexes), each string kept apart (no sharing), the page pass's
// walk from the head of the list (no pass cursor), every name tried from
// the start of its sequence (no name skips), every directory asked of the
// host (no directory cache), a page put in place by rename (no swap), every
// page copied at intake (no deferred copies) and the page pass on one
// thread. The program also runs with each optimisation turned off alone
// (TARNWICK_WITHOUT), so that a difference names the one that diverged. Over a
// generated cache of a few thousand entries, through a first run, a run on a
// grown table, an /a run and a run with nothing new, both must leave the
// same collection, report, history and output, byte for byte.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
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

// What one run (of the generator or of a step) may take. A run takes a
// second or two; on a loaded machine it can take many times that.
constexpr int run_timeout_seconds = 120;

// How a run that did not end with status 0 ended, for a failure message;
// empty when it did.
std::string how_it_ended(const e2e::result& r, int timeout_seconds) {
  if (r.timed_out) {
    // A run through TARNWICK_WRAPPER (valgrind, wine) gets ten times as long.
    const char* wrapped = e2e::wrapper_words().empty() ? "" : " times 10 for TARNWICK_WRAPPER";
    return "timed out: killed after " + std::to_string(timeout_seconds) + " s" + wrapped +
           " (a loaded machine?)";
  }
  if (r.signal != 0) return "killed by signal " + std::to_string(r.signal);
  if (r.status != 0) return "exit status " + std::to_string(r.status);
  return {};
}

// Writes a generated cache into `dir`.
void generate(const fs::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv{gencache_path(), "--out", dir.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  e2e::result r = e2e::run_program(argv, dir.parent_path(), {}, run_timeout_seconds);
  const std::string ended = how_it_ended(r, run_timeout_seconds);
  ASSERT_TRUE(ended.empty()) << "generator failed: " << ended << "\n" << r.err;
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

const std::vector<std::string> cache_args = {"--entries",   "800",  "--grow",     "400",
                                             "--seed",      "1996", "--page-kib", "1:3",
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

using outcome_of = e2e::tree (*)(const e2e::sandbox&);

// `threads`: the page pass's thread count; "" leaves the harness's.
// `without`: the optimisations turned off (TARNWICK_WITHOUT).
// A step that does not finish (timed out, killed, a status other than 0)
// is the last: it may leave copies that no index lists, which the next
// step would collect again under the next free names (photo00Z.jpg, then
// photo010.jpg), a difference between the builds that says nothing about
// the program. That step is named as the failure instead.
std::vector<step_result> run_steps(const e2e::sandbox& box, const std::string& binary,
                                   outcome_of kept = outcome, const std::string& threads = "",
                                   const std::string& without = "",
                                   int timeout_seconds = run_timeout_seconds) {
  std::vector<step_result> results;
  for (const step& s : steps) {
    if (s.grow_table) {
      fs::copy_file(box.root() / "net/cache/fat.grown", box.root() / "net/cache/fat",
                    fs::copy_options::overwrite_existing);
    }
    e2e::invocation how;
    how.args = s.args;
    how.binary = binary;
    how.timeout_seconds = timeout_seconds;
    if (!threads.empty()) how.env.emplace_back("TARNWICK_PAGE_THREADS", threads);
    if (!without.empty()) how.env.emplace_back("TARNWICK_WITHOUT", without);
    step_result r{box.run(how), {}};
    r.files = kept(box);
    const std::string ended = how_it_ended(r.run, timeout_seconds);
    results.push_back(std::move(r));
    if (!ended.empty()) {
      ADD_FAILURE() << "step \"" << s.name << "\" of " << binary << " (page threads "
                    << (threads.empty() ? e2e::default_page_threads : threads.c_str())
                    << (without.empty() ? "" : ", without ") << without
                    << ") did not finish: " << ended
                    << "; the later steps were not run and nothing was compared\n"
                    << results.back().run.err;
      break;
    }
  }
  return results;
}

// Every step ran to its end (run_steps has said which one did not).
bool all_ran(const std::vector<step_result>& results) { return results.size() == std::size(steps); }

// The program's page pass on one thread and on four against the reference.
TEST(E2eDifferential, IndexedAndPlainLookupsLeaveTheSameCollection) {
  e2e::sandbox plain_box;
  generate(plain_box.root(), cache_args);
  if (HasFatalFailure()) return;
  const std::vector<step_result> plain = run_steps(plain_box, e2e::plain_binary_path());
  if (!all_ran(plain)) return;

  std::vector<step_result> indexed;
  for (const char* threads : {"1", "4"}) {
    e2e::sandbox indexed_box;
    generate(indexed_box.root(), cache_args);
    if (HasFatalFailure()) return;
    indexed = run_steps(indexed_box, e2e::binary_path(), outcome, threads);
    if (!all_ran(indexed)) return;
    for (std::size_t k = 0; k < std::size(steps); ++k) {
      SCOPED_TRACE(std::string(steps[k].name) + ", " + threads + " threads");
      const step_result& a = indexed[k];
      const step_result& b = plain[k];
      ASSERT_EQ(a.run.status, 0) << a.run.err;
      ASSERT_EQ(b.run.status, 0) << b.run.err;
      EXPECT_TRUE(e2e::same_bytes(b.run.out, a.run.out)) << "standard output";
      EXPECT_TRUE(e2e::same_bytes(b.run.err, a.run.err)) << "standard error";
      EXPECT_TRUE(e2e::same_tree(b.files, a.files));
    }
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

// Both sets of runs leave the same output, files and messages, step by step.
void expect_same_steps(const std::vector<step_result>& got, const std::vector<step_result>& want) {
  for (std::size_t k = 0; k < std::size(steps); ++k) {
    SCOPED_TRACE(steps[k].name);
    const step_result& a = got[k];
    const step_result& b = want[k];
    ASSERT_EQ(a.run.status, 0) << a.run.err;
    ASSERT_EQ(b.run.status, 0) << b.run.err;
    EXPECT_TRUE(e2e::same_bytes(b.run.out, a.run.out)) << "standard output";
    EXPECT_TRUE(e2e::same_bytes(b.run.err, a.run.err)) << "standard error";
    EXPECT_TRUE(e2e::same_tree(b.files, a.files));
  }
}

// One optimisation off, every other on, against the reference build.
class E2eWithout : public ::testing::TestWithParam<const char*> {};

TEST_P(E2eWithout, LeavesWhatTheReferenceBuildLeaves) {
  e2e::sandbox plain_box, box;
  generate(plain_box.root(), cache_args);
  generate(box.root(), cache_args);
  if (HasFatalFailure()) return;
  const std::vector<step_result> plain = run_steps(plain_box, e2e::plain_binary_path());
  const std::vector<step_result> got = run_steps(box, e2e::binary_path(), outcome, "4", GetParam());
  if (!all_ran(plain) || !all_ran(got)) return;
  expect_same_steps(got, plain);
  EXPECT_GT(count_lines_starting(got[0].run.out, "out\\"), 550u) << "new copies of run 1";
}

INSTANTIATE_TEST_SUITE_P(E2eDifferential, E2eWithout,
                         ::testing::Values("lookup_indexes", "shared_strings", "pass_cursor",
                                           "directory_cache", "rename_swap", "deferred_copies",
                                           "name_skips", "page_threads"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// Pages past the 256 KiB an older page may be held in memory while it waits
// for its turn: the threaded pass does them again on the run's own thread.
TEST(E2eDifferential, PagesPastTheKeptPageLimitLeaveTheSameCollection) {
  const std::vector<std::string> big_pages = {"--entries",   "60", "--grow",     "20",
                                              "--seed",      "7",  "--page-kib", "200:600",
                                              "--image-kib", "0:1"};
  e2e::sandbox plain_box, box;
  generate(plain_box.root(), big_pages);
  generate(box.root(), big_pages);
  if (HasFatalFailure()) return;
  const std::vector<step_result> plain = run_steps(plain_box, e2e::plain_binary_path());
  const std::vector<step_result> got = run_steps(box, e2e::binary_path(), outcome, "4");
  if (!all_ran(plain) || !all_ran(got)) return;
  expect_same_steps(got, plain);
  const e2e::tree& first = got[0].files;
  EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](const auto& kv) {
    return kv.first.starts_with("out/") && kv.first.ends_with(".htm") &&
           kv.second.size() > 256 * 1024 && kv.second.find("=file:/") != std::string::npos;
  })) << "no rewritten page past 256 KiB";
}

// Pages whose copy waits for the page pass must come out as if copied at
// once, also when cached files lie in the output directory itself, where
// the intake makes the waiting copies before it reads such a file.

using arrangement = std::function<void(const fs::path&)>;

// Every fourth entry's cached file is moved into out\ and its table line
// (in both tables) names it there.
void move_some_cached_files_to_out(const fs::path& root) {
  for (const char* table : {"net/cache/fat", "net/cache/fat.grown"}) {
    const std::string text = e2e::read_host_file(root / table);
    std::string moved;
    std::size_t at = 0, index = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      end = end == std::string::npos ? text.size() : end + 1;
      std::string line = text.substr(at, end - at);
      at = end;
      const std::size_t cached = line.find(" net\\cache\\");
      if (cached != std::string::npos && index++ % 4 == 1) {
        const std::size_t name_at = cached + 11;
        const std::string name = line.substr(name_at, line.find(' ', name_at) - name_at);
        line.replace(cached, 11, " out\\");
        std::error_code ec;
        fs::rename(root / "net/cache" / name, root / "out" / name, ec);  // once per file
      }
      moved += line;
    }
    ASSERT_GT(index, 100u) << table;
    std::ofstream(root / table, std::ios::binary | std::ios::trunc) << moved;
  }
}

// The output directory is the cache directory: every cached file lies there.
void use_the_cache_as_output(const fs::path& root) {
  std::ofstream(root / "tarnwick.cfg", std::ios::binary | std::ios::trunc)
      << "net\\cache\\\r\nimages\\\r\nnet\\\r\nnet\\cache\\\r\n";
}

// The local names of the pages a first run over this arrangement collects.
std::vector<std::string> first_run_pages(const arrangement& arrange) {
  e2e::sandbox scratch;
  generate(scratch.root(), cache_args);
  if (::testing::Test::HasFatalFailure()) return {};
  arrange(scratch.root());
  e2e::invocation how;
  how.binary = e2e::plain_binary_path();
  how.timeout_seconds = run_timeout_seconds;
  const std::string ended = how_it_ended(scratch.run(how), how.timeout_seconds);
  if (!ended.empty()) {
    ADD_FAILURE() << "the run that finds the first run's pages did not finish: " << ended;
    return {};
  }
  std::vector<std::string> names;
  const std::string index = scratch.read("out/page.idx");
  for (std::size_t at = 0; at < index.size();) {
    std::size_t end = index.find("\r\n", at);
    if (end == std::string::npos) end = index.size();
    const std::string line = index.substr(at, end - at);
    at = end + 2;
    if (line.ends_with(' ')) names.push_back(line.substr(0, line.find(' ')));  // no fragment
  }
  return names;
}

// Lines whose cached files are the copies of pages that earlier lines of
// the same table collect: every 40th such page, taken as a new object of
// `type` named zqcopyN + `extn`.
std::string lines_naming_copies(const std::vector<std::string>& pages, const std::string& type,
                                const std::string& extn) {
  std::string lines;
  for (std::size_t k = 0; k * 40 < pages.size(); ++k)
    lines += "0 0 0 out\\" + pages[k * 40] + " http://copies.example/zqcopy" + std::to_string(k) +
             extn + " " + type + " 0\r\n";
  return lines;
}

// Ends the first table with `lines`; the grown table keeps beginning with it.
void append_to_first_table(const fs::path& root, const std::string& lines) {
  const std::string fat = e2e::read_host_file(root / "net/cache/fat");
  const std::string grown = e2e::read_host_file(root / "net/cache/fat.grown");
  ASSERT_TRUE(grown.starts_with(fat));
  std::ofstream(root / "net/cache/fat", std::ios::binary | std::ios::trunc) << fat << lines;
  std::ofstream(root / "net/cache/fat.grown", std::ios::binary | std::ios::trunc)
      << fat << lines << grown.substr(fat.size());
}

e2e::tree whole_tree(const e2e::sandbox& box) { return box.snapshot(); }

// Runs the steps in both builds over the arranged cache and compares them;
// gives what the first run of the indexed build printed.
std::string compare_builds(const arrangement& arrange, const std::string& output_dir) {
  e2e::sandbox indexed_box, plain_box;
  generate(indexed_box.root(), cache_args);
  generate(plain_box.root(), cache_args);
  if (::testing::Test::HasFatalFailure()) return {};
  arrange(indexed_box.root());
  arrange(plain_box.root());
  if (::testing::Test::HasFatalFailure()) return {};

  const std::vector<step_result> indexed = run_steps(indexed_box, e2e::binary_path(), whole_tree);
  const std::vector<step_result> plain = run_steps(plain_box, e2e::plain_binary_path(), whole_tree);
  if (!all_ran(indexed) || !all_ran(plain)) return {};
  for (std::size_t k = 0; k < std::size(steps); ++k) {
    SCOPED_TRACE(steps[k].name);
    const step_result& a = indexed[k];
    const step_result& b = plain[k];
    EXPECT_EQ(a.run.status, 0) << a.run.err;
    EXPECT_EQ(b.run.status, 0) << b.run.err;
    EXPECT_TRUE(e2e::same_bytes(b.run.out, a.run.out)) << "standard output";
    EXPECT_TRUE(e2e::same_bytes(b.run.err, a.run.err)) << "standard error";
    EXPECT_TRUE(e2e::same_tree(b.files, a.files));
  }

  // The runs collected and rewrote pages for real.
  std::string dos_dir = output_dir;
  std::replace(dos_dir.begin(), dos_dir.end(), '/', '\\');
  EXPECT_GT(count_lines_starting(indexed[0].run.out, dos_dir), 550u) << "new copies of run 1";
  EXPECT_GT(count_lines_starting(indexed[1].run.out, dos_dir), 250u) << "new copies of run 2";
  const e2e::tree& first = indexed[0].files;
  EXPECT_TRUE(std::any_of(first.begin(), first.end(), [&](const auto& kv) {
    return kv.first.starts_with(output_dir) && kv.second.find("=file:/") != std::string::npos;
  })) << "no link was rewritten";
  EXPECT_TRUE(first.count(output_dir + "page.idx"));
  return indexed[0].run.out;
}

// Moves some cached files into out\ and ends the first table with lines of
// `type` whose cached files are copies of the run's own pages; both builds
// must agree, and the intake must have read those copies.
void compare_with_lines_naming_copies(const std::string& type, const std::string& extn) {
  const std::vector<std::string> pages = first_run_pages(move_some_cached_files_to_out);
  ASSERT_GT(pages.size(), 300u);
  const std::string copies = lines_naming_copies(pages, type, extn);
  const std::string first_output = compare_builds(
      [&](const fs::path& root) {
        move_some_cached_files_to_out(root);
        append_to_first_table(root, copies);
      },
      "out/");
  EXPECT_EQ(count_lines_starting(first_output, "out\\zqcopy"), (pages.size() + 39) / 40);
}

// Images whose cached files are copies of the run's pages: those copies must
// be on disk when the intake reaches them, as copies made at once are.
TEST(E2eDifferential, CachedFilesInTheOutputDirectoryLeaveTheSameCollection) {
  compare_with_lines_naming_copies("image/gif", ".gif");
}

// The same with pages: a page whose cached file is another page's copy is
// copied as that page was collected, not as the page pass rewrote it.
TEST(E2eDifferential, PagesCachedAsCopiesOfEarlierPagesLeaveTheSameCollection) {
  compare_with_lines_naming_copies("text/html", ".htm");
}

TEST(E2eDifferential, TheCacheAsOutputDirectoryLeavesTheSameCollection) {
  compare_builds(use_the_cache_as_output, "net/cache/");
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
  EXPECT_TRUE(
      e2e::same_bytes("out\\\r\nimages\\\r\nnet\\\r\nnet\\cache\\\r\n", ta.at("tarnwick.cfg")));
}

// A step that does not finish ends the steps and is named, with how it
// ended, instead of leaving the next steps a collection cut short to differ
// over. The "program" is a script: one that hangs past a 1-second limit and
// one that fails.
TEST(E2eDifferential, AStepThatDoesNotFinishEndsTheStepsAndIsNamed) {
  if (!e2e::wrapper_words().empty()) GTEST_SKIP() << "the steps' program is a shell script";
  struct row {
    const char* script;
    const char* said;
  } const rows[] = {
      {"#!/bin/sh\nexec sleep 60\n", "timed out: killed after 1 s"},
      {"#!/bin/sh\necho broke off >&2\nexit 3\n", "exit status 3"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.said);
    e2e::sandbox box(e2e::tree{{"program", c.script}, {"net/cache/fat.grown", ""}});
    fs::permissions(box.root() / "program", fs::perms::owner_all);
    ::testing::TestPartResultArray failures;
    std::vector<step_result> results;
    {
      ::testing::ScopedFakeTestPartResultReporter catcher(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      results = run_steps(box, (box.root() / "program").string(), outcome, "", "", 1);
    }
    EXPECT_EQ(results.size(), 1u) << "steps ran after the one that did not finish";
    EXPECT_FALSE(all_ran(results));
    bool named = false;
    for (int k = 0; k < failures.size(); ++k) {
      const std::string message = failures.GetTestPartResult(k).message();
      named |= message.find("step \"first run\"") != std::string::npos &&
               message.find(c.said) != std::string::npos &&
               message.find("nothing was compared") != std::string::npos;
    }
    EXPECT_TRUE(named) << "no failure names the step and how it ended";
  }
}

}  // namespace

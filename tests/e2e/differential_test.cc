// The program against its reference build, which has every optimisation of
// store/optimisations.h off: every lookup by a walk along the lists (no
// lookup indexes), each string kept apart (no sharing), the page pass's
// walk from the head of the list (no pass cursor), every name tried from
// the start of its sequence (no name skips), every directory asked of the
// host (no directory cache), a page put in place by rename (no swap), every
// page copied at intake (no deferred copies), the page pass on one thread,
// every byte copied through the program (no kernel copy), each cached file
// tested before it is opened (no single open), every copy of the intake
// made by the run's own thread (no file workers), every file asked for by
// its whole path (no directory handles), every directory listed at its
// first name (no lazy listings) and every cached file tested by the run's
// own thread at its turn (no tests ahead). The program also runs with each
// optimisation turned off alone (TARNWICK_WITHOUT), so that a difference
// names the one that diverged. Over a generated cache of a few
// thousand entries, through a first run, a run on a grown table, an /a run
// and a run with nothing new, both must leave the same collection, report,
// history and output, byte for byte; and so they must after a disk that
// failed part-way (the failing-disk rows, below).
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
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

// Puts the grown table in place from the step that grows it on, and makes
// the run of `binary` for step `s` (`threads` pins the page pass's).
e2e::invocation prepare_step(const e2e::sandbox& box, const step& s, const std::string& binary,
                             const std::string& threads, int timeout_seconds) {
  if (s.grow_table) {
    fs::copy_file(box.root() / "net/cache/fat.grown", box.root() / "net/cache/fat",
                  fs::copy_options::overwrite_existing);
  }
  e2e::invocation how;
  how.args = s.args;
  how.binary = binary;
  how.timeout_seconds = timeout_seconds;
  if (!threads.empty()) how.env.emplace_back("TARNWICK_PAGE_THREADS", threads);
  return how;
}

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
    e2e::invocation how = prepare_step(box, s, binary, threads, timeout_seconds);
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

INSTANTIATE_TEST_SUITE_P(
    E2eDifferential, E2eWithout,
    ::testing::Values("lookup_indexes", "shared_strings", "pass_cursor", "directory_cache",
                      "rename_swap", "deferred_copies", "name_skips", "page_threads", "link_memo",
                      "pass_link_memo", "kernel_copy", "open_once", "file_workers", "dir_handles",
                      "lazy_listings", "tests_ahead", "index_repeats", "index_views", "held_lines",
                      "kernel_pages"),
    [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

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

// Pages the pass leaves as they came (half of them hold no link) go out
// by copies inside the kernel, a run at a time past 64 KiB: both builds
// still leave the same collection, and such pages hold their cached bytes.
TEST(E2eDifferential, PagesLeftAsTheyCameLeaveTheSameCollection) {
  const std::vector<std::string> unlinked = {"--entries",   "300",  "--grow",           "100",
                                             "--seed",      "1997", "--page-kib",       "1:150",
                                             "--image-kib", "0:2",  "--unlinked-pages", "50"};
  e2e::sandbox plain_box, box;
  generate(plain_box.root(), unlinked);
  generate(box.root(), unlinked);
  if (HasFatalFailure()) return;
  const std::vector<step_result> plain = run_steps(plain_box, e2e::plain_binary_path());
  const std::vector<step_result> got = run_steps(box, e2e::binary_path(), outcome, "4");
  if (!all_ran(plain) || !all_ran(got)) return;
  expect_same_steps(got, plain);
  const e2e::tree cached = box.snapshot();
  auto left_as_it_came = [&](const auto& kv, std::size_t bigger_than) {
    if (!kv.first.starts_with("out/") || kv.second.size() <= bigger_than) return false;
    if (kv.second.find("=file:/") != std::string::npos) return false;
    return std::any_of(cached.begin(), cached.end(), [&](const auto& c) {
      return c.first.starts_with("net/cache/") && c.second == kv.second;
    });
  };
  const e2e::tree& first = got[0].files;
  EXPECT_TRUE(std::any_of(first.begin(), first.end(), [&](const auto& kv) {
    return left_as_it_came(kv, 64 * 1024);
  })) << "no page past 64 KiB left as it came";
  EXPECT_TRUE(any_file_holds(first, "=file:/")) << "no link was rewritten";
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

// A failing disk. The builds write in different orders (the program copies
// a new page while the page pass rewrites it, the reference build at
// intake, and the threads interleave their writes), so a fault that hit
// "the Nth write" would hit each build somewhere else. Each fault here
// strikes both at the same place: every write to one named file of the
// output directory fails (strace), or the output directory lies on a disk
// that is full before the run begins. The grown table's run meets the
// fault; a rerun on a working disk and an /a run follow, and after those
// both builds must have left the same collection, report, history and
// output, byte for byte.
//
// Where the fault strikes a new page, what the failed run itself leaves
// differs by design: the program's page pass rewrote the links to that page
// (it was still on the list) before its copy failed, and printed its turn,
// while the reference build had dropped it at intake. The rest of what that
// run leaves on disk must be the same. And the reference build frees a
// failed copy's name at once, so that a later entry of the same run is
// given it, where the program keeps it taken until the page pass: when such
// a later entry exists, the two builds name some pages differently, for
// good. That case is held to the same collection once the names are
// matched by URL.

const std::vector<std::string> disk_cache_args = {"--entries",   "400",  "--grow",     "200",
                                                  "--seed",      "1996", "--page-kib", "1:3",
                                                  "--image-kib", "0:2"};

const step disk_steps[] = {
    {"first run", {}, false},
    {"grown table, failing disk", {}, true},
    {"rerun, working disk", {}, false},
    {"rewrite all (/a)", {"/a"}, false},
};
constexpr std::size_t failing_step = 1;

// What the two builds must leave alike once the disk failed.
enum class alike {
  everywhere,   // every run leaves the same bytes, the failed one too
  on_disk,      // the failed run leaves the same files but for the links to
                // the lost page; its output and messages differ
  up_to_names,  // the failed run is only sound; later runs leave the same
                // files once the names of the same URLs are matched, and
                // the same lines in the indexes, history and report
};

// How the disk fails in the failing step: writes to one file of the output
// directory fail, or, with no file, the output directory's disk is full.
struct disk_fault {
  const char* label;
  // The file, chosen from the indexes before and after a fault-free run of
  // that step; null for a full disk.
  std::string (*file)(const e2e::tree& before, const e2e::tree& after);
  alike how;
};

std::vector<std::string> crlf_lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

// The local names that `index` lists after a run and did not list before,
// in their order; fragment entries (a page line that ends in one) left out.
std::vector<std::string> new_names(const e2e::tree& before, const e2e::tree& after,
                                   const std::string& index) {
  auto name_of = [](const std::string& line) { return line.substr(0, line.find(' ')); };
  std::set<std::string> old;
  for (const std::string& line : crlf_lines_of(before.count(index) ? before.at(index) : ""))
    old.insert(name_of(line));
  std::vector<std::string> names;
  for (const std::string& line : crlf_lines_of(after.count(index) ? after.at(index) : "")) {
    if (old.count(name_of(line)) || (index == "out/page.idx" && !line.ends_with(' '))) continue;
    names.push_back(name_of(line));
  }
  return names;
}

const disk_fault disk_faults[] = {
    {"first new image",
     [](const e2e::tree& before, const e2e::tree& after) {
       const std::vector<std::string> images = new_names(before, after, "out/image.idx");
       return images.empty() ? std::string() : images.front();
     },
     alike::everywhere},
    {"last new page",
     [](const e2e::tree& before, const e2e::tree& after) {
       const std::vector<std::string> pages = new_names(before, after, "out/page.idx");
       return pages.empty() ? std::string() : pages.back();
     },
     alike::on_disk},
    // A page whose name's first six characters and extension a later page
    // of the run shares: in the reference build that page is given the
    // name the failed copy freed.
    {"new page before others of its name",
     [](const e2e::tree& before, const e2e::tree& after) {
       const std::vector<std::string> pages = new_names(before, after, "out/page.idx");
       auto stem = [](const std::string& name) {
         std::string folded = name.substr(0, 6) + name.substr(name.find('.'));
         for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
         return folded;
       };
       for (std::size_t k = 0; k < pages.size(); ++k)
         for (std::size_t later = k + 1; later < pages.size(); ++later)
           if (stem(pages[k]) == stem(pages[later])) return pages[k];
       return std::string();
     },
     alike::up_to_names},
    {"page index", [](const e2e::tree&, const e2e::tree&) { return std::string("page.idx.new"); },
     alike::everywhere},
    {"full disk", nullptr, alike::on_disk},
};

// The local name of each URL that the indexes of `files` list (fragment
// entries left out), by index and URL.
std::map<std::string, std::string> names_by_url(const e2e::tree& files) {
  std::map<std::string, std::string> names;
  for (const std::string index : {"out/page.idx", "out/image.idx"}) {
    if (!files.count(index)) continue;
    for (const std::string& line : crlf_lines_of(files.at(index))) {
      const std::size_t space = line.find(' ');
      if (space == std::string::npos) continue;
      if (index == "out/page.idx" && !line.ends_with(' ')) continue;  // a fragment entry
      names.emplace(index + line.substr(space), line.substr(0, space));
    }
  }
  return names;
}

// A byte that a local name may hold, where the files write one.
bool in_name(char c) {
  return std::string_view(" /\\()#<>=\"\t\r\n").find(c) == std::string_view::npos;
}

// `text` with each local name that `to` holds replaced by its value.
std::string renamed(const std::string& text, const std::map<std::string, std::string>& to) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = at;
    while (end < text.size() && in_name(text[end])) ++end;
    if (end == at) {
      out += text[at++];
      continue;
    }
    const std::string word = text.substr(at, end - at);
    const auto it = to.find(word);
    out += it != to.end() ? it->second : word;
    at = end;
  }
  return out;
}

// `t` with the lines of the files that list the collection sorted: which
// entries a rerun takes again, and so where their lines stand, depends on
// where the fault struck.
e2e::tree in_any_order(e2e::tree t) {
  for (const char* path : {"out/page.idx", "out/image.idx", "net/tarnwick.hst", "tarnwick.rpt"}) {
    if (!t.count(path)) continue;
    std::vector<std::string> lines = crlf_lines_of(t.at(path));
    std::sort(lines.begin(), lines.end());
    t[path] = e2e::crlf(lines);
  }
  return t;
}

// `got` with the program's local names replaced by the reference build's
// names of the same URLs.
step_result with_names_of(const step_result& got, const step_result& plain) {
  const std::map<std::string, std::string> ours = names_by_url(got.files);
  const std::map<std::string, std::string> theirs = names_by_url(plain.files);
  std::map<std::string, std::string> to;
  for (const auto& [url, name] : ours)
    if (const auto it = theirs.find(url); it != theirs.end() && it->second != name)
      to.emplace(name, it->second);
  if (to.empty()) return got;
  step_result r{got.run, {}};
  r.run.out = renamed(got.run.out, to);
  r.run.err = renamed(got.run.err, to);
  for (const auto& [path, bytes] : got.files)
    r.files.emplace(renamed(path, to), renamed(bytes, to));
  return r;
}

// Why strace cannot make the program's writes fail here; "" when it can.
std::string why_no_strace() {
  if (!e2e::wrapper_words().empty()) return "strace cannot trace the program under a wrapper";
  e2e::result r = e2e::run_program({"strace", "-f", "-qq", "-o", "/dev/null", "true"},
                                   fs::temp_directory_path(), {}, 30, false);
  if (r.status != 0) return "strace is missing or cannot trace here (scripts/test installs it)";
  return "";
}

// The output directory on a disk of its own (a tmpfs, so as root only),
// which can be made full and given room again.
class small_disk {
 public:
  explicit small_disk(const fs::path& where) : at_(where) {
    mounted_ = geteuid() == 0 && mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=64m,mode=0777") == 0;
  }
  ~small_disk() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  small_disk(const small_disk&) = delete;
  small_disk& operator=(const small_disk&) = delete;

  bool mounted() const { return mounted_; }
  // No room left: the disk is as big as what it holds.
  bool fill() {
    struct statvfs st {};
    if (statvfs(at_.c_str(), &st) != 0) return false;
    const unsigned long long used = (st.f_blocks - st.f_bfree) * st.f_frsize;
    return resize("size=" + std::to_string(used / 1024) + "k");
  }
  bool make_room() { return resize("size=64m"); }

 private:
  bool resize(const std::string& size) {
    return mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT, size.c_str()) == 0;
  }
  fs::path at_;
  bool mounted_ = false;
};

// The steps over a generated cache in `box` with `binary`; the failing
// step's writes to out\ + `file` fail, or with `disk` it starts full.
// `threads` as for run_steps; only the first `count` steps are run.
std::vector<step_result> run_disk_steps(const e2e::sandbox& box, const std::string& binary,
                                        const std::string& file, small_disk* disk,
                                        const std::string& threads,
                                        std::size_t count = std::size(disk_steps)) {
  std::vector<step_result> results;
  for (std::size_t k = 0; k < count; ++k) {
    const step& s = disk_steps[k];
    e2e::invocation how = prepare_step(box, s, binary, threads, run_timeout_seconds);
    if (k == failing_step && disk != nullptr) {
      EXPECT_TRUE(disk->fill()) << "the disk was not filled";
    }
    if (k == failing_step && !file.empty()) {
      how.binary = "strace";
      // A copy in the kernel writes without write(2): copy_file_range fails too.
      how.args = {"-f",  "-qq",
                  "-o",  "/dev/null",
                  "-P",  (fs::canonical(box.root() / "out") / file).string(),
                  "-e",  "trace=write,copy_file_range",
                  "-e",  "inject=write,copy_file_range:error=ENOSPC",
                  binary};
      how.args.insert(how.args.end(), s.args.begin(), s.args.end());
      // A sanitizer's leak checker cannot work under a tracer.
      const char* asan = std::getenv("ASAN_OPTIONS");
      how.env.emplace_back("ASAN_OPTIONS",
                           std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");
    }
    step_result r{box.run(how), {}};
    if (k == failing_step && disk != nullptr) {
      EXPECT_TRUE(disk->make_room());
    }
    r.files = outcome(box);
    results.push_back(std::move(r));
  }
  return results;
}

// The out\ files of a tree, by name.
e2e::tree out_files(const e2e::tree& t) {
  e2e::tree out;
  for (const auto& [path, bytes] : t)
    if (path.starts_with("out/")) out.emplace(path.substr(4), bytes);
  return out;
}

// Every name the indexes list is a file of out\ (a fragment's page too).
void expect_listed_files_there(const e2e::tree& files) {
  const e2e::tree out = out_files(files);
  for (const char* index : {"page.idx", "image.idx"}) {
    if (!out.count(index)) continue;
    for (const std::string& line : crlf_lines_of(out.at(index))) {
      const std::string name = line.substr(0, line.find(' '));
      EXPECT_TRUE(out.count(name)) << index << " lists " << name << ", which is not there";
    }
  }
}

// A failed row names its fault.
void PrintTo(const disk_fault& fault, std::ostream* os) { *os << fault.label; }

class E2eFailingDisk : public ::testing::TestWithParam<disk_fault> {};

// The program's steps against the reference build's, over a disk that
// failed at out\ + `file` (none: a full disk).
void expect_alike(const disk_fault& fault, const std::string& file,
                  const std::vector<step_result>& got, const std::vector<step_result>& plain) {
  for (std::size_t k = 0; k < std::size(disk_steps); ++k) {
    SCOPED_TRACE(disk_steps[k].name);
    const step_result& b = plain[k];
    const step_result a = fault.how == alike::up_to_names ? with_names_of(got[k], b) : got[k];
    ASSERT_EQ(a.run.status, 0) << a.run.err;
    ASSERT_EQ(b.run.status, 0) << b.run.err;
    expect_listed_files_there(a.files);
    expect_listed_files_there(b.files);
    if (k == failing_step && fault.how != alike::everywhere) continue;
    if (fault.how == alike::up_to_names) {
      // The same fault struck the entries that the reference build gave
      // the failed name after it, too: the reruns take again different
      // entries and print different lines.
      EXPECT_TRUE(e2e::same_tree(in_any_order(b.files), in_any_order(a.files)));
      continue;
    }
    EXPECT_TRUE(e2e::same_bytes(b.run.out, a.run.out)) << "standard output";
    EXPECT_TRUE(e2e::same_bytes(b.run.err, a.run.err)) << "standard error";
    EXPECT_TRUE(e2e::same_tree(b.files, a.files));
  }

  // Both builds met the fault.
  const step_result& failed = got[failing_step];
  const step_result& plain_failed = plain[failing_step];
  for (const step_result* r : {&failed, &plain_failed})
    EXPECT_GT(count_lines_starting(r->run.err, "tarnwick: "), 0u) << r->run.err;
  if (!file.empty() && file != "page.idx.new") {  // a copy
    for (const step_result* r : {&failed, &plain_failed})
      EXPECT_FALSE(r->files.count("out/" + file)) << "the failed copy was left behind";
    EXPECT_TRUE(got[failing_step + 1].files.count("out/" + file))
        << "the rerun did not collect it under its name";
  }
  if (fault.how == alike::on_disk) {
    // The files the failed run left are the same in both builds, but for
    // the pages in which the program rewrote the links to the lost page.
    const e2e::tree b = out_files(plain_failed.files);
    e2e::tree a = out_files(failed.files);
    for (auto& [name, bytes] : a)
      if (!file.empty() && bytes.find("=file:/" + file) != std::string::npos && b.count(name))
        bytes = b.at(name);
    EXPECT_TRUE(e2e::same_tree(b, a));
    for (const char* path : {"net/tarnwick.hst", "tarnwick.rpt"}) {
      ASSERT_TRUE(failed.files.count(path) && plain_failed.files.count(path)) << path;
      EXPECT_TRUE(e2e::same_bytes(plain_failed.files.at(path), failed.files.at(path))) << path;
    }
  }
  if (file.empty()) {
    // Nothing could be written: the output directory is as the first run
    // left it.
    EXPECT_TRUE(e2e::same_tree(out_files(got[0].files), out_files(failed.files)));
  }
  EXPECT_GT(count_lines_starting(got[failing_step + 1].run.out, "out\\"), 0u)
      << "the rerun collected nothing";
}

// The program on one thread and on four: a copy made by the page pass
// fails on the run's own thread or on a helper.
TEST_P(E2eFailingDisk, BothBuildsMeetItAlikeAndARerunConverges) {
  const disk_fault& fault = GetParam();
  std::string file;
  if (fault.file != nullptr) {
    if (std::string why = why_no_strace(); !why.empty()) GTEST_SKIP() << why;
    // The file to fail, from a fault-free run of the same steps.
    e2e::sandbox scratch;
    generate(scratch.root(), disk_cache_args);
    if (HasFatalFailure()) return;
    const std::vector<step_result> clean =
        run_disk_steps(scratch, e2e::plain_binary_path(), "", nullptr, "", failing_step + 1);
    file = fault.file(clean[0].files, clean[1].files);
    ASSERT_FALSE(file.empty()) << "the grown table's run collected nothing of that kind";
  }
  SCOPED_TRACE(fault.label + std::string(file.empty() ? "" : ": out\\" + file));

  // The runs over a fresh box; none where the small disk cannot be made.
  auto steps_of = [&](const std::string& binary, const std::string& threads) {
    e2e::sandbox box;
    generate(box.root(), disk_cache_args);
    if (HasFatalFailure()) return std::vector<step_result>{};
    std::unique_ptr<small_disk> disk;
    if (file.empty()) {
      disk = std::make_unique<small_disk>(box.root() / "out");
      if (!disk->mounted()) return std::vector<step_result>{};
    }
    return run_disk_steps(box, binary, file, disk.get(), threads);
  };
  const std::vector<step_result> plain = steps_of(e2e::plain_binary_path(), "");
  if (HasFatalFailure()) return;
  if (plain.empty())
    GTEST_SKIP() << "needs root and tmpfs mounts (to give the output directory a small disk)";
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    const std::vector<step_result> got = steps_of(e2e::binary_path(), threads);
    ASSERT_EQ(got.size(), plain.size()) << "the second small disk could not be made";
    expect_alike(fault, file, got, plain);
  }
}

INSTANTIATE_TEST_SUITE_P(E2eDifferential, E2eFailingDisk, ::testing::ValuesIn(disk_faults),
                         [](const ::testing::TestParamInfo<disk_fault>& info) {
                           std::string name = info.param.label;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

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

#include "rewriter/page_workers.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "intake/deferred_copies.h"
#include "platform/dos_path.h"
#include "rewriter/copied_page.h"
#include "rewriter/links.h"
#include "rewriter/page_pass.h"
#include "rewriter/page_walk.h"
#include "rewriter/round_barrier.h"
#include "rewriter/tag_scanner.h"
#include "store/copy.h"
#include "store/entry.h"
#include "store/messages.h"

namespace tarnwick {

namespace {

constexpr std::size_t max_page_threads = 8;
// Pages handed out per thread and round: enough that one big page does not
// keep the others waiting long, few enough that the open files stay few.
constexpr std::size_t pages_per_thread = 8;
// A page of a round holds at most two files open (what it reads, what it
// writes), and two rounds are open at once: the one being scanned and the
// next. The run's own turns open a few more (a page, the temporary file, a
// directory being listed).
constexpr std::size_t files_per_page = 4;
constexpr std::size_t files_of_turns = 8;

// One entry of the page list, as the round found it.
struct page_job {
  enum class kind {
    in_order,  // done by the run's own thread when its turn comes
    beside,    // a new page, copied and rewritten by whichever thread is free
    rewrite,   // an older page, scanned into memory by whichever thread is
               // free and put in its place on its turn
  };
  const entry* page = nullptr;
  kind how = kind::in_order;
  std::string filename, path, source;
  bool checked = false;  // beside: the intake found the cached file readable
  std::unique_ptr<byte_source> from;
  std::unique_ptr<byte_sink> to;
  copied_page* copied = nullptr;  // beside: `to`, where the copy goes through one
  bool readable = false;          // the file to read (cached file or page) could be opened
  bool created = false;           // beside: and the new page created
  scan_effects effects;
  bool read_ok = false, written = false;
  bool counted = false;  // among the pending pages
  bool changed = false;  // rewrite: the scan changed the page
  std::string text;      // rewrite: the page as the scan left it
};

// An older page held in memory while it waits for its turn is at most this
// big; a bigger one is done again on its turn, on the run's own thread. A
// round holds no more than its pages times this.
constexpr std::size_t max_kept_page = 256 * 1024;

// Where a rewrite's scan puts the page: memory, up to max_kept_page. Past
// that it stops the scan (through the record's `full`).
struct kept_page final : byte_sink {
  kept_page(std::string& t, scan_effects& e) : text(t), effects(e) {}
  bool write(const char* data, std::size_t n) override {
    if (text.size() + n > max_kept_page) {
      effects.full = true;
      return false;
    }
    text.append(data, n);
    return true;
  }
  bool close() override { return true; }
  std::string& text;
  scan_effects& effects;
};

// The folded names of the pages that jobs of rounds not yet finished may
// still write, each with the number of those jobs: a later visit of such a
// page must wait for its turn, to read what they leave there.
using pending_pages = std::unordered_map<std::string, std::size_t>;

// A page whose scan can run on any thread: its name passes the checks the
// plain pass makes, and no job of a round not yet finished may still write
// its file. A new page of this run (a deferred copy waits for it) is copied
// and rewritten there; an older page is scanned into memory. Everything
// else keeps its turn on the run's own thread.
void classify(pass_state& r, page_job& j, pending_pages& pending) {
  const std::string filename(j.page->filename);
  j.filename = filename;
  if (page_left_alone(r.coll.where, filename)) return;  // its turn warns
  j.counted = true;
  if (pending[fold_case(filename)]++ != 0) return;  // waits for its turn
  std::optional<taken_copy> copy = take_deferred_copy(r.deferred, filename);
  if (!copy) {
    // An older page: read, on this thread, and scanned beside the others.
    j.how = page_job::kind::rewrite;
    j.path = r.coll.where.pagedir + filename;
    j.from = r.host.fs.open_read(j.path);
    j.readable = j.from != nullptr;
    return;
  }
  j.how = page_job::kind::beside;
  j.filename = copy->filename;
  j.path = r.coll.where.pagedir + copy->filename;
  j.source = std::move(copy->source);
  j.checked = copy->checked;
  // Opened here, on the run's thread, so that only it ever asks the file
  // system for names; the other threads only read and write.
  file_system& fs = r.host.fs;
  j.from = fs.open_read(j.source);
  j.readable = j.from != nullptr;
  if (j.readable) j.to = fs.open_write(j.path);
  j.created = j.to != nullptr;
  if (!j.created) return;
  page_copy_ends ends = page_copy_ends_for(fs, std::move(j.from), std::move(j.to));
  j.copied = ends.copied;
  j.from = std::move(ends.from);
  j.to = std::move(ends.to);
}

// The next round's pages, in list order, at most `pages` of them; empty at
// the end of the list.
std::vector<page_job> next_round(pass_state& r, std::size_t pages, pending_pages& pending) {
  std::vector<page_job> jobs;
  entry_store& st = r.coll.entries;
  while (jobs.size() < pages) {
    get_next_page(st, r.walk);
    entry* e = r.walk.current;
    if (e == nullptr) break;
    e->done = 1;
    // A fragment entry shares its target's file; the target has its own turn.
    if (!e->ref.empty()) continue;
    page_job& j = jobs.emplace_back();
    j.page = e;
    classify(r, j, pending);
  }
  return jobs;
}

// One page's scan on any thread: it reads the options and the store
// through the view and changes nothing of the run; what the handlers change
// is kept in the job. Closes `in`.
bool scan_kept(const scan_view& v, page_job& j, in_file& in, out_file& out, link_memo* memo) {
  std::int8_t missing = 0;
  std::string tag_text;
  handler_scope s = kept_scope(v, j.page, missing, j.effects, memo);
  bool changed = false;
  copied_page* const copied = j.copied;
  try {
    changed = scan_page(s, tag_text, in, out, [copied] {
      if (copied != nullptr) copied->first_change();
    });
  } catch (const std::bad_alloc&) {
    j.effects.full = true;  // done again on the run's thread
  }
  j.read_ok = !in.failed();
  in.close();
  return changed;
}

// `memo`: the pass's memo of the thread that scans, or null.
void scan_beside(const scan_view& v, page_job& j, link_memo* memo) {
  if (j.how == page_job::kind::rewrite && j.readable) {
    // An older page, into memory: it is put in place on its turn.
    in_file in{std::move(j.from)};
    out_file out{std::make_unique<kept_page>(j.text, j.effects)};
    j.changed = scan_kept(v, j, in, out, memo);
    (void)out.close();
  } else if (j.how == page_job::kind::beside && j.created) {
    // A new page, copied and rewritten straight to its own name.
    in_file in{std::move(j.from)};
    out_file out{std::move(j.to)};
    (void)scan_kept(v, j, in, out, memo);
    j.written = out.close();
  }
}

// An older page's turn: what its scan changed, then the page put in place
// as the plain pass does (a missing page is passed over, one that did not
// change is not written). True when the page could be opened only now.
bool finish_rewrite(pass_state& r, page_job& j) {
  // Not opened with its round (missing, or too many files open at once):
  // done now, as the plain pass does it.
  if (!j.readable) return rewrite_page_in_place(r, *j.page);
  if (j.effects.full) {
    // Kept back more than it may: done once more with every change made
    // at once.
    j.text = std::string();
    (void)rewrite_page_in_place(r, *j.page);
    return false;
  }
  // Fragment entries behind this go again if the page is left as it was
  // (see rewrite_page_in_place).
  const entry* const tail = r.coll.entries.page_tail;
  apply_effects(r.coll.entries, r.report, j.effects);
  if (!j.read_ok) {
    page_left_as_it_was(r.host, j.path, "read error");
    drop_fragments_since(r.coll.entries, tail, r.walk);
  } else if (j.changed && !replace_page(r.host, r.coll.where, j.path, j.text)) {
    drop_fragments_since(r.coll.entries, tail, r.walk);
  }
  return false;
}

// The job's turn, on the run's thread: its line, then what it changed, as
// the plain pass would have made it at this point. True when a file its
// round could not open opened now: the rounds hold too many files.
bool finish(pass_state& r, page_job& j) {
  say(r.host, j.page->filename);
  if (j.how == page_job::kind::in_order) {
    (void)rewrite_page_in_place(r, *j.page);
    return false;
  }
  if (j.how == page_job::kind::rewrite) return finish_rewrite(r, j);
  if (!j.readable || !j.created) {
    // Its round could not open the cached file or create the copy (gone,
    // refused, or too many files open at once): tried once more now, as
    // the plain pass would, with this round's other files closed.
    j.from.reset();
    j.to.reset();
    return copy_and_rewrite(r, *j.page, j.filename, j.path, j.source, j.checked);
  }
  if (j.effects.full) {
    // Kept back more than it may: scanned once more with every change
    // made at once.
    (void)copy_and_rewrite(r, *j.page, j.filename, j.path, j.source, j.checked, false);
    return false;
  }
  // A copy that failed collects nothing: what its scan kept back is
  // dropped with it.
  if (j.read_ok && j.written) {
    apply_effects(r.coll.entries, r.report, j.effects);
    return false;
  }
  discard_partial_copy(r.host, j.path);
  lose_page(r.host, r.coll, j.filename, j.path);
  return false;
}

// Whether a job of the round could not open what it reads or writes: the
// file is gone, or too many files are open at once.
bool opens_failed(const std::vector<page_job>& jobs) {
  return std::any_of(jobs.begin(), jobs.end(), [](const page_job& j) {
    return (j.how == page_job::kind::rewrite && !j.readable) ||
           (j.how == page_job::kind::beside && !j.created);
  });
}

// The threads that help the run's own: each round they scan jobs until
// none is left, between two meetings with the run's thread.
struct crew {
  std::vector<page_job>* jobs = nullptr;
  std::atomic<std::size_t> next{0};
  bool stop = false;
  round_barrier meet;
  std::vector<std::thread> threads;

  explicit crew(std::size_t size) : meet(size) {}

  // What the scans may read: the helpers get nothing else of the run but
  // their own thread's memo.
  void work(const scan_view& v, link_memo* memo) {
    for (std::size_t k = next.fetch_add(1); k < jobs->size(); k = next.fetch_add(1))
      scan_beside(v, (*jobs)[k], memo);
  }
};

}  // namespace

std::size_t default_page_threads() {
  const std::size_t n = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(n, 1, max_page_threads);
}

std::size_t page_threads_setting(std::string_view setting) {
  if (setting.empty()) return 0;
  std::size_t n = 0;
  for (char c : setting) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<std::size_t>(c - '0');
    if (n > max_page_threads) return 0;
  }
  return n;
}

void page_pass_side_by_side(pass_state& r, std::size_t threads) {
  // As many pages a round as the files this process may still open allow;
  // one at the least.
  std::size_t pages = threads * pages_per_thread;
  const std::size_t left = r.host.fs.open_files_left();
  if (left < files_of_turns + pages * files_per_page) {
    const std::size_t fit = left > files_of_turns ? (left - files_of_turns) / files_per_page : 0;
    pages = std::max<std::size_t>(1, fit);
  }
  threads = std::min(threads, pages);
  crew c(threads);
  const scan_view view{r.opt, r.coll.entries};
  for (std::size_t k = 1; k < threads; ++k) {
    try {
      c.threads.emplace_back([&c, &view] {
        const std::unique_ptr<link_memo> memo = make_pass_memo();
        for (;;) {
          arrive_and_wait(c.meet);
          if (c.stop) return;
          c.work(view, memo.get());
          arrive_and_wait(c.meet);
        }
      });
    } catch (const std::exception&) {
      arrive_and_drop(c.meet);  // one helper fewer
    }
  }
  pending_pages pending;
  std::vector<page_job> jobs = next_round(r, pages, pending);
  while (!jobs.empty()) {
    c.jobs = &jobs;
    c.next = 0;
    arrive_and_wait(c.meet);  // the helpers start
    // While they scan, the next round is found and its files opened. That
    // round's pages come after this one's, and nothing this round's turns
    // do (fragment entries at the end of the list, marks, the report, an
    // in-place rewrite of an older page, a failed copy's removal) touches
    // what finding them asks: which deferred copy each takes, and the
    // cached files and new names it opens.
    // A round that could not open all its files does not hold the next
    // round's open as well: those files are opened after its turns, which
    // try its failed opens once more with (almost) nothing else open.
    std::vector<page_job> following;
    if (!opens_failed(jobs)) following = next_round(r, pages, pending);
    c.work(view, r.memo);
    arrive_and_wait(c.meet);  // every job scanned
    assert(c.next.load() >= jobs.size());
    for (page_job& j : jobs) j.from.reset();  // a source whose copy was not created
    bool crowded = false;
    for (page_job& j : jobs) {
      crowded |= finish(r, j);
      if (!j.counted) continue;
      auto it = pending.find(fold_case(j.filename));
      assert(it != pending.end() && it->second > 0);
      if (--it->second == 0) pending.erase(it);
    }
    // Found before these turns, the next round may have met the end of the
    // list before the fragment entries they just appended.
    // Files the rounds could not open that opened on their turn: fewer
    // at once from now on.
    if (crowded) pages = std::max<std::size_t>(1, pages / 2);
    if (following.empty()) following = next_round(r, pages, pending);
    jobs = std::move(following);
  }
  c.stop = true;
  arrive_and_wait(c.meet);
  for (std::thread& t : c.threads) t.join();
  r.walk.current = nullptr;
  // Every deferred copy belongs to a page the pass reached; should one be
  // left all the same, it is made as a plain copy rather than lost.
  (void)make_deferred_copies(r.host, r.coll, r.deferred);
}

}  // namespace tarnwick

#include "view/live_collection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/test_support.h"
#include "view/start_page.h"

namespace tarnwick::view {
namespace {

using namespace std::chrono_literals;

// The working directory changed for one test (the report is read from it).
struct scoped_cwd {
  explicit scoped_cwd(const std::string& dir) {
    char buf[4096];
    if (::getcwd(buf, sizeof buf) != nullptr) old = buf;
    EXPECT_EQ(::chdir(dir.c_str()), 0);
  }
  ~scoped_cwd() {
    if (!old.empty()) (void)::chdir(old.c_str());
  }
  std::string old;
};

// A collection directory whose page index the test changes, and a clock the
// test moves by hand.
struct changing_collection {
  changing_collection() {
    lines = "index.htm http://h / index .html \r\n";
    testing::write_host_file(dir.path() + "/page.idx", lines);
    testing::write_host_file(dir.path() + "/index.htm", "<title>Home</title>");
  }
  void add_page(const std::string& name) {
    lines += name + " http://h / " + name.substr(0, name.find('.')) + " .html \r\n";
    testing::write_host_file(dir.path() + "/page.idx", lines);
    testing::write_host_file(dir.path() + "/" + name, "<title>" + name + "</title>");
  }
  std::unique_ptr<live_collection> open() {
    auto first = load_collection(dir.path());
    EXPECT_TRUE(first.ok()) << first.error().message();
    return std::make_unique<live_collection>(
        first ? std::move(*first) : nullptr,
        [this]() -> outcome<std::unique_ptr<collection>> {
          ++loads;
          if (fail_loads) return status::failure("cannot load");
          return load_collection(dir.path());
        },
        [this](const std::string& line) { notes.push_back(line); }, [this] { return now; });
  }
  testing::scoped_temp_dir dir;
  std::string lines;
  std::chrono::steady_clock::time_point now{};
  int loads = 0;
  bool fail_loads = false;
  std::vector<std::string> notes;
};

TEST(LiveCollection, SeesAChangedIndexAtMostOnceASecond) {
  changing_collection t;
  auto live = t.open();
  std::shared_ptr<snapshot> before = live->current();
  ASSERT_EQ(before->c->pages.size(), 1u);

  t.add_page("news.htm");
  t.now += 500ms;
  EXPECT_EQ(live->current(), before);  // not looked at yet
  EXPECT_EQ(t.loads, 0);
  t.now += 600ms;
  std::shared_ptr<snapshot> after = live->current();
  ASSERT_NE(after, before);
  EXPECT_EQ(after->c->pages.size(), 2u);
  EXPECT_NE(requested_file(*after->c, "/news.htm", "/news.htm"), nullptr);

  // A request that began before the change finishes on its own state.
  EXPECT_EQ(before->c->pages.size(), 1u);
  EXPECT_EQ(requested_file(*before->c, "/news.htm", "/news.htm"), nullptr);
  EXPECT_EQ(facts_of(*before->c, before->facts, 0).title, "Home");

  // Nothing changed since: the same state, not read again.
  t.now += 5s;
  EXPECT_EQ(live->current(), after);
  EXPECT_EQ(t.loads, 1);
}

// What the event loops use: never a read, whatever time has passed, but
// the state another caller of current() has read since.
TEST(LiveCollection, LatestNeverReadsButFollowsCurrent) {
  changing_collection t;
  auto live = t.open();
  std::shared_ptr<snapshot> before = live->latest();
  t.add_page("news.htm");
  t.now += 2s;
  EXPECT_EQ(live->latest(), before);
  EXPECT_EQ(t.loads, 0);
  std::shared_ptr<snapshot> after = live->current();
  ASSERT_NE(after, before);
  EXPECT_EQ(live->latest(), after);
  EXPECT_EQ(live->latest()->c->pages.size(), 2u);
  EXPECT_EQ(t.loads, 1);
}

TEST(LiveCollection, SeesAChangedReport) {
  changing_collection t;
  // The report is read from the current directory.
  scoped_cwd here(t.dir.path());
  auto live = t.open();
  EXPECT_FALSE(live->current()->c->report.present);
  testing::write_host_file(t.dir.path() + "/tarnwick.rpt",
                           "http://h/a.gif not found(index.htm)\r\n\r\n");
  t.now += 2s;
  std::shared_ptr<snapshot> s = live->current();
  EXPECT_TRUE(s->c->report.present);
  EXPECT_EQ(s->c->report.not_found.size(), 1u);
}

TEST(LiveCollection, KeepsTheLastStateWhenAReloadFails) {
  changing_collection t;
  auto live = t.open();
  std::shared_ptr<snapshot> before = live->current();
  t.fail_loads = true;
  t.add_page("news.htm");
  t.now += 2s;
  EXPECT_EQ(live->current(), before);
  t.now += 2s;
  EXPECT_EQ(live->current(), before);
  EXPECT_EQ(t.loads, 1);  // tried again only once the files change again
  EXPECT_EQ(t.notes.size(), 1u);
  t.fail_loads = false;
  t.add_page("more.htm");
  t.now += 2s;
  EXPECT_EQ(live->current()->c->pages.size(), 3u);
}

// A filter reads the facts found so far without waiting for the thread that
// is reading a page's title: requests run side by side.
TEST(StartPageFilter, DoesNotWaitForFactsBeingRead) {
  changing_collection t;
  auto live = t.open();
  std::shared_ptr<snapshot> s = live->current();
  (void)facts_of(*s->c, s->facts, 0);
  std::unique_lock<std::mutex> writer(s->facts.lock);  // a title being stored
  std::atomic<bool> done{false};
  std::string html;
  std::thread request([&] {
    start_query q;
    q.filter = "HOME";
    html = render_start_page(*s->c, s->facts, q, page_mode::served);
    done = true;
  });
  for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(10ms);
  const bool answered = done;
  writer.unlock();
  request.join();
  EXPECT_TRUE(answered);
  EXPECT_NE(html.find("1 of 1 match"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::view

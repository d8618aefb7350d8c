// The standard descriptors as the program finds them: closed, or standard
// output a pipe that nobody reads any more. Whatever they are, the run
// leaves the same files as a run with all three in place.
#include <fcntl.h>
#include <unistd.h>

#include "e2e/world.h"

namespace e2e {
namespace {

const std::string site = "http://www.tarn.org";

// Two pages that link to each other and to an image: a run writes copies,
// rewritten pages, both indexes, the report and the history.
tree small_world() {
  return cache_world(
      {
          {"M1.HTM", site + "/index.html", "text/html"},
          {"M2.HTM", site + "/docs/a.html", "text/html"},
          {"M3.GIF", site + "/pics/logo.gif", "image/gif"},
      },
      {
          "<a href=docs/a.html>a</a> <img src=pics/logo.gif>\r\n",
          "<a href=../index.html>home</a> <img src=/pics/logo.gif>\r\n",
          fixture("dot.gif"),
      });
}

// Runs tarnwick through the shell with `redirections` applied to it.
result run_redirected(const sandbox& box, const std::string& redirections) {
  invocation how;
  how.binary = "/bin/sh";
  how.args = {"-c", "exec \"$0\" " + redirections, binary_path()};
  return box.run(how);
}

TEST(E2eStreams, ClosedStandardDescriptorsChangeNoFile) {
  sandbox reference(small_world());
  const result plain = reference.run();
  ASSERT_TRUE(exited_with(plain, plain.out));
  const tree expected = reference.snapshot();

  struct closed_case {
    const char* label;
    const char* redirections;
    bool out_seen;  // standard output still reaches the test
  };
  const closed_case cases[] = {
      {"standard input closed", "<&-", true},
      {"standard output closed", ">&-", false},
      {"standard error closed", "2>&-", true},
      {"all three closed", "<&- >&- 2>&-", false},
  };
  for (const closed_case& c : cases) {
    SCOPED_TRACE(c.label);
    sandbox box(small_world());
    const result got = run_redirected(box, c.redirections);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.signal, 0);
    EXPECT_TRUE(same_tree(expected, box.snapshot()));
    EXPECT_EQ(got.out, c.out_seen ? plain.out : "");
  }
}

// `tarnwick | head`: once the reader is gone every write to standard output
// fails. The run still collects everything, and says on standard error
// that its output was lost.
TEST(E2eStreams, StandardOutputWithoutAReaderChangesNoFile) {
  sandbox reference(small_world());
  ASSERT_EQ(reference.run().status, 0);
  const tree expected = reference.snapshot();

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);  // nobody will ever read
  sandbox box(small_world());
  const result got = run_redirected(box, ">&" + std::to_string(ends[1]));
  close(ends[1]);
  EXPECT_EQ(got.signal, 0) << "ended by a signal";
  EXPECT_EQ(got.status, 0);
  EXPECT_TRUE(same_tree(expected, box.snapshot()));
  EXPECT_NE(got.err.find("tarnwick: standard output could not be written\n"), std::string::npos)
      << got.err;
}

}  // namespace
}  // namespace e2e

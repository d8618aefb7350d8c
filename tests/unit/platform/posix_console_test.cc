// The console of a POSIX host: the controlling terminal, driven through a
// pseudo-terminal in a child process, and standard error without one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

// Starts `body` in a child process, which exits with its result.
pid_t start_child(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(10);  // a child that waits for a key nobody sends must not hang the test
    ::_exit(body());
  }
  return pid;
}

// The child's exit status, or -1 when it did not exit normally.
int finish_child(pid_t pid) {
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TerminalConsole, WithoutATerminalTextGoesToStandardErrorAndNoKeyIsAwaited) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  pid_t child = start_child([&] {
    ::close(p[0]);
    if (::setsid() < 0) return 1;  // no controlling terminal any more
    ::dup2(p[1], 2);
    auto con = make_terminal_console();
    if (con->interactive()) return 2;
    con->control("\x1b[2J");
    con->text("banner\r\n");
    if (con->read_key() != 0) return 3;
    return 0;
  });
  ::close(p[1]);
  std::string got(64, '\0');
  ssize_t n = ::read(p[0], got.data(), got.size());
  ::close(p[0]);
  EXPECT_EQ(finish_child(child), 0);
  got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_EQ(got, "banner\r\n");
}

TEST(TerminalConsole, ReadsOneKeyUnechoedAndRestoresTheTerminal) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
    GTEST_SKIP() << "no pseudo-terminal";
  std::string slave = ::ptsname(master);
  pid_t child = start_child([&] {
    ::close(master);
    if (::setsid() < 0) return 1;
    int fd = ::open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
    if (fd < 0) return 2;
    auto con = make_terminal_console();
    if (!con->interactive()) return 3;
    con->text("ready");
    int key = con->read_key();
    termios after{};
    if (::tcgetattr(fd, &after) != 0) return 4;
    if ((after.c_lflag & (ICANON | ECHO)) != (ICANON | ECHO)) return 5;  // settings back
    con->text(key == 'k' ? "got k" : "wrong key");
    return key == 'k' ? 0 : 6;
  });
  auto read_until = [&](const std::string& want, std::string& seen) {
    for (int i = 0; i < 100 && seen.find(want) == std::string::npos; ++i) {
      pollfd pf{master, POLLIN, 0};
      if (::poll(&pf, 1, 100) <= 0) continue;
      char buf[64];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
    }
  };
  // The key goes in once the child waits: one byte, no line end.
  std::string seen;
  read_until("ready", seen);
  ASSERT_NE(seen.find("ready"), std::string::npos);
  ::usleep(100 * 1000);  // let the child switch the terminal to single keys
  ASSERT_EQ(::write(master, "k", 1), 1);
  seen.clear();
  read_until("got k", seen);
  EXPECT_EQ(finish_child(child), 0);
  ::close(master);
  EXPECT_EQ(seen, "got k");  // the key was not echoed
}

}  // namespace
}  // namespace tarnwick

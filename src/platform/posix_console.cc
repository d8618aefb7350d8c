// The console on a POSIX host: the controlling terminal, or standard error
// when there is none.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "platform/console.h"

namespace tarnwick {

namespace {

// ---------------------------------------------------------------------------
// The controlling terminal.

void write_fd(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0) {
    ssize_t put = ::write(fd, p, n);
    if (put > 0) {
      p += put;
      n -= static_cast<std::size_t>(put);
    } else if (!(put < 0 && errno == EINTR)) {
      return;  // the screen is not worth failing a run for
    }
  }
}

// The signal that broke off a wait for a key. A signal handler can reach
// nothing else, so this one value lives outside any run.
volatile std::sig_atomic_t key_wait_signal = 0;

extern "C" void note_key_wait_signal(int sig) { key_wait_signal = sig; }

constexpr int wait_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr std::size_t wait_signal_count = sizeof wait_signals / sizeof wait_signals[0];

struct tty_console final : console_sink {
  explicit tty_console(int f) : fd(f) {}
  ~tty_console() override { ::close(fd); }
  tty_console(const tty_console&) = delete;
  tty_console& operator=(const tty_console&) = delete;

  void text(std::string_view bytes) override { write_fd(fd, bytes); }
  void control(std::string_view bytes) override { write_fd(fd, bytes); }
  bool interactive() const override { return true; }

  // One key, unechoed, without waiting for a line. The terminal's settings
  // come back however the wait ends: a signal that would end the program
  // is held off until they are restored, then delivered as before.
  int read_key() override {
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) return 0;
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;

    sigset_t held, caller_mask;
    sigemptyset(&held);
    for (int sig : wait_signals) sigaddset(&held, sig);
    ::sigprocmask(SIG_BLOCK, &held, &caller_mask);
    struct sigaction note {
    }, before[wait_signal_count];
    note.sa_handler = note_key_wait_signal;
    sigemptyset(&note.sa_mask);
    bool caught_here[wait_signal_count] = {};
    for (std::size_t i = 0; i < wait_signal_count; ++i) {
      ::sigaction(wait_signals[i], nullptr, &before[i]);
      // Only a signal that would end the program is ours to hold.
      if (before[i].sa_handler == SIG_DFL) {
        ::sigaction(wait_signals[i], &note, nullptr);
        caught_here[i] = true;
      }
    }
    key_wait_signal = 0;

    int key = 0;
    if (::tcsetattr(fd, TCSANOW, &raw) == 0) {
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The caller's mask, so the held signals can arrive while waiting.
        int n = ::ppoll(&p, 1, nullptr, &caller_mask);
        if (n < 0) {
          if (errno == EINTR && key_wait_signal == 0) continue;
          break;
        }
        unsigned char c = 0;
        ssize_t got = ::read(fd, &c, 1);
        if (got == 1) {
          key = c;
          break;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        break;  // the terminal went away: no key will come
      }
      ::tcsetattr(fd, TCSANOW, &saved);
    }

    for (std::size_t i = 0; i < wait_signal_count; ++i)
      if (caught_here[i]) ::sigaction(wait_signals[i], &before[i], nullptr);
    int sig = key_wait_signal;
    key_wait_signal = 0;
    ::sigprocmask(SIG_SETMASK, &caller_mask, nullptr);
    if (sig != 0) ::raise(sig);
    return key;
  }

  int fd;
};

// No terminal: the text still reaches the user on standard error, and
// nobody is there to press a key.
struct stderr_console final : console_sink {
  void text(std::string_view bytes) override { write_fd(2, bytes); }
  void control(std::string_view) override {}
  int read_key() override { return 0; }
  bool interactive() const override { return false; }
};

}  // namespace

std::unique_ptr<console_sink> make_terminal_console() {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0 && !::isatty(fd)) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) return std::make_unique<stderr_console>();
  return std::make_unique<tty_console>(fd);
}

}  // namespace tarnwick

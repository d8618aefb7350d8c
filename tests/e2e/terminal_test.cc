// The /g screen on a real terminal: the program runs in an 80x25 tmux pane,
// the pane is read back with its colours, a key is sent, and the screen
// left behind is read again. Under scripts/test --windows the pane runs
// tarnwick.exe under wine, which draws through the console API.
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "e2e/world.h"

namespace e2e {
namespace {

// One cell of the pane: its character and its DOS colours (-1: the
// terminal's default colour).
struct cell {
  char ch = ' ';
  int fg = -1, bg = -1;
};
using screen = std::vector<std::vector<cell>>;  // 25 rows of 80 cells

bool tmux_available() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && access((dir + "/tmux").c_str(), X_OK) == 0) return true;
  }
  return false;
}

// ANSI colour index (0 black, 1 red, ..., 7 white) to the DOS palette.
int dos_of_ansi(int a) {
  static constexpr std::array<int, 8> map = {0, 4, 2, 6, 1, 5, 3, 7};
  return map[static_cast<std::size_t>(a & 7)];
}

// Reads the output of `capture-pane -p -e`: text with SGR sequences, whose
// state carries from one line to the next.
screen parse_capture(const std::string& captured) {
  screen s(25, std::vector<cell>(80));
  int fg = -1, bg = -1;
  bool bold = false;
  std::size_t row = 0, col = 0;
  for (std::size_t i = 0; i < captured.size(); ++i) {
    char c = captured[i];
    if (c == '\033' && i + 1 < captured.size() && captured[i + 1] == '[') {
      std::size_t end = captured.find_first_of("ABCDEFGHJKSTfmhl", i + 2);
      if (end == std::string::npos) break;
      if (captured[end] == 'm') {
        std::vector<int> ps;
        std::istringstream params(captured.substr(i + 2, end - i - 2));
        std::string p;
        while (std::getline(params, p, ';')) ps.push_back(p.empty() ? 0 : std::atoi(p.c_str()));
        if (ps.empty()) ps.push_back(0);
        for (std::size_t k = 0; k < ps.size(); ++k) {
          int v = ps[k];
          if (v == 0) {
            fg = bg = -1;
            bold = false;
          } else if (v == 1)
            bold = true;
          else if (v == 22)
            bold = false;
          else if (v >= 30 && v <= 37)
            fg = dos_of_ansi(v - 30);
          else if (v == 39)
            fg = -1;
          else if (v >= 40 && v <= 47)
            bg = dos_of_ansi(v - 40);
          else if (v == 49)
            bg = -1;
          else if (v >= 90 && v <= 97)
            fg = dos_of_ansi(v - 90) + 8;
          else if (v >= 100 && v <= 107)
            bg = dos_of_ansi(v - 100);
          else if ((v == 38 || v == 48) && k + 2 < ps.size() && ps[k + 1] == 5) {
            int n = ps[k + 2];
            int dos = n < 8 ? dos_of_ansi(n) : n < 16 ? dos_of_ansi(n - 8) + 8 : -1;
            (v == 38 ? fg : bg) = v == 48 && dos > 7 ? dos - 8 : dos;
            k += 2;
          }
        }
      }
      i = end;
      continue;
    }
    if (c == '\n') {
      ++row;
      col = 0;
      continue;
    }
    if (row < 25 && col < 80) {
      int shown = fg;
      if (bold && fg >= 0 && fg < 8) shown = fg + 8;
      s[row][col] = cell{c, shown, bg};
    }
    ++col;
  }
  return s;
}

std::string text_at(const screen& s, int row, int col, std::size_t n) {
  std::string t;
  for (std::size_t k = 0; k < n; ++k) {
    t += s[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(col - 1) + k].ch;
  }
  return t;
}

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

class tmux_session {
 public:
  tmux_session() {
    static int counter = 0;
    socket_ = "twk-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
  }
  ~tmux_session() { tmux({"kill-server"}); }

  result tmux(std::vector<std::string> args) const {
    std::vector<std::string> argv = {"tmux", "-L", socket_, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, std::filesystem::current_path(), {}, 30, false);
  }
  std::string capture(bool colours) const {
    std::vector<std::string> args = {"capture-pane", "-p", "-t", "twk"};
    if (colours) args.push_back("-e");
    return tmux(args).out;
  }

 private:
  std::string socket_;
};

// Polls until `done` holds or the time is up. The waits are for what the
// pane or the sandbox shows, never for a fixed time: a loaded machine (the
// whole suite under the sanitizers) may take seconds where an idle one
// takes milliseconds, so the limit is generous and only bounds a hang.
template <class F>
bool wait_for(F done, int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

TEST(E2eTerminal, FaultScreenOnTheTerminal) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed (scripts/test installs it)";
  sandbox box(cache_world({{"M1.HTM", "http://h.org/a.html", "text/html"}}, {"page a"}));
  tree before = box.snapshot();

  // The pane runs the program, writes its exit status, then marks column 80
  // of every row in the default colours: the blanks before a mark are then
  // read back with their colours (tmux leaves cleared cells at the end of a
  // line out of a capture).
  std::string program;
  for (const auto& w : wrapper_words()) program += quoted(w) + " ";
  program += quoted(binary_path()) + " /g";
  std::string marks;
  for (int r = 1; r <= 25; ++r) marks += "\\033[" + std::to_string(r) + ";80H\\033[0m|";
  std::string command = "cd " + quoted(box.root().string()) + " && " + program +
                        "; echo $? > status.txt; printf '" + marks + "'; sleep 600";
  const int limit = 60 * (wrapper_words().empty() ? 1 : 10);

  tmux_session t;
  result started = t.tmux({"new-session", "-d", "-x", "80", "-y", "25", "-s", "twk", command});
  ASSERT_EQ(started.status, 0) << started.err;

  std::string shown;
  ASSERT_TRUE(wait_for(
      [&] {
        shown = t.capture(false);
        return shown.find("Press any key to attempt to resume") != std::string::npos;
      },
      limit))
      << "the fault screen did not show:\n"
      << shown;
  screen box_screen = parse_capture(t.capture(true));
  EXPECT_FALSE(box.exists("status.txt")) << "the program must wait for a key";

  struct row {
    int line, col;
    std::string text;
  };
  const std::vector<row> rows = {
      {11, 12, "Application Error"},
      {13, 12, "Tarnwick.exe caused a General Protection Fault in"},
      {14, 12, "module WIN.DLL at address 0003:037E"},
      {16, 12, "Press any key to attempt to resume"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(text_at(box_screen, r.line, r.col, r.text.size()), r.text);
    for (std::size_t k = 0; k < r.text.size(); ++k) {
      const cell& c =
          box_screen[static_cast<std::size_t>(r.line - 1)][static_cast<std::size_t>(r.col - 1) + k];
      EXPECT_EQ(c.fg, 14) << "text colour at column " << r.col + static_cast<int>(k);
      EXPECT_EQ(c.bg, 3) << "background at column " << r.col + static_cast<int>(k);
    }
    // The box starts at column 10: the two cells before the text are cyan.
    for (int col : {10, 11}) {
      EXPECT_EQ(
          box_screen[static_cast<std::size_t>(r.line - 1)][static_cast<std::size_t>(col - 1)].bg, 3)
          << "box background at column " << col;
    }
  }
  for (int line : {12, 15}) {
    EXPECT_EQ(text_at(box_screen, line, 10, 61), std::string(61, ' ')) << "row " << line;
  }

  t.tmux({"send-keys", "-t", "twk", "x"});
  // The shell creates status.txt before it writes the status into it: the
  // program has ended once the file holds a whole line.
  std::string status;
  ASSERT_TRUE(wait_for(
      [&] {
        status = box.exists("status.txt") ? box.read("status.txt") : "";
        return status.ends_with('\n');
      },
      limit))
      << "the program did not end after the key";
  EXPECT_EQ(status, "0\n");
  screen after;
  ASSERT_TRUE(wait_for(
      [&] {
        after = parse_capture(t.capture(true));
        return after[24][79].ch == '|';
      },
      limit))
      << t.capture(false);
  for (std::size_t r = 0; r < 25; ++r) {
    SCOPED_TRACE("row " + std::to_string(r + 1));
    for (std::size_t c = 0; c < 79; ++c) {
      ASSERT_EQ(after[r][c].ch, ' ') << "column " << c + 1 << " is not blank";
      ASSERT_EQ(after[r][c].bg, 1) << "column " << c + 1 << " is not blue";
      // tmux keeps no text colour for a cleared cell; where one is kept it
      // is light grey.
      if (after[r][c].fg != -1) {
        ASSERT_EQ(after[r][c].fg, 7) << "column " << c + 1;
      }
    }
  }
  EXPECT_TRUE(same_tree(merged(before, {{"status.txt", "0\n"}}), box.snapshot()))
      << "a run with /g takes nothing and writes nothing";
}

}  // namespace
}  // namespace e2e

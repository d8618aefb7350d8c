// The console on Windows: the console window through the console API, or
// standard error when the process has no console.
//
// The screen model (console.cc) describes each change as the two escape
// sequences it writes for a terminal, a cursor move "ESC[row;colH" and a
// colour change "ESC[0;fg;bgm". Here they become the console calls that do
// the same: a Windows console does not reliably act on escape sequences
// (under wine in a terminal they come out garbled), but cursor positions
// and attributes it always has.
#include <conio.h>
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace tarnwick {

namespace {

// The DOS colour an ANSI SGR colour number stands for; nullopt for others.
std::optional<int> dos_colour_of(int sgr, bool background) {
  for (int c = 0; c < (background ? 8 : 16); ++c)
    if ((background ? ansi_background(c) : ansi_foreground(c)) == sgr) return c;
  return std::nullopt;
}

// The numbers of one sequence's parameters ("10;12" -> 10, 12).
std::vector<int> parameters(std::string_view s) {
  std::vector<int> out;
  int n = 0;
  bool any = false;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      n = n * 10 + (c - '0');
      any = true;
    } else if (c == ';') {
      out.push_back(any ? n : 0);
      n = 0;
      any = false;
    }
  }
  out.push_back(any ? n : 0);
  return out;
}

struct console_window final : console_sink {
  console_window(HANDLE output, SHORT left, SHORT top)
      : out(output), origin_x(left), origin_y(top) {}
  ~console_window() override { ::CloseHandle(out); }
  console_window(const console_window&) = delete;
  console_window& operator=(const console_window&) = delete;

  void text(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD put = 0;
      const DWORD n = static_cast<DWORD>(bytes.size() > 4096 ? 4096 : bytes.size());
      if (!::WriteConsoleA(out, bytes.data(), n, &put, nullptr) || put == 0) return;
      bytes.remove_prefix(put);
    }
  }

  void control(std::string_view bytes) override {
    // Every sequence the model writes is "ESC [ parameters letter".
    while (!bytes.empty()) {
      std::size_t start = bytes.find("\x1b[");
      if (start == std::string_view::npos) return;
      std::size_t end = bytes.find_first_of("Hm", start + 2);
      if (end == std::string_view::npos) return;
      std::vector<int> p = parameters(bytes.substr(start + 2, end - start - 2));
      if (bytes[end] == 'H')
        move_to(p.size() > 1 ? p[1] : 1, p[0]);
      else
        set_colours(p);
      bytes.remove_prefix(end + 1);
    }
  }

  // One key without echo; a key that sends two codes (arrows, function
  // keys) is read whole, so it is not left for the shell.
  int read_key() override {
    int key = ::_getch();
    if (key == 0 || key == 0xE0) (void)::_getch();
    return key;
  }

  bool interactive() const override { return true; }

  void move_to(int column, int row) {
    COORD at{static_cast<SHORT>(origin_x + column - 1), static_cast<SHORT>(origin_y + row - 1)};
    ::SetConsoleCursorPosition(out, at);
  }

  // "0;fg;bg": the DOS colours' bits are the console's own (blue 1, green
  // 2, red 4, bright 8), the background's four bits up.
  void set_colours(const std::vector<int>& p) {
    for (int sgr : p) {
      if (std::optional<int> fg = dos_colour_of(sgr, false)) colour_fg = *fg;
      if (std::optional<int> bg = dos_colour_of(sgr, true)) colour_bg = *bg;
    }
    ::SetConsoleTextAttribute(out, static_cast<WORD>(colour_fg | (colour_bg << 4)));
  }

  HANDLE out;
  SHORT origin_x, origin_y;  // the visible window's top left in the buffer
  int colour_fg = 7, colour_bg = 0;
};

// No console: the text still reaches the user on standard error, and
// nobody is there to press a key.
struct stderr_console final : console_sink {
  void text(std::string_view bytes) override {
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD put = 0;
    if (err != nullptr && err != INVALID_HANDLE_VALUE)
      (void)::WriteFile(err, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  }
  void control(std::string_view) override {}
  int read_key() override { return 0; }
  bool interactive() const override { return false; }
};

}  // namespace

std::unique_ptr<console_sink> make_terminal_console() {
  // CONOUT$ is the console whatever standard output was redirected to.
  // Whether it is one is asked with GetConsoleMode: the C runtime's
  // _isatty says yes to the null device too.
  HANDLE out =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (out == INVALID_HANDLE_VALUE) return std::make_unique<stderr_console>();
  if (!::GetConsoleMode(out, &mode) || !::GetConsoleScreenBufferInfo(out, &info)) {
    ::CloseHandle(out);
    return std::make_unique<stderr_console>();
  }
  return std::make_unique<console_window>(out, info.srWindow.Left, info.srWindow.Top);
}

}  // namespace tarnwick

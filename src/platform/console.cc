#include "platform/console.h"

namespace tarnwick {

void window(text_screen&, int, int, int, int) {}
void textcolor(text_screen&, int) {}
void textbackground(text_screen&, int) {}
void clrscr(text_screen&) {}
void cputs(text_screen&, std::string_view) {}
int getch(text_screen&) { return 0; }
int ansi_foreground(int) { return 37; }
int ansi_background(int) { return 40; }
std::unique_ptr<console_sink> make_terminal_console() { return nullptr; }

}  // namespace tarnwick

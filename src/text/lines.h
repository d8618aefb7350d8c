// The line reader and the word reader every text input goes through.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/stream.h"

namespace tarnwick {

/// The shared line buffer and the word cursor into it.
struct line_state {
  std::string text;
  std::size_t line = 0;  // position of the word cursor in `text`
};

/// The longest line the shared line buffer holds; the rest of a longer
/// line is dropped up to its line end.
constexpr std::size_t max_line_length = 254;

/// Reads the next non-blank line of `fp` into `str`: TAB becomes a space,
/// bytes 0x20-0x7F are kept, every other byte (NUL included) is dropped,
/// CR or LF ends a line, leading line ends are passed over. Leaves the word
/// cursor at the start of `ls.text`. Returns 1 when the stream ended during
/// this call, else 0.
int read_line(line_state& ls, in_file& fp, std::string& str);

/// The next line of `fp` as read_line would give it, as a view of the
/// stream's buffered bytes, where the line lies whole in them and holds
/// only bytes read_line keeps as they are, no more than max_line_length:
/// true then, the view valid until `fp` is next read. False where it does
/// not, with nothing of the line consumed: read_line then reads it. Blank
/// lines ahead of it may be passed over either way.
bool read_plain_line(in_file& fp, std::string_view& line);

/// Takes the next space-separated word at the cursor into `word` and moves
/// the cursor to the space or end behind it.
void next_word(line_state& ls, std::string& word);

}  // namespace tarnwick

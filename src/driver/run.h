// The state of one run: what the program's steps share, in plain structs
// owned by the run and passed by reference. A test builds a fresh one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/console.h"
#include "platform/fs.h"
#include "platform/stream.h"
#include "store/entry.h"

namespace tarnwick {

/// The option table: one flag and one argument position per letter A-Z.
struct options {
  std::array<std::int8_t, 26> flags{};
  std::array<std::int8_t, 26> findx{};
  std::vector<std::string> args;  // argv[1..], position k is args[k-1]

  bool has(char letter) const { return flags[letter - 'A'] != 0; }
  int position(char letter) const { return findx[letter - 'A']; }
};

/// The directories from the configuration and the paths derived from them.
struct paths {
  std::string pagedir, imagedir, netdir, cachedir;
  std::string pageindex, imageindex, pagetemp, fatindex;
};

/// The current cache-table entry and the URL part buffers.
struct table_entry {
  std::string cname, url, type;
  std::string site, page, name, extn, ref;
  // Whether cname lies in the pages' directory: asked of the file system
  // at most once per entry, and forgotten when the entry changes.
  std::optional<bool> beside_pages;
};

/// The shared line buffer and the word cursor into it.
struct line_state {
  std::string text;
  std::size_t line = 0;  // position of the word cursor in `text`
};

/// Where the name sequences of one run may skip ahead. A sequence's next
/// candidate depends only on the candidate before it, so sequences that
/// meet go on as one. Within a run the names taken in a directory only
/// grow, so once a walk along a sequence has passed over taken names, every
/// later walk that comes to one of them may jump to where that walk
/// stopped. A slot says so for one place: its base (as the sequence spells
/// it, at most eight characters, padded with NULs) and its extension
/// (folded, at most four), and the place the walk from there stopped at.
struct name_skips {
  static constexpr std::size_t place_size = 12;
  using place = std::array<char, place_size>;
  struct slot {
    place from{};  // from[0] == 0: a free slot (a base is never empty)
    place to{};
  };
  struct directory {
    std::string folded_dir;
    std::vector<slot> slots;  // open addressing, power-of-two size
    std::size_t used = 0;
  };
  std::vector<directory> dirs;
  std::vector<place> passed;  // the current walk's places, reused

  /// Forgets every skip: a name was handed back, so a walk may have to
  /// stop earlier again.
  void clear() { dirs.clear(); }
};

/// Buffers the local-name choice leaves its results in.
struct name_buffers {
  std::string fname, fextn, sname, nname;
  name_skips resume;
};

/// The link handlers' working storage.
struct link_parts {
  std::string url;
  std::string imgsite, imgpage, imgname, imgextn, imgref;
};

/// A page the intake collected whose copy it left to the page pass, which
/// copies and rewrites it in one go, so its bytes are written once.
struct page_copy {
  entry* page = nullptr;          // its entry; the copy goes to pagedir + its filename
  std::uint32_t source_at = 0;    // the cached file's name in deferred_copies::sources
  std::uint32_t source_len = 0;
  bool taken = false;             // made, or handed to the page pass
  bool checked = false;           // the intake found the cached file readable
};

/// The copies still to be made, in the order they were deferred, and a
/// case-blind index of them by local file name (open addressing). A slot
/// holds the name itself, upper-cased and padded with NULs (a plain DOS
/// name has at most 12 characters and no NUL), and a position in `copies`
/// plus one, 0 when free: the name sequences of the intake test many
/// taken names, and each test then touches the slot alone. Every copy lies
/// in the pages' directory. All of it is freed once the last copy is taken.
struct deferred_copies {
  static constexpr std::size_t max_name = 12;
  struct slot {
    std::array<char, max_name> name{};
    std::uint32_t at = 0;
  };
  std::vector<page_copy> copies;
  std::vector<slot> slots;
  std::size_t waiting = 0;  // copies not yet taken
  std::string sources;      // the cached files' names, back to back
};

/// Everything the platform gives a run.
struct platform {
  file_system& fs;
  text_screen& screen;
  out_file& out;  // standard output: progress lines, listings
  out_file& err;  // standard error: failures the run goes on after
};

struct run {
  explicit run(platform p) : os(p) {}

  platform os;
  options opt;
  paths path;
  table_entry cur;
  line_state lines;
  name_buffers names;
  link_parts link;
  deferred_copies deferred;
  entry_store store;
  std::string res;  // the text of the current tag
  std::int8_t flag = 0;     // something was copied in this run
  std::int8_t missing = 0;  // the current tag's image has no local copy
  // Threads the page pass scans pages on, new and older ones alike (the
  // run's own thread among them); 0: the machine's choice. The reference
  // build always takes one.
  std::size_t page_threads = 0;
  in_file fat;
  out_file report;
};

/// Whether a step lets the run go on or ended it (after printing its message).
enum class [[nodiscard]] flow { go_on, stop };

}  // namespace tarnwick

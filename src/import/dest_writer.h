// DEST: the cache that an import writes and tarnwick collects. Beside the
// text table `fat` (its header line, then one line "N SIZE DATE
// CACHED_FILE URL TYPE" per body: SIZE the bytes of the body as written,
// DATE the cache's own date of the response in seconds since 1970) lie the
// bodies. CACHED_FILE is the body's absolute host path, so tarnwick finds
// it from any directory.
//
// The bodies are spread over ten folders, so that the workers that write
// them side by side create files in different folders (the host creates
// the files of one folder one at a time). Body n lies in the folder named
// by its last digit, under the rest of its digits: body 1 is "1/000000",
// body 12345678 "8/1234567". So a body's path is as long as the flat
// "b0000001" of earlier imports, and a URL that fitted a table line then
// fits it now.
//
// The table is written as `fat.new` and renamed to `fat` once the import
// has finished, so `fat` is always a whole table: an import that stops
// leaves the one before it. The bodies of two imports in a row lie in the
// folders of two generations (first "0" to "9", then "a" to "j", then "0"
// to "9" again), so the earlier table's bodies stay as they were until the
// new table is in place; then every body no table names is removed, with
// the folders left empty and the bodies an earlier import wrote into DEST
// itself ("b0000001", "c0000001", ...).
//
// With workers (start_dest_workers), the bodies are created and filled on
// worker threads while the import's thread goes on reading the cache. The
// import's thread still settles every response in the order it came: it
// writes the table lines, counts and says what was left out, and gives
// each body its name in that order. A worker writes a body under a name
// no later than its own place in the queue and never earlier than its
// final name (a body left out before it frees a number), and the body is
// renamed to its final name when it is settled. So the table, the names,
// the counts and the messages are those of one thread, byte for byte.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "import/cached_response.h"
#include "import/summary.h"
#include "platform/host_files.h"
#include "platform/status.h"
#include "platform/stream.h"

namespace tarnwick {

/// The most worker threads that write an import's bodies.
constexpr unsigned dest_max_workers = 8;
/// The workers for bodies that each come from a file of their own in the
/// cache: each copy also opens its source there, and more workers than
/// these made such an import slower (bench/RESULTS.md).
constexpr unsigned dest_workers_for_entry_files = 4;
/// Responses under way at once, per worker: what bounds the memory the
/// queue holds (a response's words, and one body's buffers per worker).
constexpr std::size_t dest_jobs_per_worker = 8;

struct dest_queue;

/// The name of the table in DEST.
constexpr std::string_view dest_table_name = "fat";
/// The table while it is written.
constexpr std::string_view dest_new_table_name = "fat.new";
/// The generations of bodies. (An earlier import's flat bodies began with
/// these letters.)
constexpr char first_generation = 'b';
constexpr char second_generation = 'c';
/// The folders a generation's bodies are spread over: one per last digit.
constexpr unsigned body_folder_count = 10;

/// An open DEST.
struct dest_writer {
  std::string dir;  // canonical absolute host path, no trailing '/'
  output_directory out;
  out_file table;
  /// The cache being read: every body is opened beneath it. Must be set
  /// before the first response.
  const cache_folder* cache = nullptr;
  std::uint64_t written = 0;           // bodies written so far
  char generation = first_generation;  // the generation of this import's bodies
  /// The folders of this generation's bodies, held open (by last digit).
  std::array<output_directory, body_folder_count> folders;
  bool had_table = false;  // DEST held an earlier import's table
  std::string note;        // what open_dest found to say (an earlier import cut off), or ""
  /// The bodies under way on workers; null when they are written at once.
  std::shared_ptr<dest_queue> queue;
};

/// Creates DEST when it does not exist, opens it, makes the folders of this
/// import's bodies and starts the table (as fat.new). DEST must be empty or
/// hold an earlier import: only a table (fat, fat.new) that begins with the
/// table's header line, and bodies (in folders of bodies, or flat).
/// A failure when DEST holds anything else, cannot be made, or
/// its path cannot stand in a table line for tarnwick to open (spaces,
/// control bytes, bytes from 0x7F, backslashes, wildcards), or is too long
/// for the cache line of tarnwick.cfg.
status open_dest(const std::string& path, dest_writer& w);

/// The name of folder `index` (0 to 9) of a generation's bodies: the digit
/// itself in the first generation, 'a' + index in the second.
char body_folder_name(char generation, unsigned index);

/// The path in DEST of the n-th body written (1, 2, ...) of a generation:
/// "1/000000" (its folder, then its number without the last digit, of at
/// least six digits).
std::string body_name(std::uint64_t n, char generation = first_generation);

/// True for a name an earlier import gave a body in DEST itself: a
/// generation's letter and at least seven digits.
bool is_flat_body_name(std::string_view name);

/// The URL as a table word: every byte that would end or break the word
/// (space, control bytes, 0x7F and above) written as %XX.
std::string table_url(std::string_view url);

/// The content type as a table word: its media type, without parameters.
std::string table_type(std::string_view content_type);

/// True when the URL begins with a scheme: a letter, then letters, digits,
/// '+', '-' or '.', then ':'.
bool has_scheme(std::string_view url);

/// True for a type that tarnwick collects: "text..." (a page) or
/// "image..." (an image), ignoring case.
bool is_page_type(std::string_view type);
bool is_image_type(std::string_view type);

/// The reason an entry or body that open_cache_file refused is counted
/// under: missing, outside the cache, or not a file.
left_out refused_reason(cache_file_refusal why);

enum class write_outcome : std::uint8_t { written, left_out, failed };

/// Called with a message about one entry (left out, or why DEST failed).
using warn_fn = std::function<void(const std::string&)>;

/// Takes one response into DEST: checks it, writes its body (decoded) and
/// its table line, and counts it in `s`. A response that cannot be taken is
/// counted by its reason and reported through `warn`. failed: DEST itself
/// could not be written; the import should stop.
///
/// With workers, that is done for a response in this call or a later one
/// (or in finish_dest_writes), in the order the responses came; `s` and
/// `warn` must stay until then, and `written` then only says that it was
/// taken. failed: an earlier response's body could not be written; `s` is
/// then as it was when that one was taken, so what the import says is
/// what it says without workers.
write_outcome write_response(dest_writer& w, const cached_response& r, import_summary& s,
                             const warn_fn& warn);

/// Starts `workers` threads (at most dest_max_workers; 0 starts none) that
/// write the bodies of the responses write_response takes from now on.
/// Once the last response is taken, finish_dest_writes must run (close_dest
/// and abandon_dest do).
void start_dest_workers(dest_writer& w, unsigned workers);

/// Says a message of the cache's reader through `warn` in its place among
/// the responses taken so far: after theirs.
void say_in_order(dest_writer& w, const std::string& message, const warn_fn& warn);

/// Waits for every body under way and settles it. False when one could
/// not be written (and the import should stop, as at a failed
/// write_response).
bool finish_dest_writes(dest_writer& w);

/// Finishes the table and puts it in place as fat, then removes every body
/// it does not name. A failure when it could not be written or put in
/// place (fat is then the earlier import's table, or there is none).
status close_dest(dest_writer& w);

/// Gives an import up that did not finish: its table and bodies are
/// removed, and the earlier import (when there was one) stays whole. The
/// words to say what DEST holds now.
std::string abandon_dest(dest_writer& w);

}  // namespace tarnwick

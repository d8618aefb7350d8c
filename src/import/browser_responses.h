// What the importers of today's browser caches (Firefox cache2, Chromium
// Simple Cache) share: which stored answers make table lines, and the rule
// that a URL cached more than once (in several partitions: one per site
// that embedded it) is written once, from its newest copy.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "import/cached_response.h"
#include "import/http_head.h"
#include "import/netscape_cache.h"
#include "import/newest_copies.h"
#include "import/summary.h"
#include "platform/host_files.h"
#include "platform/status.h"

namespace tarnwick {

/// True for the types tarnwick makes use of: text/html and text/plain are
/// pages, image/... are images. `type` is a table type (no parameters).
bool wanted_type(std::string_view type);

/// True for the redirect statuses an archive keeps (301, 302, 303, 307, 308).
bool redirect_status(int status);

/// Why an answer with this head and a stored body of `body_size` bytes is
/// left out, or nullopt when it is handed on: a status other than 200 (under
/// archive rules, other than 200 or a redirect); under table rules a type
/// tarnwick does not use; a body shorter than its Content-Length, or one
/// the browser marked cut off (`truncated`), unless it is a redirect's,
/// which the browser does not read.
std::optional<left_out> check_answer(const http_head& head, std::uint64_t body_size, bool truncated,
                                     answer_rules rules);

/// The answers to be written, one per URL.
struct newest_responses {
  std::vector<cached_response> kept;
  std::vector<std::int64_t> times;  // of each kept answer, seconds since 1970
  std::unordered_map<std::string, std::size_t> by_url;
};

/// Keeps `r`, stored at `time`, unless a copy of its URL at least as new is
/// kept already; the copy that loses is counted as an older copy.
void keep_newest(newest_responses& n, cached_response r, std::int64_t time, import_summary& s);

/// Hands every kept answer on, in the order their URLs were first seen.
/// False when the sink stopped.
bool hand_on(const newest_responses& n, const response_sink& sink);

/// An entry file changed this recently (seconds) that is not whole was
/// likely still being written by a running browser.
constexpr std::int64_t recent_write_seconds = 600;

/// Counts an entry file that is not whole (`what` says how) and says so:
/// as still being written when the file changed within
/// recent_write_seconds of `now`, else as damaged.
void count_unwhole_entry(const random_file& file, std::int64_t now, const std::string& what,
                         import_summary& s, const std::function<void(const std::string&)>& warn);

/// Says `m` about the entry file at `path`, through the sink.
void warn_entry(const response_sink& sink, const std::string& path, const std::string& m);

/// Opens the entry file at `path` beneath the sink's cache folder, or
/// counts why not (missing, not a file ...) and says so.
std::optional<random_file> open_entry(const std::string& path, import_summary& s,
                                      const response_sink& sink);

/// Opens a cache's own index or table file at `path` beneath the sink's
/// cache folder, or fails with "cannot open PATH: it is REFUSAL".
outcome<random_file> open_cache_index(const std::string& path, const response_sink& sink);

/// The stored head `raw_head` of an answer with `body_size` bytes of body,
/// parsed, or nullopt once it is counted as left out: not an HTTP answer,
/// or one check_answer leaves out under the sink's rules.
std::optional<http_head> checked_head(std::string_view raw_head, std::uint64_t body_size,
                                      import_summary& s, const response_sink& sink);

/// One answer read from a cache: the response, and when the cache stored
/// it (seconds since 1970), by which its newest copy is chosen.
struct entry_answer {
  cached_response response;
  std::int64_t time = 0;
};

/// Hands on the answer of every copy kept in `copies`, in the order their
/// URLs were first seen, each read again by `read_again`. A copy that no
/// longer reads as it was kept (gone, damaged, another time or URL) is
/// counted as being written and told to `changed`. Fails with "the import
/// stopped" when the sink stops.
status hand_on_kept(
    newest_copies& copies, import_summary& s, const response_sink& sink,
    const std::function<std::optional<entry_answer>(const newest_copies::kept&)>& read_again,
    const std::function<void(const newest_copies::kept&)>& changed);

/// The answer for `url`, whose stored head `raw_head` parses as `head` (one
/// check_answer passed) and whose body is `body`, stored at `time`. `date`
/// is the cache's time for the response when it is not `time` (an
/// archive's record date).
entry_answer answer_of(std::string url, const http_head& head, std::string_view raw_head,
                       const body_source& body, std::int64_t time,
                       std::optional<std::int64_t> date = std::nullopt);

/// Keeps the answer_of these in `n`, unless a newer copy is kept already.
void keep_answer(newest_responses& n, import_summary& s, std::string url, const http_head& head,
                 std::string_view raw_head, const body_source& body, std::int64_t time,
                 std::optional<std::int64_t> date = std::nullopt);

/// Reads the entry file at `path` as an answer, or counts (and says,
/// through the sink's warn when it has one) why it gives none. It must
/// give the same answer each time it reads a file that has not changed.
using entry_reader = std::function<std::optional<entry_answer>(
    const std::string& path, import_summary& s, const response_sink& sink)>;

/// Where a reader that walks a cache in its own order (an index's slots, a
/// map's records, a table's lines) finds one entry again: two words of its
/// own choosing (a record's offset, a map record's fields, a line's offset).
struct entry_place {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  friend bool operator==(const entry_place&, const entry_place&) = default;
};

/// Reads the entry at a place as an answer, or counts (and says, through
/// the sink's warn when it has one) why it gives none. It must give the
/// same answer each time it reads an entry that has not changed.
using place_reader = std::function<std::optional<entry_answer>(
    const entry_place& at, import_summary& s, const response_sink& sink)>;

/// The newest copy of each URL of a cache read entry by entry in its own
/// order: only a newest_copies record per URL, its file name standing for
/// the entry's number in the walk and its place. Each answer is read again
/// from its place when it is handed on, so the URLs come out in the order
/// they were first seen and, of copies of equal time, the first one seen is
/// kept: what newest_responses keeps, without the answers.
class newest_by_place {
 public:
  /// `read` reads an entry again; `sink` is the reading's.
  newest_by_place(place_reader read, const response_sink& sink, url_hasher hasher = hash_url);

  /// Records `a`, read (and counted) from the entry at `at`; a copy that
  /// loses to a copy at least as new is counted as an older copy.
  void offer(const entry_answer& a, const entry_place& at, import_summary& s);

  /// Reads every kept answer again and hands it on, in the order its URL
  /// was first seen. One that reads otherwise now is counted as being
  /// written, and `changed` says so. A failure when the sink stopped.
  status hand_on(import_summary& s, const std::function<void(const entry_place&)>& changed);

  /// The name that stands for the `number`-th entry of the walk at `at`,
  /// and the place a name stands for (nullopt for no such name).
  static std::string name_of(std::uint64_t number, const entry_place& at);
  static std::optional<entry_place> place_of(std::string_view name);

 private:
  std::optional<entry_answer> read_quietly(const entry_place& at);

  place_reader read_;
  const response_sink& sink_;
  response_sink quiet_;  // the sink's folder and rules; says nothing
  newest_copies copies_;
  std::uint64_t offered_ = 0;
};

/// Reads every file of `folder` that `is_entry` accepts as one entry, in
/// the host's order of the folder, then hands each URL on once, from its
/// newest copy, in the order of the names of the files that hold it (the
/// first of them), as if the files had been read in the order of their
/// names. Only a newest_copies record per URL is held between the two:
/// each answer handed on is read again from its file (one that changed in
/// between is counted as being written). `hasher` is the record's hash of a
/// URL. A failure when the folder cannot be read or the sink stopped.
status read_entry_folder(const std::string& folder,
                         const std::function<bool(std::string_view)>& is_entry,
                         const entry_reader& read, import_summary& s, const response_sink& sink,
                         url_hasher hasher = hash_url);

}  // namespace tarnwick

// The link handlers: anchor and image links to local copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rewriter/pass_state.h"
#include "store/entry.h"

namespace tarnwick {

/// The longest resolved link part or local reference; a link that would
/// grow past it is left unchanged and not looked up.
constexpr std::size_t max_part_length = 254;

/// The links the handlers resolved lately, by the link's text as the tag
/// gave it, so that a link repeated is neither split nor looked up again.
/// A page's memo lives as long as its scope; the pass's memo (one per
/// thread of the pass) serves the pages after it too. A link resolves
/// against the current page's site, directory and name, so each answer
/// keeps the ones it was resolved with and serves a page only where that
/// page holds the very same strings (a page of the same directory, with
/// the store's shared strings). Each answer also holds only while the store
/// is unchanged (entry_store::changes): a scan beside others sees a store
/// that does not change, and the run's own thread may add a fragment entry
/// that a later search finds first.
struct link_memo {
  // The slots (a power of two) and the texts kept at most, for one page
  // and for a pass; past the texts' limit the memo starts empty again.
  static constexpr std::size_t page_slots = 64;
  static constexpr std::size_t page_text = 64 * 1024;
  static constexpr std::size_t pass_slots = 2048;
  static constexpr std::size_t pass_text = 256 * 1024;
  enum class kind : std::uint8_t { free, anchor, image };
  // A slot's answer. The hashes lie apart, in `hashes`, so that a link the
  // memo does not hold costs a look at them alone, a few cache lines.
  struct slot {
    std::uint64_t changes = 0;                  // the store's count the answer was found at
    const entry* item = nullptr;                // what the search found; null: nothing
    std::uint32_t url_at = 0, url_len = 0;      // the link's text in `text`
    std::uint32_t extra_at = 0, extra_len = 0;  // an anchor's fragment, or the
                                                // URL an image's report line names
    kind what = kind::free;
    bool from_images = false;  // a page search found the item on the image list
    // The current page's site, directory and name the link was resolved
    // with; one it did not need has no data.
    std::string_view site, page, name;
  };
  // The texts' room is taken at once: grown by doubling it could reach
  // twice the limit, and a long page would leave the run that much larger.
  link_memo(std::size_t slot_count, std::size_t text_limit)
      : hashes(slot_count), slots(slot_count), most_text(text_limit) {
    text.reserve(text_limit);
  }
  std::vector<std::uint64_t> hashes;  // each slot's link's hash; 0: free
  std::vector<slot> slots;
  std::size_t most_text;
  std::string text;
};

/// A memo for a whole pass on one thread; null when the optimisations
/// leave every page its own memo, or none.
std::unique_ptr<link_memo> make_pass_memo();

/// The link handlers' working storage. The page's memo is made by the
/// first link that uses it, so that a scope without one stays small.
/// `used_*`: which of the current page's fields the last link was resolved
/// with.
struct link_parts {
  std::string url;
  std::string site, page, name, extn, ref;
  std::unique_ptr<link_memo> memo;
  bool used_site = false, used_page = false, used_name = false;
};

/// What the handlers change besides the tag while a page is scanned beside
/// other pages: kept back, then applied to the run in page order
/// (apply_effects), so the collection and the report come out as if the
/// pages had been scanned one after the other.
struct scan_effects {
  struct step {
    enum class kind : std::uint8_t {
      fragment,         // define a fragment entry of `item` with the fragment `text`
      reached,          // mark `item` reached
      reached_by_key,   // mark what a page search for `item`'s key finds then
      reached_by_file,  // mark the page named `text`, if there is one then
    };
    kind what;
    const entry* item;
    std::string text;
  };
  // In link order. A fragment link to an image makes a page entry with the
  // image's key and local name, which the page searches of the links after
  // it find before the image: those searches are done again when the steps
  // are applied.
  std::vector<step> steps;
  std::string report;  // the report's lines, as they would be written
  // Set once the record holds more than it may (a page of millions of
  // links): the scan stops, and the page is done again on its own.
  bool full = false;
};

/// What a page's scan may read of the run: the options and the collection,
/// read-only. The scans on other threads get this and nothing else of the
/// run, so they cannot change what the run's own thread changes.
struct scan_view {
  const options& opt;
  const entry_store& store;
};

/// Where the handlers work: what they may read, the current page, their
/// buffers and the missing flag, and where their changes to the collection
/// and the report go: kept back in `effects`, or, on the run's own thread
/// alone, made at once to `store` and `report`. `pass_memo`, when set, is
/// the memo of this thread's pass, used in place of a memo of the page's.
struct handler_scope {
  scan_view view;
  const entry* page;
  link_parts link;
  std::int8_t& missing;
  scan_effects* effects = nullptr;
  entry_store* store = nullptr;
  out_file* report = nullptr;
  link_memo* pass_memo = nullptr;
};

/// The page pass's own scope for `page` on the run's thread: its missing
/// flag, changes made at once to the collection and the report, the pass's
/// memo of the run's thread.
handler_scope own_scope(pass_state& r, const entry* page);

/// The scope of a scan beside others: changes kept back in `effects`.
handler_scope kept_scope(const scan_view& v, const entry* page, std::int8_t& missing,
                         scan_effects& effects, link_memo* pass_memo = nullptr);

/// The anchor handler: rewrites an a-tag's href to its local copy.
/// Returns true when it changed tag_text.
bool rewrite_anchor(handler_scope& s, std::string& tag_text);
inline bool rewrite_anchor(pass_state& r, const entry* page, std::string& tag_text) {
  handler_scope s = own_scope(r, page);
  return rewrite_anchor(s, tag_text);
}

/// The image handler: rewrites an img src, reports images with no copy.
/// Returns true when it changed tag_text.
bool rewrite_image(handler_scope& s, std::string& tag_text);
inline bool rewrite_image(pass_state& r, const entry* page, std::string& tag_text) {
  handler_scope s = own_scope(r, page);
  return rewrite_image(s, tag_text);
}

/// The search_word() of strings.h for the handlers' words (lower-case letters
/// and other bytes): the same first match, found faster, since every tag of
/// every page goes through it. Sets `after` just behind the match.
bool find_word(std::string_view text, std::string_view word, std::size_t& after);

/// Makes the changes a scan kept back, in the order it made them: to the
/// store, and the report's lines to `report`.
void apply_effects(entry_store& st, out_file& report, const scan_effects& e);

/// Replaces tag_text[start, end) by "file:/" followed by `name`.
void ref_image(std::string& tag_text, std::size_t start, std::size_t end, std::string_view name);

}  // namespace tarnwick

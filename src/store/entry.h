// The collection in memory: page and image entries in two singly linked
// lists kept in creation order, and their lookups.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarnwick {

/// One collected page or image.
struct entry {
  std::string filename;  // local 8.3 name in the output directory
  std::string site;      // URL parts, as split by parse_url
  std::string page;
  std::string name;
  std::string extn;
  std::string ref;       // fragment with its '#'; pages only
  const char* type = nullptr;  // a slot no operation sets or reads
  std::int8_t done = 0;  // visited by this run's page pass
  std::int8_t refd = 0;  // reached by a link in this run
  entry* next = nullptr;
};

/// Both lists and their cursors. Entries are owned by `storage` (a deque,
/// so addresses never move) and live until the run ends.
struct entry_store {
  std::deque<entry> storage;
  entry* plist = nullptr;  // head of the page list
  entry* pnext = nullptr;  // tail of the page list
  entry* ilist = nullptr;  // head of the image list
  entry* inext = nullptr;  // tail of the image list
  entry* temp = nullptr;   // the entry the latest define_* created
  entry* hnext = nullptr;  // shared cursor: page pass, writers
  entry* slist = nullptr;  // cursor of the listing and copying commands

  // Indexes beside the lists. Each maps a case-folded key to the earliest
  // entry with that key, so a lookup returns exactly what a walk from the
  // head returns.
  std::unordered_map<std::string, entry*> page_keys, image_keys;
  std::unordered_map<std::string, entry*> page_files, image_files;
  // Where get_next_page resumes: every page before it is done.
  entry* pass_cursor = nullptr;
  // An index whose reading broke off (a read error, not its end): the lists
  // hold only part of it, and writing them back would lose the rest, so that
  // index is left as it is at the end of the run.
  bool pages_partial = false;
  bool images_partial = false;
};

/// Appends a page entry at the tail of the page list; sets `temp`.
void define_page(entry_store& st, std::string_view filename, std::string_view site,
                 std::string_view page, std::string_view name, std::string_view extn,
                 std::string_view ref);

/// Appends an image entry (ref stays empty) at the tail of the image list.
void define_image(entry_store& st, std::string_view filename, std::string_view site,
                  std::string_view page, std::string_view name, std::string_view extn);

/// Leaves in `hnext` the first page entry whose `done` is 0, or null.
void get_next_page(entry_store& st);

/// The first entry from `list` on whose site, page and name equal the
/// arguments ignoring ASCII case; when `list` is the page list head and
/// nothing is found, the image list is searched too. Null when none.
entry* search(entry_store& st, entry* list, std::string_view site, std::string_view page,
              std::string_view name);

/// The first entry from `list` on whose filename equals `filename`
/// ignoring ASCII case; no fallback to the other list.
entry* search_fn(entry_store& st, entry* list, std::string_view filename);

/// Takes the newest entry off the tail of its list again (the intake uses
/// it when the copy of a just-registered entry failed part-way, so that no
/// index lists a copy that is not on disk).
void drop_last(entry_store& st, entry* e);

}  // namespace tarnwick

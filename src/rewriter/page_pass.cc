#include "rewriter/page_pass.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "intake/deferred_copies.h"
#include "platform/dos_path.h"
#include "platform/fs.h"
#include "rewriter/copied_page.h"
#include "rewriter/links.h"
#include "rewriter/page_workers.h"
#include "rewriter/tag_scanner.h"
#include "run/config.h"
#include "store/copy.h"
#include "store/entry.h"
#include "store/messages.h"
#include "store/optimisations.h"

namespace tarnwick {

namespace {

// The temporary page, made only when the page first changes. Until then the
// scanner's output equals the page byte for byte, so it is counted, not
// written; at the first change the temporary file is created and that many
// bytes are copied into it from the page itself. A page the pass leaves as
// it is (most pages of a run that collected little) costs no write at all.
struct deferred_page final : byte_sink {
  deferred_page(file_system& f, std::string page, std::string temp)
      : fs(f), page_path(std::move(page)), temp_path(std::move(temp)) {}

  bool write(const char* data, std::size_t n) override {
    if (create_failed || copy_failed) return false;
    if (!real) {
      unchanged_bytes += n;
      return true;
    }
    return real->write(data, n);
  }
  bool close() override { return real ? real->close() : !(create_failed || copy_failed); }

  // Creates the temporary file and fills it with the unchanged start.
  void start() {
    real = fs.create_new(temp_path);
    if (!real) {
      create_failed = true;
      return;
    }
    std::unique_ptr<byte_source> src = fs.open_read(page_path);
    std::uint64_t left = unchanged_bytes;
    if (src && left > 0 && optimised().kernel_pages) {
      const kernel_copy_result r = fs.copy_range_in_host(*src, 0, *real, left);
      if (r.end == kernel_copy_end::failed) {
        copy_failed = true;
        return;
      }
      // A page cut short since the scan read it is read on from there,
      // and found short.
      left -= r.copied;
      if (r.copied > 0 && left > 0) src = nullptr;
    }
    std::string block(64 * 1024, '\0');
    while (src && left > 0) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      std::ptrdiff_t got = src->read(block.data(), want);
      if (got <= 0 || !real->write(block.data(), static_cast<std::size_t>(got))) break;
      left -= static_cast<std::uint64_t>(got);
    }
    if (!src || left > 0) copy_failed = true;
  }

  file_system& fs;
  std::string page_path, temp_path;
  std::uint64_t unchanged_bytes = 0;
  std::unique_ptr<byte_sink> real;
  bool create_failed = false, copy_failed = false;
};

}  // namespace

void page_left_as_it_was(const platform& host, const std::string& path, const std::string& why) {
  warn(host, "page " + path + " left as it was: " + why);
}

namespace {

void temp_not_created(const platform& host, const paths& where, const std::string& path) {
  page_left_as_it_was(host, path, "cannot create " + where.pagetemp);
}

void temp_not_written(const platform& host, const paths& where, const std::string& path) {
  host.fs.remove(where.pagetemp);
  page_left_as_it_was(host, path, "cannot write " + where.pagetemp);
}

// One step from the old page to the new: the page is on disk throughout.
bool put_temp_in_place(const platform& host, const paths& where, const std::string& path) {
  if (host.fs.rename(where.pagetemp, path)) return true;
  host.fs.remove(where.pagetemp);
  page_left_as_it_was(host, path, "cannot replace it");
  return false;
}

}  // namespace

void drop_fragments_since(entry_store& st, const entry* tail, page_walk& walk) {
  std::vector<entry*> added;
  for (entry* e = tail != nullptr ? tail->next : st.first_page; e != nullptr; e = e->next)
    added.push_back(e);
  drop_entries(st, added, &walk.resume);
}

bool replace_page(const platform& host, const paths& where, const std::string& path,
                  std::string_view text) {
  out_file temp = create_out(host.fs, where.pagetemp);
  if (!temp.is_open()) {
    temp_not_created(host, where, path);
    return false;
  }
  temp.write(text);
  if (!temp.close()) {
    temp_not_written(host, where, path);
    return false;
  }
  return put_temp_in_place(host, where, path);
}

// A page whose copy failed leaves no file behind: nothing may list it.
void lose_page(const platform& host, collection& c, const std::string& filename,
               const std::string& path) {
  report_left_for_later(host, path);
  mark_lost(c, filename);
}

namespace {

enum class copy_scan { made, failed, full };

// One attempt at the copy: `effects` null makes the handlers' changes at
// once, else they are kept there (and the scan stops once it fills up).
copy_scan copy_scanned(pass_state& r, const entry& page, page_copy_ends ends,
                       scan_effects* effects) {
  in_file in{std::move(ends.from)};
  out_file out{std::move(ends.to)};
  copied_page* const copied = ends.copied;
  const auto first_change = [copied] {
    if (copied != nullptr) copied->first_change();
  };
  if (effects == nullptr) {
    (void)scan_page(r, &page, in, out, first_change);
  } else {
    std::int8_t missing = 0;
    handler_scope s = kept_scope({r.opt, r.coll.entries}, &page, missing, *effects, r.memo);
    try {
      (void)scan_page(s, r.tag_text, in, out, first_change);
    } catch (const std::bad_alloc&) {
      effects->full = true;
    }
  }
  const bool read_ok = !in.failed();
  in.close();
  const bool written = out.close();
  if (effects != nullptr && effects->full) return copy_scan::full;
  return read_ok && written ? copy_scan::made : copy_scan::failed;
}

}  // namespace

// A page collected in this run: copied from the cache and rewritten in the
// same pass, straight to its own name. A copy that breaks off is removed,
// as a failed plain copy is. What the handlers change (the pages it reaches,
// its fragment entries, its lines of the report) is kept back until the
// copy is whole: a page that is not collected has no links, as when its
// copy fails at intake. A page of more links than a record may keep is
// copied once more with the changes made at once (and so is every page
// without `keep_back`).
bool copy_and_rewrite(pass_state& r, const entry& page, const std::string& filename,
                      const std::string& path, const std::string& source, bool checked,
                      bool keep_back) {
  file_system& fs = r.host.fs;
  scan_effects kept;
  scan_effects* const tries[] = {keep_back ? &kept : nullptr, nullptr};
  for (scan_effects* effects : tries) {
    std::unique_ptr<byte_source> from = fs.open_read(source);
    if (!from) {
      // A cached file found readable before, gone or refused now, is a
      // failed copy. One never checked (a manual entry may name none) is
      // registered all the same, with nothing copied, as a plain copy does.
      if (checked) lose_page(r.host, r.coll, filename, path);
      return false;
    }
    std::unique_ptr<byte_sink> to = fs.open_write(path);
    if (!to) {
      lose_page(r.host, r.coll, filename, path);
      return false;
    }
    const copy_scan result =
        copy_scanned(r, page, page_copy_ends_for(fs, std::move(from), std::move(to)), effects);
    if (result == copy_scan::full) {
      (void)fs.remove(path);  // a start: made anew below
      kept = scan_effects{};
      continue;
    }
    if (result == copy_scan::made) {
      if (effects != nullptr) apply_effects(r.coll.entries, r.report, kept);
      return true;
    }
    break;
  }
  discard_partial_copy(r.host, path);
  lose_page(r.host, r.coll, filename, path);
  return true;
}

std::optional<std::string> page_left_alone(const paths& where, const std::string& filename) {
  // The name comes from the page index, which may have been edited by
  // hand: only a plain file name of the output directory is touched.
  if (!is_plain_dos_name(filename))
    return "page " + filename + " left alone: not a plain file name";
  const std::string path = where.pagedir + filename;
  // The page would be truncated by opening the temporary file over it.
  if (fold_case(path) == fold_case(where.pagetemp))
    return "page " + path + " left alone: it has the temporary file's name";
  return std::nullopt;
}

bool rewrite_page_in_place(pass_state& r, const entry& page) {
  const std::string filename(page.filename);
  if (std::optional<std::string> why = page_left_alone(r.coll.where, filename)) {
    warn(r.host, *why);
    return true;
  }
  const std::string path = r.coll.where.pagedir + filename;
  file_system& fs = r.host.fs;
  if (std::optional<taken_copy> copy = take_deferred_copy(r.deferred, filename)) {
    // Made under the name as the intake spelled it, whatever the letter
    // case of the entry that reaches it first.
    (void)copy_and_rewrite(r, page, copy->filename, r.coll.where.pagedir + copy->filename,
                           copy->source, copy->checked);
    return true;
  }
  in_file in = open_in(fs, path);
  if (!in.is_open()) return false;
  // A page left as it was keeps its links as they were: the fragment
  // entries its scan defined for the links it rewrote go again, or every
  // later run that rewrote those links would list them once more.
  const entry* const tail = r.coll.entries.page_tail;

  auto sink = std::make_unique<deferred_page>(fs, path, r.coll.where.pagetemp);
  deferred_page& temp = *sink;
  out_file out{std::move(sink)};
  // Bytes still in `out`'s buffer at the first change are not counted yet;
  // they reach the temporary file after its start, in their place.
  const bool changed = scan_page(r, &page, in, out, [&] { temp.start(); });
  bool read_ok = !in.failed();
  in.close();
  const bool made = temp.real != nullptr;
  const bool create_failed = temp.create_failed;
  bool written = out.close();  // `temp` is gone after this
  if (!read_ok) {
    if (made) fs.remove(r.coll.where.pagetemp);
    page_left_as_it_was(r.host, path, "read error");
  } else if (!changed) {
    return true;  // every byte came back as it was: nothing to replace
  } else if (create_failed) {
    temp_not_created(r.host, r.coll.where, path);
  } else if (!written || !made) {
    temp_not_written(r.host, r.coll.where, path);
  } else if (put_temp_in_place(r.host, r.coll.where, path)) {
    return true;
  }
  drop_fragments_since(r.coll.entries, tail, r.walk);
  return true;
}

namespace {

bool listed(entry_store& st, std::string_view filename) {
  return find_by_filename(st, st.first_page, filename) != nullptr ||
         find_by_filename(st, st.first_image, filename) != nullptr;
}

}  // namespace

void choose_page_temp(collection& c) {
  entry_store& st = c.entries;
  if (!listed(st, page_temp_name)) return;
  // A collected file has the usual name (an index from elsewhere, or
  // edited): the pass writes through a name no entry has and the intake
  // never gives, as a '~' never survives its filter.
  for (unsigned n = 1;; ++n) {
    const std::string name = std::string(spare_temp_base) + std::to_string(n) + ".htm";
    if (listed(st, name)) continue;
    c.where.pagetemp = c.where.pagedir + name;
    return;
  }
}

void page_pass(pass_state& r, std::size_t page_threads) {
  choose_page_temp(r.coll);
  // The run's thread's memo, for this pass only: its answers name entries
  // of this store.
  const std::unique_ptr<link_memo> memo = make_pass_memo();
  r.memo = memo.get();
  struct forget_memo {
    pass_state& r;
    ~forget_memo() { r.memo = nullptr; }
  } const forget{r};
  if (optimised().page_threads) {
    const std::size_t threads = page_threads != 0 ? page_threads : default_page_threads();
    if (threads > 1) {
      page_pass_side_by_side(r, threads);
      return;
    }
  }
  for (get_next_page(r.coll.entries, r.walk); r.walk.current != nullptr;
       get_next_page(r.coll.entries, r.walk)) {
    entry* e = r.walk.current;
    // A fragment entry shares its target's file; the target has its own turn.
    if (e->ref.empty()) {
      say(r.host, e->filename);
      (void)rewrite_page_in_place(r, *e);
    }
    e->done = 1;
  }
  // Every deferred copy belongs to a page the pass reached; should one be
  // left all the same, it is made as a plain copy rather than lost.
  (void)make_deferred_copies(r.host, r.coll, r.deferred);
}

}  // namespace tarnwick

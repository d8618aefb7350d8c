#include "store/index_files.h"

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "platform/open_table.h"
#include "store/entry.h"
#include "store/fresh_file.h"
#include "store/messages.h"
#include "store/optimisations.h"
#include "text/lines.h"

namespace tarnwick {

namespace {

// The words of one index line.
struct index_line {
  std::string filename, site, page, name, extn, ref;
};

constexpr std::size_t page_fields = 6;
constexpr std::size_t image_fields = 5;

// The writers put one space between fields and never a space within one,
// and every entry has a local name, so a line that starts with a word and
// splits at single spaces into exactly `count` fields is one they wrote.
// It is read field by field, and an empty field in the middle (a fragment
// of a page without an extension, an entry without a site) stays in its
// place. Taken as words, every later field would move one place to the
// left, and the entry would come back as another one (a fragment as an
// extension, a page entry that is no page) on every run.
bool take_fields(std::string_view text, std::string_view (&fields)[page_fields],
                 std::size_t count) {
  if (text.empty() || text.front() == ' ') return false;
  // Each space is found by a search of the bytes after the one before,
  // not by a count over the whole line first: one pass over the line.
  std::size_t at = 0;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const std::size_t end = text.find(' ', at);
    if (end == std::string_view::npos) return false;
    fields[i] = text.substr(at, end - at);
    at = end + 1;
  }
  if (text.find(' ', at) != std::string_view::npos) return false;
  fields[count - 1] = text.substr(at);
  return true;
}

// Any other line (one edited by hand, cut at the line limit) is taken as
// words: runs of spaces separate them, and missing words are empty.
void take_words(line_state& ls, index_line& w, bool pages) {
  next_word(ls, w.filename);
  next_word(ls, w.site);
  next_word(ls, w.page);
  next_word(ls, w.name);
  next_word(ls, w.extn);
  if (pages) next_word(ls, w.ref);
}

// The page entries read so far by their first five fields, exactly as
// written, for the lines that repeat them: the fragments of one page, most
// of a page index, each a line of its own.
struct earlier_pages {
  open_table<numbered_slot_rules> table;
  bool usable = optimised().index_repeats;

  static std::uint64_t hash_of(const std::string_view (&w)[page_fields]) {
    std::uint64_t h = 0x452821e638d01377ULL;
    for (std::size_t i = 0; i + 1 < page_fields; ++i) h = hash_bytes<false>(h, w[i]);
    return finish_hash(h);
  }

  // The entry of `st` with these five fields, or null.
  const entry* find(const entry_store& st, const std::string_view (&w)[page_fields],
                    std::uint64_t h) const {
    if (!usable || table.slots.empty()) return nullptr;
    const auto tag = static_cast<std::uint32_t>(h);
    const numbered_slot* s = table_find(table, h, [&](const numbered_slot& sl) {
      if (sl.hash != tag) return false;
      const entry& e = st.storage[sl.number - 1];
      return e.filename == w[0] && e.site == w[1] && e.page == w[2] && e.name == w[3] &&
             e.extn == w[4];
    });
    return s == nullptr ? nullptr : &st.storage[s->number - 1];
  }

  // Remembers the entry just defined (the newest of the store).
  void remember(const entry_store& st, std::uint64_t h) {
    if (!usable || st.last_defined == nullptr) return;
    try {
      table_insert(table,
                   {static_cast<std::uint32_t>(st.storage.size()), static_cast<std::uint32_t>(h)});
    } catch (const std::bad_alloc&) {
      usable = false;  // the lines are defined one by one, as without it
    }
  }
};

// One page or image index line per entry; words beyond the last are ignored.
// A line ended by the end of the file without its line end is not loaded.
// Only an index that does not exist is an empty collection (the first run).
// One that exists but cannot be opened would be taken as empty too, and the
// run would collect everything again under new names or write the index
// over with this run's entries alone: the run stops before anything else.
status read_index(const platform& host, const std::string& path, std::string_view message,
                  collection& c, bool pages) {
  std::string reason;
  std::unique_ptr<byte_source> source = host.fs.try_open_read(path, reason);
  if (!source) {
    if (reason.empty()) return {};
    return status::failure("cannot read " + path + ": " + reason, reason);
  }
  entry_store& st = c.entries;
  in_file fp{std::move(source)};
  say(host, message);
  line_state ls;
  index_line w;
  std::string_view f[page_fields];
  earlier_pages earlier;
  const bool views = optimised().index_views;
  const std::size_t count = pages ? page_fields : image_fields;
  for (;;) {
    // A plain line is read where it lies in the file's buffer, not copied.
    std::string_view text;
    const bool plain = views && read_plain_line(fp, text);
    if (!plain) {
      if (read_line(ls, fp, ls.text) == 1) break;
      text = ls.text;
    }
    if (!take_fields(text, f, count)) {
      if (plain) {
        ls.text.assign(text);
        ls.line = 0;
      }
      take_words(ls, w, pages);
      f[0] = w.filename, f[1] = w.site, f[2] = w.page, f[3] = w.name, f[4] = w.extn, f[5] = w.ref;
    }
    if (pages) {
      const std::uint64_t h = earlier.usable ? earlier_pages::hash_of(f) : 0;
      if (const entry* same = earlier.find(st, f, h)) {
        define_page_like(st, *same, f[5]);
        continue;
      }
      define_page(st, f[0], f[1], f[2], f[3], f[4], f[5]);
      earlier.remember(st, h);
    } else {
      define_image(st, f[0], f[1], f[2], f[3], f[4]);
    }
  }
  // A read that broke off loads only part of the collection, and writing it
  // back would lose the rest: say so, and keep the file as it is.
  if (fp.failed()) {
    warn(host, path + " could not be read to its end");
    (pages ? c.pages_partial : c.images_partial) = true;
  }
  fp.close();
  return {};
}

// Writes the lines of one list to the new file beside its index. The result
// is closed when that index is not to be replaced: it was not read whole,
// or it cannot be replaced (read-only, say), which is not announced.
out_file write_beside(const platform& host, const std::string& path, std::string_view message,
                      const collection& c, bool pages) {
  const entry_store& st = c.entries;
  if (pages ? c.pages_partial : c.images_partial) {
    warn(host, path + " was not read whole; it is left as it was");
    return {};
  }
  out_file out = open_fresh(host.fs, path);
  if (!out.is_open()) return out;
  say(host, message);
  std::string line;
  for (const entry* e = pages ? st.first_page : st.first_image; e != nullptr; e = e->next) {
    if (pages && is_lost(c, e->filename)) continue;
    line.clear();
    line += e->filename;
    line += ' ';
    line += e->site;
    line += ' ';
    line += e->page;
    line += ' ';
    line += e->name;
    line += ' ';
    line += e->extn;
    if (pages) {
      line += ' ';
      line += e->ref;
    }
    line += "\r\n";
    out.write(line);
  }
  return out;
}

out_file write_pages(const platform& host, const collection& c) {
  return write_beside(host, c.where.pageindex, "writing page index", c, true);
}

out_file write_images(const platform& host, const collection& c) {
  return write_beside(host, c.where.imageindex, "writing image index", c, false);
}

}  // namespace

bool page_line_reads_back(const entry& target, std::string_view ref) {
  constexpr std::size_t separators = 5;
  const std::size_t length = target.filename.size() + target.site.size() + target.page.size() +
                             target.name.size() + target.extn.size() + ref.size() + separators;
  return length <= max_line_length;
}

status read_pages(const platform& host, collection& c) {
  return read_index(host, c.where.pageindex, "reading page index", c, true);
}

status read_images(const platform& host, collection& c) {
  return read_index(host, c.where.imageindex, "reading image index", c, false);
}

// The two indexes name each other's files (a page links to an image by the
// name the image index gives it), so one without the other would leave
// links to copies no index lists, and the next run would copy those again
// under new names. Both are written beside and put in place together.
void write_indexes(const platform& host, const collection& c) {
  out_file pages = write_pages(host, c);
  out_file images = write_images(host, c);
  fresh_file both[] = {{pages, c.where.pageindex}, {images, c.where.imageindex}};
  put_fresh_together(host, both);
}

}  // namespace tarnwick

#include "store/index_files.h"

#include <memory>
#include <string>

#include "driver/messages.h"
#include "intake/readers.h"
#include "platform/fs.h"
#include "store/entry.h"
#include "store/fresh_file.h"

namespace tarnwick {

namespace {

// One page or image index line per entry; words beyond `words` are ignored.
// A line ended by the end of the file without its line end is not loaded.
// Only an index that does not exist is an empty collection (the first run).
// One that exists but cannot be opened would be taken as empty too, and the
// run would collect everything again under new names or write the index
// over with this run's entries alone: the run stops before anything else.
flow read_index(run& r, const std::string& path, std::string_view message, bool pages) {
  std::string reason;
  std::unique_ptr<byte_source> source = r.os.fs.try_open_read(path, reason);
  if (!source) {
    if (reason.empty()) return flow::go_on;
    say(r, "cannot read " + path + ": " + reason);
    return flow::stop;
  }
  in_file fp{std::move(source)};
  say(r, message);
  line_state& ls = r.lines;
  std::string& fname = r.names.fname;
  table_entry& c = r.cur;
  while (frdline(ls, fp, ls.text) == 0) {
    rdstg(ls, fname);
    rdstg(ls, c.site);
    rdstg(ls, c.page);
    rdstg(ls, c.name);
    rdstg(ls, c.extn);
    if (pages) {
      rdstg(ls, c.ref);
      define_page(r.store, fname, c.site, c.page, c.name, c.extn, c.ref);
    } else {
      define_image(r.store, fname, c.site, c.page, c.name, c.extn);
    }
  }
  // A read that broke off loads only part of the collection, and writing it
  // back would lose the rest: say so, and keep the file as it is.
  if (fp.failed()) {
    warn(r, path + " could not be read to its end");
    (pages ? r.store.pages_partial : r.store.images_partial) = true;
  }
  fp.close();
  return flow::go_on;
}

// Writes the lines of one list to the new file beside its index. The result
// is closed when that index is not to be replaced: it was not read whole,
// or it cannot be replaced (read-only, say), which is not announced.
out_file write_beside(run& r, const std::string& path, std::string_view message, bool pages) {
  if (pages ? r.store.pages_partial : r.store.images_partial) {
    warn(r, path + " was not read whole; it is left as it was");
    return {};
  }
  out_file out = open_fresh(r.os.fs, path);
  if (!out.is_open()) return out;
  say(r, message);
  entry_store& st = r.store;
  std::string line;
  for (st.hnext = pages ? st.plist : st.ilist; st.hnext != nullptr; st.hnext = st.hnext->next) {
    const entry& e = *st.hnext;
    if (pages && is_lost(st, e.filename)) continue;
    line.clear();
    line += e.filename;
    line += ' ';
    line += e.site;
    line += ' ';
    line += e.page;
    line += ' ';
    line += e.name;
    line += ' ';
    line += e.extn;
    if (pages) {
      line += ' ';
      line += e.ref;
    }
    line += "\r\n";
    out.write(line);
  }
  return out;
}

out_file write_pages(run& r) {
  return write_beside(r, r.path.pageindex, "writing page index", true);
}

out_file write_images(run& r) {
  return write_beside(r, r.path.imageindex, "writing image index", false);
}

}  // namespace

bool page_line_reads_back(const entry& target, std::string_view ref) {
  constexpr std::size_t separators = 5;
  const std::size_t length = target.filename.size() + target.site.size() + target.page.size() +
                             target.name.size() + target.extn.size() + ref.size() + separators;
  return length <= max_line_length;
}

flow read_pages(run& r) { return read_index(r, r.path.pageindex, "reading page index", true); }

flow read_images(run& r) {
  return read_index(r, r.path.imageindex, "reading image index", false);
}

// The two indexes name each other's files (a page links to an image by the
// name the image index gives it), so one without the other would leave
// links to copies no index lists, and the next run would copy those again
// under new names. Both are written beside and put in place together.
void write_indexes(run& r) {
  out_file pages = write_pages(r);
  out_file images = write_images(r);
  fresh_file both[] = {{pages, r.path.pageindex}, {images, r.path.imageindex}};
  put_fresh_together(r, both);
}

}  // namespace tarnwick

#include "store/index_files.h"

#include <string>

#include "platform/host.h"
#include "platform/fs.h"
#include "store/entry.h"
#include "store/fresh_file.h"
#include "text/lines.h"

namespace tarnwick {

namespace {

// The words of one index line.
struct index_line {
  std::string filename, site, page, name, extn, ref;
};

// One page or image index line per entry; words beyond `words` are ignored.
// A line ended by the end of the file without its line end is not loaded.
void read_index(const platform& os, const std::string& path, std::string_view message,
                entry_store& st, bool pages) {
  in_file fp = open_in(os.fs, path);
  if (!fp.is_open()) return;  // the first run: no collection yet
  say(os, message);
  line_state ls;
  index_line w;
  while (frdline(ls, fp, ls.text) == 0) {
    rdstg(ls, w.filename);
    rdstg(ls, w.site);
    rdstg(ls, w.page);
    rdstg(ls, w.name);
    rdstg(ls, w.extn);
    if (pages) {
      rdstg(ls, w.ref);
      define_page(st, w.filename, w.site, w.page, w.name, w.extn, w.ref);
    } else {
      define_image(st, w.filename, w.site, w.page, w.name, w.extn);
    }
  }
  // A read that broke off loads only part of the collection, and writing it
  // back would lose the rest: say so, and keep the file as it is.
  if (fp.failed()) {
    warn(os, path + " could not be read to its end");
    (pages ? st.pages_partial : st.images_partial) = true;
  }
  fp.close();
}

// Writes the lines of one list to the index beside it and puts the new file
// in the place of the old one only when all of it was written, so a full
// disk or a broken write leaves the previous index whole.
void write_index(const platform& os, const std::string& path, std::string_view message,
                 const entry_store& st, bool pages) {
  if (pages ? st.pages_partial : st.images_partial) {
    warn(os, path + " was not read whole; it is left as it was");
    return;
  }
  out_file out = open_fresh(os.fs, path);
  if (!out.is_open()) return;  // not writable: the index stays as it was
  say(os, message);
  std::string line;
  for (const entry* e = pages ? st.plist : st.ilist; e != nullptr; e = e->next) {
    if (pages && is_lost(st, e->filename)) continue;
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
  put_fresh_in_place(os, out, path, "index");
}

}  // namespace

void read_pages(const platform& os, const paths& where, entry_store& st) {
  read_index(os, where.pageindex, "reading page index", st, true);
}

void read_images(const platform& os, const paths& where, entry_store& st) {
  read_index(os, where.imageindex, "reading image index", st, false);
}

void write_pages(const platform& os, const paths& where, const entry_store& st) {
  write_index(os, where.pageindex, "writing page index", st, true);
}

void write_images(const platform& os, const paths& where, const entry_store& st) {
  write_index(os, where.imageindex, "writing image index", st, false);
}

}  // namespace tarnwick

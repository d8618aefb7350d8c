// read_pages and read_images over an arbitrary page index and image index
// (the input holds both, split at the section mark), in a file system held
// in memory. Checks: one entry per line that the line reader returns, its
// fields in the slots in order (a line as the writers make it: a word
// first, and exactly one space between each two slots) or else its words; no field holds a blank or
// a control byte; the writers give exactly the line format; and reading what they wrote gives the
// same entries again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/entry.h"
#include "store/index_files.h"
#include "support.h"

namespace {

using namespace tarnwick;
using tarnwick::fuzz::fail;

constexpr std::string_view section_mark = "\n--8<--\n";
constexpr std::string_view out_dir = "C:\\OUT\\";

struct fields {
  std::vector<std::string> f;
  bool operator==(const fields&) const = default;
};

bool is_written_line(std::string_view line, std::size_t slots) {
  if (line.empty() || line.front() == ' ') return false;
  std::size_t spaces = 0;
  for (char c : line) spaces += c == ' ';
  return spaces + 1 == slots;
}

std::vector<fields> expected_entries(std::string_view file, std::size_t slots) {
  std::vector<fields> all;
  fuzz::reference_reader rd{file};
  std::string line;
  while (rd.next(line) == 0) {
    fields e;
    if (is_written_line(line, slots)) {
      for (std::size_t at = 0;;) {
        const std::size_t end = line.find(' ', at);
        e.f.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
      }
    } else {
      e.f = fuzz::reference_words(line);
      e.f.resize(slots);  // missing words come out empty, extra ones are dropped
    }
    all.push_back(std::move(e));
  }
  return all;
}

std::vector<fields> entries_of(const entry* head, bool page) {
  std::vector<fields> all;
  for (const entry* e = head; e; e = e->next) {
    fields x;
    x.f = {std::string(e->filename), std::string(e->site), std::string(e->page),
           std::string(e->name), std::string(e->extn)};
    if (page) x.f.emplace_back(e->ref);
    all.push_back(std::move(x));
  }
  return all;
}

std::string format_index(const std::vector<fields>& all) {
  std::string s;
  for (const fields& e : all) {
    for (std::size_t i = 0; i < e.f.size(); ++i) {
      if (i) s += ' ';
      s += e.f[i];
    }
    s += "\r\n";
  }
  return s;
}

void set_paths(fuzz::mem_world& w) {
  w.fs.dirs.insert("C:/OUT");
  run& r = w.r;
  r.coll.where.pagedir = out_dir;
  r.coll.where.pageindex = std::string(out_dir) + "page.idx";
  r.coll.where.imageindex = std::string(out_dir) + "image.idx";
  r.coll.where.pagetemp = std::string(out_dir) + "temp.htm";
}

void check_fields(const std::vector<fields>& all) {
  for (const fields& e : all)
    for (const std::string& s : e.f)
      for (unsigned char c : s)
        if (c <= 0x20 || c > 0x7f) fail("an index field holds a blank or a control byte", s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> files =
      fuzz::split_sections({reinterpret_cast<const char*>(data), size}, section_mark, 2);
  const bool have_images = files.size() == 2;

  fuzz::mem_world w;
  set_paths(w);
  w.fs.put(w.r.coll.where.pageindex, files[0]);
  if (have_images) w.fs.put(w.r.coll.where.imageindex, files[1]);

  if (!read_pages(w.r.host, w.r.coll).ok() || !read_images(w.r.host, w.r.coll).ok())
    fail("an index held in memory stopped the run");
  std::string want_out =
      have_images ? "reading page index\nreading image index\n" : "reading page index\n";
  if (w.out_text() != want_out) fail("unexpected progress lines while reading", w.out_text());

  std::vector<fields> pages = entries_of(w.r.coll.entries.first_page, true);
  std::vector<fields> images = entries_of(w.r.coll.entries.first_image, false);
  if (pages != expected_entries(files[0], 6)) fail("the page list differs from the page index");
  if (images != (have_images ? expected_entries(files[1], 5) : std::vector<fields>{}))
    fail("the image list differs from the image index");
  check_fields(pages);
  check_fields(images);
  for (const entry* e = w.r.coll.entries.first_page; e; e = e->next)
    if (e->done || e->refd) fail("an entry loaded from an index starts the run marked");

  write_indexes(w.r.host, w.r.coll);
  const std::string* page_file = w.fs.get(w.r.coll.where.pageindex);
  const std::string* image_file = w.fs.get(w.r.coll.where.imageindex);
  if (!page_file || *page_file != format_index(pages))
    fail("the written page index is not the page list line by line");
  if (!image_file || *image_file != format_index(images))
    fail("the written image index is not the image list line by line");
  for (const auto& [key, bytes] : w.fs.files)
    if (key != fuzz::mem_key(w.r.coll.where.pageindex) &&
        key != fuzz::mem_key(w.r.coll.where.imageindex))
      fail("the index writers left another file behind", key);

  // What the writers wrote reads back as the same lists.
  fuzz::mem_world again;
  set_paths(again);
  again.fs.put(again.r.coll.where.pageindex, *page_file);
  again.fs.put(again.r.coll.where.imageindex, *image_file);
  if (!read_pages(again.r.host, again.r.coll).ok() || !read_images(again.r.host, again.r.coll).ok())
    fail("a written index stopped the run");
  if (entries_of(again.r.coll.entries.first_page, true) != pages)
    fail("the page index does not read back");
  if (entries_of(again.r.coll.entries.first_image, false) != images)
    fail("the image index does not read back");
  return 0;
}

/*
 * Checks how the page index and the image index are turned into entries and written back, down to
 * exact bytes, messages and order of file operations. The reading tests put a file on the host,
 * load it and compare the resulting list with rows of strings; the writing tests fill the lists,
 * write both indexes and look at what is on the disk afterwards. The paths have to be set in the
 * run before either is done. Failures come from a wrapper around the file system, which needs a
 * run of its own built over it. The rule behind most writing tests is that the two indexes change
 * together or not at all.
 */
#include "store/index_files.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "store/entry.h"
#include "store/optimisations.h"
#include "support/failing_fs.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

using namespace std::string_literals;
using testing::failing_fs;
using testing::test_world;

// The six fields of a page entry, or the first five of an image entry.
using fields = std::vector<std::string>;

// Copies the text out of the entry, so the result stays usable after the run that held the entry
// is gone. The ref is left out for images, whose index lines have no such field.
fields fields_of(const entry& e, bool page) {
  fields f{std::string(e.filename), std::string(e.site), std::string(e.page), std::string(e.name),
           std::string(e.extn)};
  if (page) f.emplace_back(e.ref);
  return f;
}

std::vector<fields> list_of(const entry* head, bool page) {
  std::vector<fields> out;
  for (; head != nullptr; head = head->next) out.push_back(fields_of(*head, page));
  return out;
}

// Sets the DOS names the program uses; the tests reach the same files on the host through
// `w.host("out/...")`. The directory itself has to be made by each test.
void set_paths(run& r) {
  r.coll.where.pagedir = "C:\\out\\";
  r.coll.where.pageindex = "C:\\out\\page.idx";
  r.coll.where.imageindex = "C:\\out\\image.idx";
}

struct read_case {
  const char* label;
  // No value and an empty string are different cases: without a file nothing is announced, while
  // an empty file is opened and announced but gives no entries.
  std::optional<std::string> file;  // no value: there is no index
  std::vector<fields> want;
};

// Has to stay above the table: the objects of one source file are initialised in the order they
// stand, and a row below uses this string. It is 307 characters long, more than one line may hold.
const std::string long_site = "http://" + std::string(300, 'h');

const read_case page_cases[] = {
    {"no index", std::nullopt, {}},
    {"empty index", ""s, {}},
    {"six fields",
     "A.HTM http://h /d/ a .htm #r\r\n"s,
     {{"A.HTM", "http://h", "/d/", "a", ".htm", "#r"}}},
    {"empty ref: line ends in a space",
     "A.HTM http://h /d/ a .htm \r\n"s,
     {{"A.HTM", "http://h", "/d/", "a", ".htm", ""}}},
    {"fragment with empty extn stays a fragment",
     "A.HTM http://h /d/ a  #top\r\n"s,
     {{"A.HTM", "http://h", "/d/", "a", "", "#top"}}},
    {"fragment of a directory page keeps its empty name and extn",
     "D.HTM http://h /d/   #top\r\n"s,
     {{"D.HTM", "http://h", "/d/", "", "", "#top"}}},
    {"empty site stays in its place",
     "A.HTM  /d/ a .htm \r\n"s,
     {{"A.HTM", "", "/d/", "a", ".htm", ""}}},
    {"a line of other spacing is taken as words",
     "A.HTM  http://h /d/ a  .htm #r\r\n"s,
     {{"A.HTM", "http://h", "/d/", "a", ".htm", "#r"}}},
    {"a line without a local name first is taken as words",
     "   junk more x\r\n"s,
     {{"junk", "more", "x", "", "", ""}}},
    {"a line of too few fields is taken as words",
     "A.HTM  /d/ a\r\n"s,
     {{"A.HTM", "/d/", "a", "", "", ""}}},
    {"fewer words than slots", "A.HTM\r\n"s, {{"A.HTM", "", "", "", "", ""}}},
    {"seventh word ignored",
     "A.HTM s p n .e #r extra\r\n"s,
     {{"A.HTM", "s", "p", "n", ".e", "#r"}}},
    {"LF, CR and blank lines",
     "A.HTM s p a .e \n\n\r\nB.HTM s p b .e \r\r\rC.HTM s p c .e \r"s,
     {{"A.HTM", "s", "p", "a", ".e", ""},
      {"B.HTM", "s", "p", "b", ".e", ""},
      {"C.HTM", "s", "p", "c", ".e", ""}}},
    {"last line without line end not loaded",
     "A.HTM s p a .e \r\nB.HTM s p b .e "s,
     {{"A.HTM", "s", "p", "a", ".e", ""}}},
    {"two identical lines, two entries",
     "A.HTM s p a .e \r\nA.HTM s p a .e \r\n"s,
     {{"A.HTM", "s", "p", "a", ".e", ""}, {"A.HTM", "s", "p", "a", ".e", ""}}},
    {"tabs separate words", "A.HTM\ts\tp\ta\t.e\r\n"s, {{"A.HTM", "s", "p", "a", ".e", ""}}},
    {"lines repeating a page's fields, fragments of it or not",
     "A.HTM s p a .htm \r\nA.HTM s p a .htm #x\r\nB.HTM s p a .htm #y\r\n"
     "A.HTM S p a .htm #z\r\nA.HTM s p a .htm #x\r\nA.HTM s p a  #w\r\n"s,
     {{"A.HTM", "s", "p", "a", ".htm", ""},
      {"A.HTM", "s", "p", "a", ".htm", "#x"},
      {"B.HTM", "s", "p", "a", ".htm", "#y"},
      {"A.HTM", "S", "p", "a", ".htm", "#z"},
      {"A.HTM", "s", "p", "a", ".htm", "#x"},
      {"A.HTM", "s", "p", "a", "", "#w"}}},
    {"over-long line read as far as 254 characters",
     "A.HTM " + long_site + " /d/ a .htm \r\nB.HTM s p b .e \r\n",
     {{"A.HTM", long_site.substr(0, 254 - 6), "", "", "", ""}, {"B.HTM", "s", "p", "b", ".e", ""}}},
};

TEST(ReadPages, cases) {
  for (const read_case& c : page_cases) {
    SCOPED_TRACE(c.label);
    test_world w;
    testing::make_host_dir(w.host("out"));
    if (c.file) testing::write_host_file(w.host("out/page.idx"), *c.file);
    set_paths(w.r);
    // Succeeds in every row, also without a file: a missing index is an empty collection and not a
    // failure.
    EXPECT_TRUE(read_pages(w.r.host, w.r.coll).ok());
    EXPECT_EQ(w.out_text(), c.file ? "reading page index\n" : "");
    EXPECT_EQ(w.err_text(), "");
    EXPECT_EQ(list_of(w.r.coll.entries.first_page, true), c.want);
    EXPECT_EQ(w.r.coll.entries.first_image, nullptr);
    for (const entry* e = w.r.coll.entries.first_page; e; e = e->next) {
      // The index stores no flags, so loaded pages start as not done and not referred to, like
      // newly defined ones.
      EXPECT_EQ(e->done, 0);
      EXPECT_EQ(e->refd, 0);
    }
  }
}

const read_case image_cases[] = {
    {"no index", std::nullopt, {}},
    {"empty index", ""s, {}},
    {"five fields", "I.GIF http://h /d/ i .gif\r\n"s, {{"I.GIF", "http://h", "/d/", "i", ".gif"}}},
    {"sixth word ignored",
     "I.GIF http://h /d/ i .gif #x\r\n"s,
     {{"I.GIF", "http://h", "/d/", "i", ".gif"}}},
    {"empty site stays in its place",
     "I.GIF  /d/ i .gif\r\n"s,
     {{"I.GIF", "", "/d/", "i", ".gif"}}},
    {"empty name stays in its place",
     "I.GIF http://h /d/  .gif\r\n"s,
     {{"I.GIF", "http://h", "/d/", "", ".gif"}}},
    {"a line of other spacing is taken as words",
     "I.GIF   /d/ i .gif\r\n"s,
     {{"I.GIF", "/d/", "i", ".gif", ""}}},
    {"last line without line end not loaded",
     "I.GIF s p i .gif\r\nJ.GIF s p j .gif"s,
     {{"I.GIF", "s", "p", "i", ".gif"}}},
};

TEST(ReadImages, cases) {
  for (const read_case& c : image_cases) {
    SCOPED_TRACE(c.label);
    test_world w;
    testing::make_host_dir(w.host("out"));
    if (c.file) testing::write_host_file(w.host("out/image.idx"), *c.file);
    set_paths(w.r);
    EXPECT_TRUE(read_images(w.r.host, w.r.coll).ok());
    EXPECT_EQ(w.out_text(), c.file ? "reading image index\n" : "");
    EXPECT_EQ(list_of(w.r.coll.entries.first_image, false), c.want);
    // A sixth word on an image line must not end up in the ref.
    for (const entry* e = w.r.coll.entries.first_image; e; e = e->next) EXPECT_EQ(e->ref, "");
    EXPECT_EQ(w.r.coll.entries.first_page, nullptr);
  }
}

// Lines that repeat an earlier page's fields find, as every line does, the
// earliest entry of their key and of their local name; a local name first
// seen on such a line is found at that line.
TEST(ReadPages, repeated_fields_leave_the_lookups_as_every_line_does) {
  test_world w;
  testing::make_host_dir(w.host("out"));
  // Lines two to four repeat the key of line one. B.HTM first appears on the third, a line whose
  // key is already known, so a shortcut for repeated fields could forget to enter its filename.
  // The last line is new in both respects and ends the list.
  testing::write_host_file(w.host("out/page.idx"),
                           "A.HTM s p a .htm \r\nA.HTM s p a .htm #x\r\nB.HTM s p a .htm #y\r\n"
                           "B.HTM s p a .htm #z\r\nC.HTM s p c .htm #q\r\n");
  set_paths(w.r);
  ASSERT_TRUE(read_pages(w.r.host, w.r.coll).ok());
  const entry_store& st = w.r.coll.entries;
  const entry* first = st.first_page;
  ASSERT_NE(first, nullptr);
  // Three pages repeat this key after the first; the search, in other letter case, must still give
  // the first.
  EXPECT_EQ(find_by_url(st, st.first_page, "S", "P", "A"), first);
  // Two steps from the head is the third line, the first of the two that name B.HTM.
  EXPECT_EQ(find_by_filename(st, st.first_page, "b.htm"), first->next->next);
  EXPECT_EQ(find_by_url(st, st.first_page, "s", "p", "c"), st.page_tail);
  EXPECT_EQ(find_by_filename(st, st.first_page, "C.HTM"), st.page_tail);
  // Repeated fields share the earlier entry's bytes, its local name too.
  if (optimised().index_repeats) {
    EXPECT_EQ(first->next->filename.data(), first->filename.data());
  }
}

// The page index first, then the image index, as the run loads them; names
// of the index files ignore letter case like every DOS name.
TEST(ReadPages, both_indexes_any_letter_case) {
  test_world w;
  testing::make_host_dir(w.host("out"));
  // The files are created as PAGE.IDX and Image.Idx, while the run asks for page.idx and
  // image.idx.
  testing::write_host_file(w.host("out/PAGE.IDX"), "A.HTM s p a .htm \r\n");
  testing::write_host_file(w.host("out/Image.Idx"), "I.GIF s p i .gif\r\n");
  set_paths(w.r);
  EXPECT_TRUE(read_pages(w.r.host, w.r.coll).ok());
  EXPECT_TRUE(read_images(w.r.host, w.r.coll).ok());
  EXPECT_EQ(w.out_text(), "reading page index\nreading image index\n");
  EXPECT_EQ(list_of(w.r.coll.entries.first_page, true),
            (std::vector<fields>{{"A.HTM", "s", "p", "a", ".htm", ""}}));
  EXPECT_EQ(list_of(w.r.coll.entries.first_image, false),
            (std::vector<fields>{{"I.GIF", "s", "p", "i", ".gif"}}));
}

// A read that breaks off part-way is said on standard error: the entries
// behind the break are missing from this run.
TEST(ReadPages, read_error_is_reported) {
  test_world w;
  testing::make_host_dir(w.host("out"));
  testing::write_host_file(w.host("out/page.idx"), "A.HTM s p a .e \r\nB.HTM s p b .e \r\n");
  failing_fs ffs(*w.fs);
  // The first line takes 17 bytes with its line end, so a break after 20 falls three bytes into
  // the second. The first entry is whole and is kept; the piece "B.H" must not become an entry.
  ffs.read_fail_after = 20;
  // The world's own run works on the plain file system, so a run is built over the failing one. It
  // still writes to the world's output and error streams, which is where the messages are checked.
  run r(platform{ffs, w.screen, w.out, w.err});
  set_paths(r);
  // A read that breaks off does not stop the run, unlike an index that cannot be opened at all:
  // the call succeeds and the loss is only reported.
  EXPECT_TRUE(read_pages(r.host, r.coll).ok());
  EXPECT_EQ(w.out_text(), "reading page index\n");
  EXPECT_EQ(list_of(r.coll.entries.first_page, true),
            (std::vector<fields>{{"A.HTM", "s", "p", "a", ".e", ""}}));
  EXPECT_EQ(w.err_text(), "tarnwick: C:\\out\\page.idx could not be read to its end\n");
}

// Only an index that does not exist is an empty collection. One that is
// there but cannot be opened stops the run, with a line naming it and why
// (said by the caller), and nothing is loaded.
TEST(ReadPages, an_index_that_cannot_be_opened_stops_the_run) {
  struct refusal_case {
    const char* label;
    const char* refused;  // the index that cannot be opened
    const char* out;      // what the readers said themselves
    const char* message;  // the failure
    std::size_t pages;    // entries loaded before the stop
  };
  // In the second row the page index is read first and without trouble, so its message is out and
  // its one entry is loaded before the image index is refused.
  const refusal_case cases[] = {
      {"page index", "page.idx", "", "cannot read C:\\out\\page.idx: Permission denied", 0},
      {"image index", "image.idx", "reading page index\n",
       "cannot read C:\\out\\image.idx: Permission denied", 1},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.label);
    test_world w;
    testing::make_host_dir(w.host("out"));
    testing::write_host_file(w.host("out/page.idx"), "A.HTM s p a .e \r\n");
    testing::write_host_file(w.host("out/image.idx"), "I.GIF s p i .gif\r\n");
    failing_fs ffs(*w.fs);
    ffs.only = c.refused;
    ffs.read_refusal = "Permission denied";
    run r(platform{ffs, w.screen, w.out, w.err});
    set_paths(r);
    status read = read_pages(r.host, r.coll);
    // The image index is read only if the page index succeeded, so in the first row nothing is
    // read after the refusal and the status checked below is that of the page index.
    if (read) read = read_images(r.host, r.coll);
    EXPECT_FALSE(read.ok());
    EXPECT_EQ(read.message(), c.message);
    EXPECT_EQ(read.host_reason(), "Permission denied");
    EXPECT_EQ(w.out_text(), c.out);
    // The readers leave standard error empty and hand the reason back in the status. Printing it
    // here as well would show it twice, as the caller reports it.
    EXPECT_EQ(w.err_text(), "");
    EXPECT_EQ(list_of(r.coll.entries.first_page, true).size(), c.pages);
    EXPECT_EQ(r.coll.entries.first_image, nullptr);
  }
}

// Writing back a list that holds only part of its index would lose the
// entries that were never read: that index stays as it is, and so does the
// other one, which would otherwise list copies the first does not know.
TEST(WritePages, an_index_read_only_in_part_is_not_written_back) {
  test_world w;
  testing::make_host_dir(w.host("out"));
  const std::string old_pages = "A.HTM s p a .e \r\nB.HTM s p b .e \r\n";
  testing::write_host_file(w.host("out/page.idx"), old_pages);
  testing::write_host_file(w.host("out/image.idx"), "L.GIF s p l .gif\r\n");
  failing_fs ffs(*w.fs);
  // Breaks off inside the second line, so B.HTM is on the disk but not in the list. Limiting the
  // failure to page.idx lets the image index be read whole, which shows that it is held back only
  // for the sake of the other.
  ffs.read_fail_after = 20;
  ffs.only = "page.idx";
  run r(platform{ffs, w.screen, w.out, w.err});
  set_paths(r);
  EXPECT_TRUE(read_pages(r.host, r.coll).ok());
  EXPECT_TRUE(read_images(r.host, r.coll).ok());
  // Gives the list something new to write. It now holds A and C, and writing it back would lose B.
  define_page(r.coll.entries, "C.HTM", "s", "p", "c", ".e", "");
  write_indexes(r.host, r.coll);
  // The page index is not announced, since no writing of it is begun. The image index is announced
  // and written beside its old file, but not put in place.
  EXPECT_EQ(w.out_text(), "reading page index\nreading image index\nwriting image index\n");
  EXPECT_EQ(w.err_text(),
            "tarnwick: C:\\out\\page.idx could not be read to its end\n"
            "tarnwick: C:\\out\\page.idx was not read whole; it is left as it was\n"
            "tarnwick: C:\\out\\image.idx is left as it was too, so that the indexes agree\n");
  EXPECT_EQ(testing::read_host_file(w.host("out/page.idx")), old_pages);
  EXPECT_EQ(testing::read_host_file(w.host("out/image.idx")), "L.GIF s p l .gif\r\n");
}

// Covers each place where a field may be empty: the ref, the extn of a page and of an image, and
// the site. The two INDEX.HTM entries differ only in the ref and must give two lines.
void sample_lists(entry_store& st) {
  define_page(st, "INDEX.HTM", "http://h", "/d/", "index", ".html", "");
  define_page(st, "INDEX.HTM", "http://h", "/d/", "index", ".html", "#sec");
  define_page(st, "FRAG.HTM", "http://h", "/d/", "frag", "", "#top");
  define_page(st, "NOSITE.HTM", "", "/rel/", "x", ".htm", "");
  define_image(st, "LOGO.GIF", "http://h", "/img/", "logo", ".gif");
  define_image(st, "BARE", "http://h", "/", "bare", "");
}

// An empty field still gets its separating space. INDEX.HTM without a ref therefore ends in a
// space before the line end, and FRAG.HTM has two spaces where its extn is empty. Without them,
// reading the line back would shift the later fields to the left.
const std::string sample_pages =
    "INDEX.HTM http://h /d/ index .html \r\n"
    "INDEX.HTM http://h /d/ index .html #sec\r\n"
    "FRAG.HTM http://h /d/ frag  #top\r\n"
    "NOSITE.HTM  /rel/ x .htm \r\n";
// The extn is the last field of an image line, so BARE, which has none, ends in a space.
const std::string sample_images =
    "LOGO.GIF http://h /img/ logo .gif\r\n"
    "BARE http://h / bare \r\n";

TEST(WritePages, exact_bytes_and_messages) {
  test_world w;
  testing::make_host_dir(w.host("out"));
  testing::write_host_file(w.host("out/page.idx"), "OLD.HTM s p o .e \r\n");
  set_paths(w.r);
  sample_lists(w.r.coll.entries);
  write_indexes(w.r.host, w.r.coll);
  EXPECT_EQ(w.out_text(), "writing page index\nwriting image index\n");
  EXPECT_EQ(w.err_text(), "");
  EXPECT_EQ(testing::read_host_file(w.host("out/page.idx")), sample_pages);
  EXPECT_EQ(testing::read_host_file(w.host("out/image.idx")), sample_images);
  // Besides the contents, the directory is listed: a ".new" file left behind would show up here.
  EXPECT_EQ(testing::list_host_dir(w.host("out")),
            (std::vector<std::string>{"image.idx", "page.idx"}));
}

// An index that cannot be opened for writing in place (here a directory
// stands in its place) is not written and not announced; the other one is
// written beside, but kept as it was.
TEST(WritePages, an_index_that_cannot_be_replaced_keeps_both) {
  test_world w;
  // The directory takes the name of the page index itself, so no file can be put there. Its
  // listing at the end shows that nothing was written into it or removed.
  testing::make_host_dir(w.host("out/page.idx"));
  testing::write_host_file(w.host("out/image.idx"), "OLD.GIF s p o .gif\r\n");
  set_paths(w.r);
  sample_lists(w.r.coll.entries);
  write_indexes(w.r.host, w.r.coll);
  // Only the image index is announced, and no message names the page index as failed; the one line
  // on standard error concerns the image index, which is kept as it was.
  EXPECT_EQ(w.out_text(), "writing image index\n");
  EXPECT_EQ(w.err_text(),
            "tarnwick: C:\\out\\image.idx is left as it was too, so that the indexes agree\n");
  EXPECT_EQ(testing::read_host_file(w.host("out/image.idx")), "OLD.GIF s p o .gif\r\n");
  EXPECT_EQ(testing::list_host_dir(w.host("out")),
            (std::vector<std::string>{"image.idx", "page.idx"}));
  EXPECT_EQ(testing::list_host_dir(w.host("out/page.idx")), std::vector<std::string>{});
}

TEST(WritePages, empty_lists_give_empty_files) {
  test_world w;
  testing::make_host_dir(w.host("out"));
  testing::write_host_file(w.host("out/page.idx"), "OLD.HTM s p o .e \r\n");
  set_paths(w.r);
  // This run never read the old index, and that does not hold the writing back; only an index that
  // was read in part is left alone. The old line is replaced by nothing at all.
  write_indexes(w.r.host, w.r.coll);
  EXPECT_EQ(w.out_text(), "writing page index\nwriting image index\n");
  // The file has to exist, not just be without entries.
  EXPECT_TRUE(testing::host_file_exists(w.host("out/page.idx")));
  EXPECT_EQ(testing::read_host_file(w.host("out/page.idx")), "");
  EXPECT_TRUE(testing::host_file_exists(w.host("out/image.idx")));
  EXPECT_EQ(testing::read_host_file(w.host("out/image.idx")), "");
}

// What was written comes back as the same entries, empty fields in the
// middle of a line included.
TEST(WritePages, read_back) {
  std::vector<fields> pages, images;
  {
    test_world w;
    testing::make_host_dir(w.host("out"));
    set_paths(w.r);
    sample_lists(w.r.coll.entries);
    write_indexes(w.r.host, w.r.coll);
    // A second world with its own store, given only the bytes of the two files. Whatever comes
    // back must have been in those bytes and cannot be left over from the first run's memory.
    testing::test_world again;
    testing::make_host_dir(again.host("out"));
    testing::write_host_file(again.host("out/page.idx"),
                             testing::read_host_file(w.host("out/page.idx")));
    testing::write_host_file(again.host("out/image.idx"),
                             testing::read_host_file(w.host("out/image.idx")));
    set_paths(again.r);
    EXPECT_TRUE(read_pages(again.r.host, again.r.coll).ok());
    EXPECT_TRUE(read_images(again.r.host, again.r.coll).ok());
    // The rows are copies of the text, so they can be compared after both worlds have gone at the
    // end of the block.
    pages = list_of(again.r.coll.entries.first_page, true);
    images = list_of(again.r.coll.entries.first_image, false);
  }
  EXPECT_EQ(pages, (std::vector<fields>{
                       {"INDEX.HTM", "http://h", "/d/", "index", ".html", ""},
                       {"INDEX.HTM", "http://h", "/d/", "index", ".html", "#sec"},
                       {"FRAG.HTM", "http://h", "/d/", "frag", "", "#top"},
                       {"NOSITE.HTM", "", "/rel/", "x", ".htm", ""},
                   }));
  EXPECT_EQ(images, (std::vector<fields>{
                        {"LOGO.GIF", "http://h", "/img/", "logo", ".gif"},
                        {"BARE", "http://h", "/", "bare", ""},
                    }));
}

// Every way one new file can fail is in fresh_file_test.cc; here what the
// indexes add: the message comes only once the new file is open, the
// warning names the index, and a failure of either keeps both old ones.
struct write_failure_case {
  // The same settings as the failing file system takes, one failure to a row. In
  // `write_fail_after`, -1 lets every write through and 0 fails at once.
  const char* label;
  const char* failing;  // the index whose new file fails
  std::ptrdiff_t write_fail_after;
  bool close_fails;
  bool rename_fails;
  bool refuse_write;
  const char* out;  // standard output
  std::string err;  // standard error
};

// The warning for an index written whole but kept for the other's sake.
std::string kept_too(const std::string& which) {
  // Names the index that was not at fault: when page.idx fails, this line is about image.idx, and
  // the other way round.
  return "tarnwick: C:\\out\\" + which + " is left as it was too, so that the indexes agree\n";
}

// Both indexes are announced even when the page index fails, because the image index is still
// written beside its old file before anything is decided. An index whose new file cannot be
// created is neither announced nor named in a message; then only the warning about the other one
// appears. For the part-way rows, the first page line takes 37 bytes, so 40 breaks off in the
// second line, while 20 breaks off in the first image line of 35.
const write_failure_case write_failures[] = {
    {"page index: disk full at once", "page.idx", 0, false, false, false,
     "writing page index\nwriting image index\n",
     "tarnwick: C:\\out\\page.idx could not be written; the previous index is kept\n" +
         kept_too("image.idx")},
    {"page index: disk full part-way", "page.idx", 40, false, false, false,
     "writing page index\nwriting image index\n",
     "tarnwick: C:\\out\\page.idx could not be written; the previous index is kept\n" +
         kept_too("image.idx")},
    {"page index: close fails", "page.idx", -1, true, false, false,
     "writing page index\nwriting image index\n",
     "tarnwick: C:\\out\\page.idx could not be written; the previous index is kept\n" +
         kept_too("image.idx")},
    {"page index: rename fails", "page.idx", -1, false, true, false,
     "writing page index\nwriting image index\n",
     "tarnwick: C:\\out\\page.idx could not be replaced; the previous index is kept\n" +
         kept_too("image.idx")},
    {"page index: cannot be opened", "page.idx", -1, false, false, true, "writing image index\n",
     kept_too("image.idx")},
    // The image index is written after the page index: a failure there
    // must not leave the new page index in place (it links to images the
    // old image index does not list).
    {"image index: disk full at once", "image.idx", 0, false, false, false,
     "writing page index\nwriting image index\n",
     "tarnwick: C:\\out\\image.idx could not be written; the previous index is kept\n" +
         kept_too("page.idx")},
    {"image index: disk full part-way", "image.idx", 20, false, false, false,
     "writing page index\nwriting image index\n",
     "tarnwick: C:\\out\\image.idx could not be written; the previous index is kept\n" +
         kept_too("page.idx")},
    {"image index: close fails", "image.idx", -1, true, false, false,
     "writing page index\nwriting image index\n",
     "tarnwick: C:\\out\\image.idx could not be written; the previous index is kept\n" +
         kept_too("page.idx")},
    {"image index: cannot be opened", "image.idx", -1, false, false, true, "writing page index\n",
     kept_too("page.idx")},
};

TEST(WritePages, a_failed_write_keeps_both_previous_indexes) {
  // These entries share nothing with the sample lists, so any byte of the new indexes reaching
  // either old file makes the comparison fail.
  const std::string old_pages = "OLD.HTM s p o .e \r\nOLD2.HTM s p q .e \r\n";
  const std::string old_images = "OLD.GIF s p o .gif\r\n";
  for (const write_failure_case& c : write_failures) {
    SCOPED_TRACE(c.label);
    test_world w;
    testing::make_host_dir(w.host("out"));
    testing::write_host_file(w.host("out/page.idx"), old_pages);
    testing::write_host_file(w.host("out/image.idx"), old_images);
    failing_fs ffs(*w.fs);
    // Limits the failure to one index. The other one is written without trouble, which is what
    // makes its unchanged contents below worth checking.
    ffs.only = c.failing;
    ffs.write_fail_after = c.write_fail_after;
    ffs.close_fails = c.close_fails;
    ffs.rename_fails = c.rename_fails;
    ffs.refuse_write = c.refuse_write;
    run r(platform{ffs, w.screen, w.out, w.err});
    set_paths(r);
    sample_lists(r.coll.entries);
    write_indexes(r.host, r.coll);
    EXPECT_EQ(w.out_text(), c.out);
    EXPECT_EQ(w.err_text(), c.err);
    // Both files are checked in every row, whichever failed: a new page index beside an old image
    // index would be just as wrong as the reverse.
    EXPECT_EQ(testing::read_host_file(w.host("out/page.idx")), old_pages);
    EXPECT_EQ(testing::read_host_file(w.host("out/image.idx")), old_images);
    // Neither the failed new file nor the finished one that was not used may stay behind.
    EXPECT_EQ(testing::list_host_dir(w.host("out")),
              (std::vector<std::string>{"image.idx", "page.idx"}));
  }
}

// Both files are written whole beside their indexes and only then renamed
// over them.
TEST(WritePages, writes_beside_then_renames) {
  test_world w;
  testing::make_host_dir(w.host("out"));
  failing_fs ffs(*w.fs);
  run r(platform{ffs, w.screen, w.out, w.err});
  set_paths(r);
  sample_lists(r.coll.entries);
  write_indexes(r.host, r.coll);
  // Both creations come before the first rename. If the page index were renamed as soon as it was
  // written, a failure of the image index after that would find the old page index already gone.
  // The page index goes first in both steps.
  EXPECT_EQ(ffs.calls, (std::vector<std::string>{
                           "create_new C:\\out\\page.idx.new",
                           "create_new C:\\out\\image.idx.new",
                           "rename C:\\out\\page.idx.new C:\\out\\page.idx",
                           "rename C:\\out\\image.idx.new C:\\out\\image.idx",
                       }));
  EXPECT_EQ(testing::read_host_file(w.host("out/page.idx")), sample_pages);
  EXPECT_EQ(testing::read_host_file(w.host("out/image.idx")), sample_images);
}

}  // namespace
}  // namespace tarnwick

// The WACZ: its four files read back through libzip (the WARC stored, not
// deflated), datapackage.json's hashes and sizes against what the zip
// holds; the page list; page titles; and which answers each set of rules
// hands on.
#include "import/wacz_pack.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <string>

#include "gzip_body.h"
#include "import/browser_responses.h"
#include "import/page_title.h"
#include "import/sha256.h"
#include "status_check.h"
#include "test_support.h"

namespace tarnwick {
namespace {

using testing::scoped_temp_dir;
using testing::write_host_file;

std::string zip_entry(zip_t* z, const char* name, zip_uint16_t& method) {
  zip_stat_t st;
  if (zip_stat(z, name, 0, &st) != 0) return "<none>";
  method = st.comp_method;
  zip_file_t* f = zip_fopen(z, name, 0);
  std::string out(st.size, '\0');
  zip_int64_t got = zip_fread(f, out.data(), out.size());
  zip_fclose(f);
  out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return out;
}

TEST(Wacz, FilesHashesAndTheWarcStored) {
  scoped_temp_dir tmp;
  const std::string warc = bfix::gzip_of("WARC/1.1\r\n...");
  write_host_file(tmp.path() + "/w.part", warc);
  wacz_contents c;
  c.warc_host_path = tmp.path() + "/w.part";
  c.warc_digest = sha256_label(warc);
  c.warc_size = warc.size();
  c.index = "org,h)/ 20240101000000 {}\n";
  c.pages = pages_jsonl({{"http://h/", 1704067200, "Home \"page\""}});
  c.now = 1704067200;
  c.title = "site";
  ASSERT_TRUE(succeeded(write_wacz(tmp.path() + "/a.wacz", c)));

  int err = 0;
  zip_t* z = zip_open((tmp.path() + "/a.wacz").c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(zip_get_num_entries(z, 0), 4);
  zip_uint16_t method = 0;
  EXPECT_EQ(zip_entry(z, "archive/data.warc.gz", method), warc);
  EXPECT_EQ(method, ZIP_CM_STORE);
  EXPECT_EQ(zip_entry(z, "indexes/index.cdx", method), c.index);
  EXPECT_EQ(zip_entry(z, "pages/pages.jsonl", method),
            "{\"format\":\"json-pages-1.0\",\"id\":\"pages\",\"title\":\"All Pages\"}\n"
            "{\"url\":\"http://h/\",\"ts\":\"2024-01-01T00:00:00Z\",\"title\":\"Home "
            "\\\"page\\\"\"}\n");
  const std::string package = zip_entry(z, "datapackage.json", method);
  zip_close(z);
  EXPECT_EQ(package,
            "{\n  \"profile\": \"data-package\",\n  \"wacz_version\": \"1.1.1\",\n"
            "  \"title\": \"site\",\n  \"created\": \"2024-01-01T00:00:00Z\",\n"
            "  \"software\": \"tarnwick-import " TARNWICK_VERSION
            "\",\n"
            "  \"resources\": [\n"
            "    {\"name\": \"data.warc.gz\", \"path\": \"archive/data.warc.gz\", \"hash\": \"" +
                sha256_label(warc) + "\", \"bytes\": " + std::to_string(warc.size()) +
                "},\n"
                "    {\"name\": \"index.cdx\", \"path\": \"indexes/index.cdx\", \"hash\": \"" +
                sha256_label(c.index) + "\", \"bytes\": " + std::to_string(c.index.size()) +
                "},\n"
                "    {\"name\": \"pages.jsonl\", \"path\": \"pages/pages.jsonl\", \"hash\": \"" +
                sha256_label(c.pages) + "\", \"bytes\": " + std::to_string(c.pages.size()) +
                "}\n  ]\n}\n");
}

TEST(Wacz, AWarcThatCannotBeReadLeavesNoFile) {
  scoped_temp_dir tmp;
  wacz_contents c;
  c.warc_host_path = tmp.path() + "/none";
  const status written = write_wacz(tmp.path() + "/a.wacz", c);
  EXPECT_FALSE(written);
  const std::string& message = written.message();
  EXPECT_FALSE(host_regular_file(tmp.path() + "/a.wacz"));
  EXPECT_NE(message.find("a.wacz"), std::string::npos) << message;
  // libzip's own words end the message and are kept apart as well.
  ASSERT_FALSE(written.host_reason().empty());
  EXPECT_EQ(message.substr(message.size() - written.host_reason().size()), written.host_reason());
}

TEST(PageTitle, FromTheDecodedBody) {
  struct row {
    const char* name;
    std::string html;
    const char* title;
  };
  const row rows[] = {
      {"plain", "<html><head><title>Home</title></head>", "Home"},
      {"upper case, attributes", "<HEAD><TITLE lang=en>Home</TITLE>", "Home"},
      {"white space folded", "<title>\n  Two\t\twords \n</title>", "Two words"},
      {"references", "<title>A &amp; B &lt;&#67;&#x44;&gt; &nbsp;&bogus;</title>",
       "A & B <CD> \xc2\xa0&bogus;"},
      {"Latin-1 bytes", "<title>Caf\xe9</title>", "Caf\xc3\xa9"},
      {"UTF-8 kept", "<title>Caf\xc3\xa9</title>", "Caf\xc3\xa9"},
      {"no end", "<title>Home", ""},
      {"none", "<p>no title</p>", ""},
      {"titles that are not it", "<titlebar>x</titlebar><title>Real</title>", "Real"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(title_of_html(r.html), r.title);
    EXPECT_EQ(page_title(r.html, ""), r.title);
  }
  EXPECT_EQ(page_title(bfix::gzip_of("<title>Zipped</title>"), "gzip"), "Zipped");
  EXPECT_EQ(page_title("<title>x</title>", "dcb"), "");
  EXPECT_EQ(title_of_html("<title>" + std::string(600, 'a') + "</title>").size(), title_max_length);
}

TEST(AnswerRules, TableAndArchive) {
  struct row {
    int status;
    const char* type;
    std::optional<std::uint64_t> length;
    bool truncated;
    std::optional<left_out> table;
    std::optional<left_out> archive;
  };
  const row rows[] = {
      {200, "text/html", {}, false, {}, {}},
      {200, "image/png", {}, false, {}, {}},
      {200, "text/css", {}, false, left_out::not_page_or_image, {}},
      {200, "font/woff2", {}, false, left_out::not_page_or_image, {}},
      {301, "text/html", {}, false, left_out::not_ok_answer, {}},
      {302, "", {}, false, left_out::not_ok_answer, {}},
      {308, "", {}, false, left_out::not_ok_answer, {}},
      {304, "text/html", {}, false, left_out::not_ok_answer, left_out::not_ok_answer},
      {404, "text/html", {}, false, left_out::not_ok_answer, left_out::not_ok_answer},
      {206, "text/html", {}, false, left_out::not_ok_answer, left_out::not_ok_answer},
      {200, "text/html", 11, false, left_out::incomplete, left_out::incomplete},
      {200, "text/css", 10, true, left_out::not_page_or_image, left_out::incomplete},
      {200, "text/html", 10, false, {}, {}},
      // Chromium stores a redirect without the body its Content-Length counts.
      {301, "text/html", 19, false, left_out::not_ok_answer, {}},
      {302, "text/html", 19, true, left_out::not_ok_answer, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.status) + " " + r.type);
    http_head h;
    h.status = r.status;
    h.type = r.type;
    h.content_length = r.length;
    EXPECT_EQ(check_answer(h, 10, r.truncated, answer_rules::table), r.table);
    EXPECT_EQ(check_answer(h, 10, r.truncated, answer_rules::archive), r.archive);
  }
}

}  // namespace
}  // namespace tarnwick

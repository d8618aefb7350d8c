// A whole run over an arbitrary cache allocation table, in a file system
// held in memory. The input holds the table, the bytes of four cached files
// c1 to c4, and optionally an old page index and image index, split at the
// section mark; its first byte picks /a, /p, /l and the page pass on four threads.
//
// Checks, beside the sanitizers: the run writes nowhere but the output
// directory, the report in the current directory and the history file (or
// files named after them beside them); no
// path it writes climbs out of a directory; the indexes parse and every
// entry the run added names a copy of its own, whole (an image holds the
// bytes of a file that existed when the run began), under an 8.3 name that
// no other new entry has and that is none of the program's own files; the
// history file lists exactly the page index's entries.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "driver/sequence.h"
#include "intake/names.h"
#include "support.h"

namespace {

using namespace tarnwick;
using tarnwick::fuzz::fail;

constexpr std::string_view section_mark = "\n--8<--\n";

const char* const default_fat =
    "MCOM-Cache-file-allocation-table-format-1\r\n"
    "1 2 3 c1 http://host/dir/index.html text/html\r\n"
    "1 2 3 c2 http://host/dir/logo.gif image/gif\r\n"
    "1 2 3 c3 http://host/other.htm text/html\r\n";
const char* const default_files[] = {
    "<a href=other.htm>x</a><img src=logo.gif><img src=gone.gif>",
    "GIF89a",
    "<a href=\"dir/index.html#top\">back</a>",
    "",
};

std::vector<std::string> split_lines_exact(const std::string& file) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < file.size()) {
    std::size_t end = file.find("\r\n", at);
    if (end == std::string::npos) fail("an index or history file ends without CR LF", file);
    lines.push_back(file.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> f;
  std::size_t at = 0;
  for (;;) {
    std::size_t sp = line.find(' ', at);
    f.push_back(line.substr(at, sp == std::string::npos ? std::string::npos : sp - at));
    if (sp == std::string::npos) break;
    at = sp + 1;
  }
  return f;
}

std::size_t count_lines(const std::string* file) {
  if (!file) return 0;
  fuzz::reference_reader rd{*file};
  std::string line;
  std::size_t n = 0;
  while (rd.next(line) == 0) ++n;
  return n;
}

bool climbs(const std::string& key) {
  std::string k = "/" + key + "/";
  return k.find("/../") != std::string::npos || k.find("/./") != std::string::npos;
}

bool is_83(std::string_view name) {
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  if (base.empty() || base.size() > max_base_length) return false;
  for (char c : base) {
    char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (filechar.find(u) == std::string_view::npos) return false;
  }
  return dot == std::string_view::npos ||
         (name.size() - dot <= max_extn_length && fuzz::mem_dos_name_ok(name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned control = data[0];
  std::vector<std::string> sec =
      fuzz::split_sections({reinterpret_cast<const char*>(data + 1), size - 1}, section_mark, 7);

  fuzz::mem_world w;
  for (const char* d : {"C:", "C:/OUT", "C:/NET", "C:/CACHE", "C:/IMG"}) w.fs.dirs.insert(d);
  w.fs.put("tarnwick.cfg", "C:\\OUT\\\r\nC:\\IMG\\\r\nC:\\NET\\\r\nC:\\CACHE\\\r\n");
  w.fs.put("C:\\CACHE\\fat", sec.size() > 1 || !sec[0].empty() ? sec[0] : default_fat);
  for (int i = 0; i < 4; ++i)
    w.fs.put("c" + std::to_string(i + 1),
             sec.size() > std::size_t(i) + 1 ? sec[std::size_t(i) + 1] : default_files[i]);
  if (sec.size() > 5) w.fs.put("C:\\OUT\\page.idx", sec[5]);
  if (sec.size() > 6) w.fs.put("C:\\OUT\\image.idx", sec[6]);
  const std::size_t old_pages = count_lines(w.fs.get("C:\\OUT\\page.idx"));
  const std::size_t old_images = count_lines(w.fs.get("C:\\OUT\\image.idx"));
  std::set<std::string> initial_bytes{""};
  for (const auto& [k, bytes] : w.fs.files) initial_bytes.insert(bytes);
  const std::set<std::string> initial_keys = [&] {
    std::set<std::string> s;
    for (const auto& [k, bytes] : w.fs.files) s.insert(k);
    return s;
  }();

  if (control & 1) w.r.opt.args.push_back("/a");
  if (control & 2) w.r.opt.args.push_back("/p");
  if (control & 4) w.r.opt.args.push_back("/l");
  // The input, not the machine, says how many threads the page pass takes.
  w.r.page_threads = (control & 8) != 0 ? 4 : 1;
  run_sequence(w.r.host, w.r.opt, w.r.page_threads);

  for (const std::string& path : w.fs.writes) {
    std::string key = fuzz::mem_key(path);
    std::string parent = fuzz::mem_parent(key);
    // The report (and whatever the run writes beside it), the history file
    // and its side file in the browser directory, and the output directory.
    bool allowed = (parent.empty() && key.rfind("TARNWICK.RPT", 0) == 0) ||
                   key.rfind("C:/NET/TARNWICK.HST", 0) == 0 || key.rfind("C:/OUT/", 0) == 0;
    if (!allowed || climbs(key)) fail("the run wrote outside its directories", path);
  }
  for (const auto& [key, bytes] : w.fs.files)
    if (!initial_keys.count(key) && key.rfind("C:/OUT/", 0) == 0 &&
        fuzz::mem_leaf(key) == "TEMP.HTM")
      fail("the temporary page file was left behind");

  const std::string* pidx = w.fs.get("C:\\OUT\\page.idx");
  const std::string* iidx = w.fs.get("C:\\OUT\\image.idx");
  std::vector<std::string> page_lines, image_lines;
  if (pidx && w.out_text().find("writing page index\n") != std::string::npos)
    page_lines = split_lines_exact(*pidx);
  if (iidx && w.out_text().find("writing image index\n") != std::string::npos)
    image_lines = split_lines_exact(*iidx);

  std::set<std::string> new_names;
  auto check_new = [&](const std::vector<std::string>& f, bool image) {
    const std::string& filename = f[0];
    if (!is_83(filename)) return;  // an extension a DOS name cannot hold: no copy (as intended)
    std::string key = fuzz::mem_key("C:\\OUT\\" + filename);
    if (is_reserved_name(filename))
      fail("a new entry took one of the program's own names", filename);
    if (!new_names.insert(key).second) fail("two new entries share one local name", filename);
    const std::string* copy = w.fs.get("C:\\OUT\\" + filename);
    if (!copy) fail("an index lists a copy that is not there", filename);
    if (image && !initial_bytes.count(*copy)) fail("an image copy is not whole", filename);
  };
  for (std::size_t i = 0; i < page_lines.size(); ++i) {
    std::vector<std::string> f = split_fields(page_lines[i]);
    if (f.size() != 6) fail("a page index line has not six fields", page_lines[i]);
    if (i >= old_pages && f[5].empty()) check_new(f, false);  // fragment entries share a file
  }
  for (std::size_t i = 0; i < image_lines.size(); ++i) {
    std::vector<std::string> f = split_fields(image_lines[i]);
    if (f.size() != 5) fail("an image index line has not five fields", image_lines[i]);
    if (i >= old_images) check_new(f, true);
  }

  if (!page_lines.empty()) {
    const std::string* hist = w.fs.get("C:\\NET\\tarnwick.hst");
    if (!hist) fail("no history file after a run that wrote the page index");
    std::string want = "MCOM-Global-history-file-1\r\r\n";
    for (const std::string& line : page_lines) {
      std::vector<std::string> f = split_fields(line);
      want += "file:/" + f[0] + f[5] + "\t789036650\r\r\n";
    }
    if (*hist != want) fail("the history file does not list the page index", *hist);
  }

  const std::string* rpt = w.fs.get("tarnwick.rpt");
  if (rpt && w.out_text().find("writing orphans\n") != std::string::npos) {
    std::size_t images_at = rpt->find("orphaned images\r\n\r\n");
    std::size_t pages_at = rpt->find("orphaned pages\r\n\r\n");
    if (images_at == std::string::npos || pages_at == std::string::npos || pages_at < images_at)
      fail("the report lacks its orphan sections", *rpt);
  }
  return 0;
}

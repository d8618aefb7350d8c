#include "run/config.h"

#include <string>

#include "store/messages.h"
#include "text/lines.h"

namespace tarnwick {

namespace {

struct config_line {
  std::string paths::*value;
  std::size_t limit;
  std::string_view meaning;
  std::string_view example;  // a file name the program appends to it
  bool must_exist;           // the run stops when it does not
};

// The four configured lines in file order. Blank lines are passed over by
// the line reader, so these are the first four non-blank lines. The cache
// directory is not tested here: the table's own message names its path.
constexpr config_line config_lines[] = {
    {&paths::pagedir, max_pagedir, "output directory", page_index_name, true},
    {&paths::imagedir, max_imagedir, "image directory", "logo.gif", false},
    {&paths::netdir, max_netdir, "browser directory", "tarnwick.hst", true},
    {&paths::cachedir, max_cachedir, "cache directory", fat_file_name, false},
};

bool ends_in_separator(std::string_view dir) {
  return !dir.empty() && (dir.back() == '\\' || dir.back() == '/');
}

}  // namespace

outcome<paths> read_config(const platform& host) {
  paths p;
  std::string cfg_name(config_file_name);
  in_file cfg = open_in(host.fs, cfg_name);
  if (!cfg.is_open()) return status::failure("cannot find " + cfg_name);
  // A file that ends early leaves the remaining values empty; a last line
  // without a line end counts like any other.
  line_state lines;
  for (const config_line& l : config_lines) (void)read_line(lines, cfg, p.*l.value);
  // A read error would look like the end of the file and leave the rest of
  // the values empty, which puts the collection in the current directory:
  // the file is read to its end, and one that breaks off stops the run.
  while (!cfg.window().empty()) cfg.advance(cfg.window().size());
  const bool broke_off = cfg.failed();
  cfg.close();
  if (broke_off) return status::failure(cfg_name + " could not be read to its end");

  // Every path is built by appending a name to a configured directory; a
  // line too long for that is refused rather than cut, since a cut path
  // would quietly name some other directory.
  int number = 1;
  for (const config_line& l : config_lines) {
    if ((p.*l.value).size() > l.limit)
      return status::failure(cfg_name + " line " + std::to_string(number) + " (" +
                             std::string(l.meaning) + ") is longer than " +
                             std::to_string(l.limit) + " characters");
    ++number;
  }

  p.pageindex = p.pagedir + std::string(page_index_name);
  p.pagetemp = p.pagedir + std::string(page_temp_name);
  p.imageindex = p.pagedir + std::string(image_index_name);
  if (p.cachedir.empty()) p.cachedir = p.netdir + std::string(default_cache_subdir);
  p.fatindex = p.cachedir + std::string(fat_file_name);
  return p;
}

flow check_directories(const platform& host, const paths& path) {
  // A directory is a prefix, so a line without its separator still works,
  // but puts the files beside the directory the user meant.
  const std::string cfg_name(config_file_name);
  int number = 1;
  for (const config_line& l : config_lines) {
    const std::string& dir = path.*l.value;
    if (!dir.empty() && !ends_in_separator(dir))
      warn(host, cfg_name + " line " + std::to_string(number) + " (" + std::string(l.meaning) +
                     ") " + dir +
                     " does not end in \\: file names are appended to it as they stand, as in " +
                     dir + std::string(l.example));
    ++number;
  }
  // Without the output directory every copy fails one by one; without the
  // browser directory the history is silently not written.
  for (const config_line& l : config_lines) {
    const std::string& dir = path.*l.value;
    if (l.must_exist && !host.fs.prefix_directory_exists(dir)) {
      say(host, std::string(l.meaning) + " " + dir + " does not exist");
      return flow::stop;
    }
  }
  return flow::go_on;
}

}  // namespace tarnwick

#include "store/report.h"

#include <string>

#include "platform/fs.h"
#include "store/fresh_file.h"

namespace tarnwick {

namespace {

void write_unreached(out_file& out, const collection& c, const entry* head) {
  for (const entry* e = head; e != nullptr; e = e->next) {
    if (e->refd != 0 || is_lost(c, e->filename)) continue;
    out.write(e->filename);
    out.write("\r\n");
  }
}

}  // namespace

void write_orphans(const platform& host, out_file& report, const collection& c) {
  const entry_store& st = c.entries;
  say(host, "writing orphans");
  // A report that could not be created is a closed stream: it takes the
  // writes and keeps nothing.
  report.write("orphaned images\r\n\r\n");
  write_unreached(report, c, st.first_image);
  report.write("orphaned pages\r\n\r\n");
  write_unreached(report, c, st.first_page);
  if (!report.close())
    warn(host, std::string(report_file_name) + " could not be written to its end");
}

void write_history(const platform& host, const collection& c) {
  const std::string path = c.where.netdir + std::string(history_file_name);
  // Written beside its final name and renamed into place, so a run that
  // breaks off never leaves the browser a truncated history.
  out_file out = open_fresh(host.fs, path);
  if (!out.is_open()) return;  // no browser directory: nothing to say
  out.write(hist_header);
  out.write("\r\r\n");
  std::string line;
  for (const entry* e = c.entries.first_page; e != nullptr; e = e->next) {
    if (is_lost(c, e->filename)) continue;
    line.assign("file:/");
    line += e->filename;
    line += e->ref;
    line += '\t';
    line += history_visit_time;
    line += "\r\r\n";
    out.write(line);
  }
  put_fresh_in_place(host, out, path, "history");
}

}  // namespace tarnwick

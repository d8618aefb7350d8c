#include "store/report.h"

#include <string>

#include "driver/messages.h"
#include "intake/fat.h"
#include "platform/fs.h"
#include "store/entry.h"
#include "store/fresh_file.h"

namespace tarnwick {

namespace {

void write_unreached(out_file& out, entry_store& st, entry* head) {
  for (st.hnext = head; st.hnext != nullptr; st.hnext = st.hnext->next) {
    if (st.hnext->refd != 0 || is_lost(st, st.hnext->filename)) continue;
    out.write(st.hnext->filename);
    out.write("\r\n");
  }
}

}  // namespace

void write_orphans(run& r) {
  say(r, "writing orphans");
  // A report that could not be created is a closed stream: it takes the
  // writes and keeps nothing.
  out_file& rep = r.report;
  entry_store& st = r.store;
  rep.write("orphaned images\r\n\r\n");
  write_unreached(rep, st, st.ilist);
  rep.write("orphaned pages\r\n\r\n");
  write_unreached(rep, st, st.plist);
  if (!rep.close()) warn(r, std::string(report_file_name) + " could not be written to its end");
}

void write_history(run& r) {
  std::string& path = r.path.netdir;
  path += history_file_name;  // netdir names the history from now on
  // Written beside its final name and renamed into place, so a run that
  // breaks off never leaves the browser a truncated history.
  out_file out = open_fresh(r.os.fs, path);
  if (!out.is_open()) return;  // no browser directory: nothing to say
  out.write(hist_header);
  out.write("\r\r\n");
  entry_store& st = r.store;
  std::string line;
  for (st.hnext = st.plist; st.hnext != nullptr; st.hnext = st.hnext->next) {
    if (is_lost(st, st.hnext->filename)) continue;
    line.assign("file:/");
    line += st.hnext->filename;
    line += st.hnext->ref;
    line += '\t';
    line += history_visit_time;
    line += "\r\r\n";
    out.write(line);
  }
  put_fresh_in_place(r, out, path, "history");
}

}  // namespace tarnwick

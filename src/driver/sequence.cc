#include "driver/sequence.h"

#include <string>
#include <utility>

#include "commands/commands.h"
#include "commands/dash_options.h"
#include "commands/error_screen.h"
#include "commands/help.h"
#include "intake/fat.h"
#include "platform/status.h"
#include "rewriter/page_pass.h"
#include "rewriter/pass_state.h"
#include "run/config.h"
#include "store/collection.h"
#include "store/report.h"

namespace tarnwick {

namespace {

// The steps of a run in their fixed order, each with the state it reads and
// changes. Every stop of a run is one of them returning flow::stop, after
// printing its own message.
flow steps(const platform& host, const options& opt, std::size_t page_threads, out_file& report) {
  // /h (or the host's --help) wins over everything: no banner, no
  // configuration, no files.
  if (opt.has('H') || asks_for_help(opt)) {
    help(host.out);
    return flow::stop;
  }
  if (answer_dash_options(host, opt) == flow::stop) return flow::stop;
  // On the console, not standard output, so a redirected listing does not
  // carry it. Whatever standard output holds goes out first, as the screen
  // may be standard error's file too.
  host.out.flush();
  put_text(host.screen, banner);

  outcome<paths> config = read_config(host);
  if (!config) {
    say(host, config.error().message());
    return flow::stop;
  }
  if (check_directories(host, *config) == flow::stop) return flow::stop;
  // A run that will read the table has its cached files tested while the
  // indexes are read.
  cache_table table;
  if (!opt.has('C') && !opt.has('D') && !opt.has('F'))
    test_cached_files_ahead(host, *config, table);
  outcome<collection> opened = open_collection(host, std::move(*config));
  if (!opened) {
    say(host, opened.error().message());
    return flow::stop;
  }
  collection& coll = *opened;

  // /c is tested before /d; either ends the run, having run or not.
  if (opt.has('C')) return copy_command(host, opt, coll);
  if (opt.has('D')) return list_command(host, opt, coll);

  if (opt.has('F')) {
    if (take_manual_entry(host, opt, table) == flow::stop) return flow::stop;
  } else {
    if (open_table_file(host, coll.where, table) == flow::stop) return flow::stop;
    read_table_entry(host, coll.entries, table);
  }
  // The error screen comes after the table's first read and before anything
  // is copied. Without a terminal nothing is drawn and the run ends here all
  // the same.
  if (opt.has('G')) {
    if (has_terminal(host.screen)) {
      host.out.flush();
      draw_fault_screen(host.screen);
      clear_screen(host.screen);
    }
    return flow::stop;
  }
  // No current entry: nothing is created, rewritten or written, not even
  // with /a.
  if (table.current.type.empty()) return flow::stop;

  // A report that cannot be created leaves a closed stream, which swallows
  // whatever is written to it later.
  report = open_out(host.fs, std::string(report_file_name));
  intake_result taken = run_intake(host, opt, coll, table);
  if (taken.collected_any || opt.has('A')) {
    pass_state pass{host, opt, coll, taken.deferred, report, {}, 0, {}};
    page_pass(pass, page_threads);
    save_collection(host, report, coll);
  } else {
    say(host, "Nothing has changed");
  }
  write_history(host, coll);
  return flow::go_on;
}

}  // namespace

void run_sequence(const platform& host, options opt, std::size_t page_threads) {
  if (!opt.args.empty()) parse_switches(opt, opt.args);
  // The report lives past every step: a run that stops before its orphan
  // sections still finishes it.
  out_file report;
  (void)steps(host, opt, page_threads, report);
  (void)report.close();
}

}  // namespace tarnwick

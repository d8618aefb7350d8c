#include "driver/sequence.h"

#include "commands/commands.h"
#include "commands/dash_options.h"
#include "commands/error_screen.h"
#include "commands/help.h"
#include "intake/fat.h"
#include "platform/status.h"
#include "rewriter/page_pass.h"
#include "run/config.h"
#include "run/options.h"
#include "store/collection.h"
#include "store/messages.h"
#include "store/report.h"

namespace tarnwick {

namespace {

flow recognise_switches(run& r) {
  if (!r.opt.args.empty()) parse_switches(r.opt, r.opt.args);
  return flow::go_on;
}

// /h (or the host's --help) wins over everything: no banner, no
// configuration, no files.
flow help_screen(run& r) {
  if (!r.opt.has('H') && !asks_for_help(r.opt)) return flow::go_on;
  help(r.host.out);
  return flow::stop;
}

// On the console, not standard output, so a redirected listing does not
// carry it.
flow show_banner(run& r) {
  put_text(r.host.screen, banner);
  return flow::go_on;
}

flow configuration(run& r) {
  outcome<paths> config = read_config(r.host);
  if (!config) {
    say(r.host, config.error().message());
    return flow::stop;
  }
  r.coll.where = std::move(*config);
  return flow::go_on;
}

flow directories(run& r) { return check_directories(r.host, r.coll.where); }

flow load_indexes(run& r) {
  outcome<collection> opened = open_collection(r.host, r.coll.where);
  if (!opened) {
    say(r.host, opened.error().message());
    return flow::stop;
  }
  r.coll = std::move(*opened);
  return flow::go_on;
}

// /c is tested before /d; either ends the run, having run or not.
flow copy_step(run& r) { return r.opt.has('C') ? copy_command(r) : flow::go_on; }
flow list_step(run& r) { return r.opt.has('D') ? list_command(r) : flow::go_on; }

flow current_entry(run& r) {
  if (r.opt.has('F')) return take_manual_entry(r);
  if (open_table_file(r) == flow::stop) return flow::stop;
  read_table_entry(r);
  return flow::go_on;
}

// The error screen comes after the table's first read and before anything
// is copied. Without a terminal nothing is drawn and the run ends here all
// the same.
flow error_screen_step(run& r) {
  if (!r.opt.has('G')) return flow::go_on;
  text_screen& s = r.host.screen;
  if (has_terminal(s)) {
    draw_fault_screen(s);
    clear_screen(s);
  }
  return flow::stop;
}

// No current entry: nothing is created, rewritten or written, not even
// with /a.
flow need_entry(run& r) { return r.cur.type.empty() ? flow::stop : flow::go_on; }

flow intake(run& r) {
  run_intake(r);
  return flow::go_on;
}

flow final_writes(run& r) {
  if (r.collected_any || r.opt.has('A')) {
    page_pass(r);
    save_collection(r.host, r.report, r.coll);
  } else {
    say(r.host, "Nothing has changed");
  }
  return flow::go_on;
}

flow history(run& r) {
  write_history(r.host, r.coll);
  return flow::go_on;
}

using step = flow (*)(run&);

// The steps of a run in their fixed order. Every stop of a run is one of
// these returning flow::stop, after printing its own message.
// clang-format off
constexpr step steps[] = {
    recognise_switches,
    help_screen,
    answer_dash_options,
    show_banner,
    configuration,
    directories,
    load_indexes,
    copy_step,
    list_step,
    current_entry,
    error_screen_step,
    need_entry,
    intake,
    final_writes,
    history,
};
// clang-format on

}  // namespace

void run_sequence(run& r) {
  for (step s : steps)
    if (s(r) == flow::stop) return;
}

}  // namespace tarnwick

#include "commands/dash_options.h"

#include "platform/version.h"
#include "store/messages.h"

namespace tarnwick {

bool asks_for_help(const options& opt) {
  if (!opt.dash_options) return false;
  for (const std::string& arg : opt.args)
    if (arg == "--help" || arg == "-h") return true;
  return false;
}

std::string version_line() { return "tarnwick " + std::string(program_version); }

flow answer_dash_options(const platform& host, const options& opt) {
  if (!opt.dash_options) {
    // Every host answers a lone "--version": a DOS command line never had
    // it, and nothing else is taken from a Windows one.
    if (opt.args.size() == 1 && opt.args[0] == "--version") {
      say(host, version_line());
      return flow::stop;
    }
    return flow::go_on;
  }
  for (const std::string& arg : opt.args) {
    if (!arg.starts_with("--")) continue;
    if (arg == "--version") {
      say(host, version_line());
    } else {
      say(host, "unknown option " + arg + "; " + std::string(dash_usage));
    }
    return flow::stop;
  }
  return flow::go_on;
}

}  // namespace tarnwick

// tarnwick-view: reads a tarnwick collection in today's browsers.
//   tarnwick-view [--port N] [--allow-scripts] [DIR]
//       serve DIR (or tarnwick.cfg's output directory)
//   tarnwick-view --export DEST [DIR]
//       write a static copy into DEST instead
//   tarnwick-view --version
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "platform/host_files.h"
#include "platform/status.h"
#include "platform/stream.h"
#include "platform/version.h"
#include "view/collection.h"
#include "view/export_copy.h"
#include "view/live_collection.h"
#include "view/server.h"

namespace {

constexpr const char* usage =
    "usage: tarnwick-view [--port N] [--allow-scripts] [DIR]\n"
    "       tarnwick-view --export DEST [DIR]\n"
    "       tarnwick-view --version\n"
    "Serves the tarnwick collection in DIR (without DIR: the output directory\n"
    "that tarnwick.cfg in the current directory names) on 127.0.0.1, or writes\n"
    "a copy into DEST that opens from disk.\n";

struct arguments {
  tarnwick::view::serve_options serving;
  std::optional<std::string> dir, export_to;
};

// A port: digits only (no sign, no blank), 0 to 65535.
bool read_port(const std::string& v, int& port) {
  if (v.empty() || v.size() > 5) return false;
  long p = 0;
  for (char ch : v) {
    if (ch < '0' || ch > '9') return false;
    p = p * 10 + (ch - '0');
  }
  if (p > 65535) return false;
  port = static_cast<int>(p);
  return true;
}

// A message as the C library prints a string: up to its first NUL byte,
// which a name read from a file may hold.
std::string_view as_c_string(std::string_view text) { return text.substr(0, text.find('\0')); }

// Standard output and standard error, each written through whole and at
// once: a reload's warning may come from the thread that reads the pages'
// facts while the main thread writes.
struct console {
  // As the C library printed them, "\r\n" at a line's end on Windows.
  tarnwick::out_file out{tarnwick::text_standard_output()};
  tarnwick::out_file err{tarnwick::text_standard_error()};
  std::mutex lock;

  void say(tarnwick::out_file& f, std::string_view text) {
    std::lock_guard<std::mutex> hold(lock);
    f.write(text);
    f.flush();
  }
  // "tarnwick-view: MESSAGE" on standard error; returns `exit_status`.
  int fail(const std::string& message, int exit_status = 1) {
    say(err, "tarnwick-view: " + std::string(as_c_string(message)) + "\n");
    return exit_status;
  }
  // Everything written reaches its stream before the program ends.
  int end(int exit_status) {
    (void)out.close();
    (void)err.close();
    return exit_status;
  }
};

// The switches and the directory, or a failure that names what is wrong.
tarnwick::outcome<arguments> parse(const std::vector<std::string>& args) {
  using tarnwick::status;
  arguments a;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& arg = args[k];
    if ((arg == "--port" || arg == "--export") && k + 1 >= args.size())
      return status::failure(arg + " needs a value");
    if (arg == "--port") {
      const std::string& v = args[++k];
      if (!read_port(v, a.serving.port))
        return status::failure("--port takes 0 to 65535, not '" + v + "'");
    } else if (arg == "--allow-scripts") {
      a.serving.allow_scripts = true;
    } else if (arg == "--export") {
      a.export_to = args[++k];
    } else if (arg.size() > 1 && arg[0] == '-') {
      return status::failure("unknown option " + arg);
    } else if (a.dir) {
      return status::failure("one directory only");
    } else {
      a.dir = arg;
    }
  }
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarnwick::view;
  console con;
  // On Windows: from the wide command line, by the code page names use,
  // each '\\' made '/'.
  const std::vector<std::string> args = tarnwick::host_path_arguments(argc, argv);
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      con.say(con.out, usage);
      return con.end(0);
    }
    if (arg == "--version") {
      con.say(con.out, "tarnwick-view " + std::string(tarnwick::program_version) + "\n");
      return con.end(0);
    }
  }
  tarnwick::outcome<arguments> parsed = parse(args);
  if (!parsed) {
    con.say(con.err, "tarnwick-view: " + parsed.error().message() + "\n" + usage);
    return con.end(2);
  }
  const arguments& a = *parsed;

  tarnwick::outcome<std::unique_ptr<collection>> loaded = load_collection(a.dir);
  if (!loaded) return con.end(con.fail(loaded.error().message()));
  std::unique_ptr<collection> c = std::move(*loaded);
  // A warning: the collection was read in part.
  if (!c->load_warning.empty()) con.fail(c->load_warning);

  if (a.export_to) {
    // On a terminal, a line rewritten in place as the files go out.
    constexpr std::size_t progress_step = 500;
    bool shown = false;
    export_progress show;
    if (tarnwick::is_terminal(2))
      show = [&](std::size_t done, std::size_t total) {
        if (done % progress_step != 0 && done != total) return;
        std::string line = "\r";
        line += std::to_string(done) + " of " + std::to_string(total) + " files exported";
        con.say(con.err, line);
        shown = true;
      };
    export_result r = export_copy(*c, *a.export_to, show);
    if (shown) con.say(con.err, "\n");
    for (const std::string& pair : r.case_warnings)
      con.fail(pair + ": names that differ only in letter case");
    if (r.case_twins > r.case_warnings.size())
      con.fail("and " + std::to_string(r.case_twins - r.case_warnings.size()) + " more such names");
    if (!r.written) return con.end(con.fail(r.written.message()));
    con.say(con.out, *a.export_to + "/" + export_index_name + "\n");
    std::string done = "tarnwick-view: exported " + std::to_string(r.pages) + " pages and " +
                       std::to_string(r.images) + " images";
    if (r.missing > 0) done += "; " + std::to_string(r.missing) + " listed files could not be read";
    if (r.case_twins > 0)
      done += "; " + std::to_string(r.case_twins) +
              (r.case_twins == 1 ? " name differs" : " names differ") +
              " from another only in letter case";
    if (r.case_twins_left_out > 0)
      done += " (" + std::to_string(r.case_twins_left_out) + " left out: " + *a.export_to +
              " does not tell letter case apart)";
    con.say(con.err, done + "\n");
    return con.end(0);
  }

  live_collection live(
      std::move(c), [&] { return load_collection(a.dir); },
      [&](const std::string& line) { con.fail(line); });
  auto announce_live = [&](const std::string& address) {
    con.say(con.out, address + "\n");
    con.say(con.err, "tarnwick-view: serving " +
                         std::string(as_c_string(live.current()->c->host_dir)) +
                         "; Ctrl-C stops\n");
  };
  if (tarnwick::status served = serve(live, a.serving, announce_live); !served)
    return con.end(con.fail(served.message()));
  return con.end(0);
}

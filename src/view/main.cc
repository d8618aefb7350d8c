// tarnwick-view: reads a tarnwick collection in today's browsers.
//   tarnwick-view [--port N] [--allow-scripts] [DIR]
//       serve DIR (or tarnwick.cfg's output directory)
//   tarnwick-view --export DEST [DIR]
//       write a static copy into DEST instead
//   tarnwick-view --version
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_files.h"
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

int fail(const std::string& message, int status = 1) {
  std::fprintf(stderr, "tarnwick-view: %s\n", message.c_str());
  return status;
}

// Returns an error message, or empty.
std::string parse(const std::vector<std::string>& args, arguments& a) {
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& arg = args[k];
    if ((arg == "--port" || arg == "--export") && k + 1 >= args.size())
      return arg + " needs a value";
    if (arg == "--port") {
      const std::string& v = args[++k];
      if (!read_port(v, a.serving.port)) return "--port takes 0 to 65535, not '" + v + "'";
    } else if (arg == "--allow-scripts") {
      a.serving.allow_scripts = true;
    } else if (arg == "--export") {
      a.export_to = args[++k];
    } else if (arg.size() > 1 && arg[0] == '-') {
      return "unknown option " + arg;
    } else if (a.dir) {
      return "one directory only";
    } else {
      a.dir = arg;
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarnwick::view;
  // On Windows: from the wide command line, by the code page names use,
  // each '\\' made '/'.
  const std::vector<std::string> args = tarnwick::host_path_arguments(argc, argv);
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("tarnwick-view %.*s\n", static_cast<int>(tarnwick::program_version.size()),
                  tarnwick::program_version.data());
      return 0;
    }
  }
  arguments a;
  if (std::string bad = parse(args, a); !bad.empty()) {
    std::fprintf(stderr, "tarnwick-view: %s\n%s", bad.c_str(), usage);
    return 2;
  }

  tarnwick::outcome<std::unique_ptr<collection>> loaded = load_collection(a.dir);
  if (!loaded) return fail(loaded.error().message());
  std::unique_ptr<collection> c = std::move(*loaded);
  // A warning: the collection was read in part.
  if (!c->load_warning.empty()) fail(c->load_warning);

  if (a.export_to) {
    // On a terminal, a line rewritten in place as the files go out.
    constexpr std::size_t progress_step = 500;
    bool shown = false;
    export_progress show;
    if (tarnwick::is_terminal(2))
      show = [&](std::size_t done, std::size_t total) {
        if (done % progress_step != 0 && done != total) return;
        std::fprintf(stderr, "\r%zu of %zu files exported", done, total);
        std::fflush(stderr);
        shown = true;
      };
    export_result r = export_copy(*c, *a.export_to, show);
    if (shown) std::fputc('\n', stderr);
    for (const std::string& pair : r.case_warnings)
      fail(pair + ": names that differ only in letter case");
    if (r.case_twins > r.case_warnings.size())
      fail("and " + std::to_string(r.case_twins - r.case_warnings.size()) + " more such names");
    if (!r.ok) return fail(r.error);
    std::printf("%s/%s\n", a.export_to->c_str(), export_index_name);
    std::fprintf(stderr, "tarnwick-view: exported %zu pages and %zu images", r.pages, r.images);
    if (r.missing > 0) std::fprintf(stderr, "; %zu listed files could not be read", r.missing);
    if (r.case_twins > 0)
      std::fprintf(stderr, "; %zu %s from another only in letter case", r.case_twins,
                   r.case_twins == 1 ? "name differs" : "names differ");
    if (r.case_twins_left_out > 0)
      std::fprintf(stderr, " (%zu left out: %s does not tell letter case apart)",
                   r.case_twins_left_out, a.export_to->c_str());
    std::fprintf(stderr, "\n");
    return 0;
  }

  live_collection live(
      std::move(c), [&] { return load_collection(a.dir); },
      [](const std::string& line) { fail(line); });
  auto announce_live = [&](const std::string& address) {
    std::printf("%s\n", address.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "tarnwick-view: serving %s; Ctrl-C stops\n",
                 live.current()->c->host_dir.c_str());
  };
  std::string error;
  if (!serve(live, a.serving, announce_live, error)) return fail(error);
  return 0;
}

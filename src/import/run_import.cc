#include "import/run_import.h"

#include <optional>

#include "import/dest_writer.h"
#include "import/netscape_cache.h"
#include "import/summary.h"
#include "platform/host_files.h"

namespace tarnwick {

namespace {

constexpr std::string_view usage = "usage: tarnwick-import CACHE_DIR DEST\n";
constexpr std::string_view help_text =
    "Reads the cache index of Netscape Navigator 2 and 3 or Communicator 4\n"
    "(index.db, fat.db) in CACHE_DIR and writes DEST as a cache that tarnwick\n"
    "collects: the table DEST/fat and the pages and images beside it.\n"
    "Point the cache line of tarnwick.cfg at DEST, then run tarnwick.\n";

void say(out_file& f, std::string_view text) {
  f.write(text);
  f.flush();
}

bool holds_text_table(const std::string& cache_dir) {
  in_file f(open_host_read(cache_dir + "/fat"));
  std::string head;
  for (std::string_view w = f.window(); !w.empty() && head.size() < 64; w = f.window()) {
    head.append(w.substr(0, 64));
    f.advance(w.size());
  }
  return head.rfind("MCOM-Cache-file-allocation-table-format-1", 0) == 0;
}

}  // namespace

int run_import(const std::vector<std::string>& args, import_console& con) {
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    say(con.out, usage);
    say(con.out, help_text);
    return import_done;
  }
  if (args.size() != 2) {
    say(con.err, usage);
    return import_usage;
  }
  const std::string& cache_dir = args[0];
  auto fail = [&](const std::string& m) {
    say(con.err, "tarnwick-import: " + m + "\n");
    return import_failed;
  };

  std::string index_path, message;
  if (!find_netscape_index(cache_dir, index_path, message)) {
    if (holds_text_table(cache_dir))
      message += "; its text table fat is one that tarnwick reads as it is";
    return fail(message);
  }
  std::optional<std::string> cache_real = canonical_directory(cache_dir);
  std::optional<std::string> dest_real = canonical_directory(args[1]);
  if (cache_real && dest_real && *cache_real == *dest_real)
    return fail("DEST must be another directory than the cache");

  dest_writer dest;
  if (!open_dest(args[1], dest, message)) return fail(message);

  import_summary s;
  progress prog;
  if (con.progress) prog.err = &con.err;
  auto warn = [&](const std::string& m) {
    end_progress(prog);
    say(con.err, "tarnwick-import: " + m + "\n");
  };
  response_sink sink;
  sink.warn = warn;
  sink.take = [&](const cached_response& r) {
    return write_response(dest, r, s, warn) != write_outcome::failed;
  };
  sink.counted = [&] { show_progress(prog, s); };
  bool read = read_netscape_cache(*cache_real, index_path, s, sink, message);
  end_progress(prog);
  std::string closing;
  bool closed = close_dest(dest, closing);
  say(con.out, summary_text(s));
  if (!read) return fail(message);
  if (!closed) return fail(closing);
  return import_done;
}

}  // namespace tarnwick

#include "import/run_import.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "import/blockfile_cache.h"
#include "import/cache_locate.h"
#include "import/cdxj.h"
#include "import/chromium_cache.h"
#include "import/dest_writer.h"
#include "import/firefox_cache.h"
#include "import/mozilla_v1_cache.h"
#include "import/netscape1_table.h"
#include "import/netscape_cache.h"
#include "import/sql_cache.h"
#include "import/summary.h"
#include "import/wacz_pack.h"
#include "import/warc_writer.h"
#include "import/wininet_cache.h"
#include "platform/host_dirs.h"
#include "platform/host_files.h"
#include "platform/version.h"
#include "store/optimisations.h"

namespace tarnwick {

namespace {

constexpr std::string_view usage =
    "usage: tarnwick-import [--format FORMAT] CACHE_DIR DEST\n"
    "       tarnwick-import [--format FORMAT] --warc FILE CACHE_DIR\n"
    "       tarnwick-import [--format FORMAT] --wacz FILE CACHE_DIR\n"
    "       tarnwick-import --help | --version\n";
constexpr std::string_view help_text =
    "Reads the cache in CACHE_DIR and writes DEST as a cache that tarnwick\n"
    "collects: the table DEST/fat and the pages and images beside it.\n"
    "Point the cache line of tarnwick.cfg at DEST, then run tarnwick.\n"
    "\n"
    "It reads the cache index of Netscape Navigator 2 and 3 or Communicator 4\n"
    "(index.db, fat.db), Firefox's cache2, Chromium's Simple Cache, block-file\n"
    "cache (Chrome, Edge, Brave, Opera, Electron on Windows) and SQL cache,\n"
    "Internet Explorer's WinINet cache (index.dat, IE 4 to 9) and the Mozilla\n"
    "disk cache (_CACHE_MAP_, Firefox 1 to 31, SeaMonkey, Netscape 6 to 9).\n"
    "CACHE_DIR may be the cache folder itself, a folder up to 4 levels above it\n"
    "(a Firefox profile, the folder given to Chromium's --disk-cache-dir), or a\n"
    "Windows user profile or AppData folder; the format is recognised from the\n"
    "files there.\n"
    "\n"
    "With --warc it writes FILE as a web archive instead (WARC/1.1, one gzip\n"
    "member per record): every answer the cache keeps whole, whatever its\n"
    "type, with its stored headers and its body as stored. With --wacz it\n"
    "writes FILE as a WACZ, which ReplayWeb.page opens: that WARC with its\n"
    "CDXJ index and its list of pages. Both also read Netscape 1.x's text\n"
    "table: a CACHE_DIR that holds fat.\n"
    "  --format FORMAT  read only a cache of this format: netscape, cache2\n"
    "                   (or firefox), simple (or chromium), blockfile, sql,\n"
    "                   wininet (or ie), mozilla\n"
    "  --warc FILE      write a WARC file (FILE.warc.gz) instead of DEST\n"
    "  --wacz FILE      write a WACZ file (FILE.wacz) instead of DEST\n";

enum class output_kind : std::uint8_t { table, warc, wacz };

/// CACHE_DIR, DEST (or the archive FILE) and the --format choice.
struct import_args {
  std::optional<cache_format> only;
  output_kind output = output_kind::table;
  std::string archive;  // FILE of --warc or --wacz
  std::vector<std::string> paths;
};

/// The options and paths of the command line; a failure names a bad
/// option. Whether the paths are as many as the output needs is
/// `paths_fit`'s to say.
outcome<import_args> parse_args(const std::vector<std::string>& args) {
  import_args a;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--format") {
      if (i + 1 == args.size())
        return status::failure(
            "--format needs a value: netscape, cache2, simple, blockfile, sql, wininet or "
            "mozilla");
      a.only = parse_cache_format(args[++i]);
      if (!a.only)
        return status::failure("unknown format \"" + args[i] +
                               "\": netscape, cache2, simple, blockfile, sql, wininet or mozilla");
    } else if (args[i] == "--warc" || args[i] == "--wacz") {
      if (a.output != output_kind::table)
        return status::failure("--warc and --wacz are given once, and not together");
      if (i + 1 == args.size()) return status::failure(args[i] + " needs a FILE");
      a.output = args[i] == "--warc" ? output_kind::warc : output_kind::wacz;
      a.archive = args[++i];
    } else {
      a.paths.push_back(args[i]);
    }
  }
  return a;
}

/// CACHE_DIR and DEST for a table, CACHE_DIR alone for an archive.
bool paths_fit(const import_args& a) {
  return a.paths.size() == (a.output == output_kind::table ? 2u : 1u);
}

void say(out_file& f, std::string_view text) {
  f.write(text);
  f.flush();
}

/// The folder a path lies in ("." for a bare name).
std::string parent_of(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

/// A failure when the folder `real` (resolved through any
/// symbolic link) that `what` (DEST, FILE) is to be written in is the cache
/// folder or lies in it, or lies in any browser cache folder: nothing is
/// ever written into a browser's cache.
status outside_caches(std::string_view what, const std::string& real, const cache_folder& cache) {
  const std::string label(what);
  if (directory_within(real, cache))
    return status::failure(label + " must lie outside the cache folder " + cache.path + " (" +
                           label + " is " + real + ")");
  for (std::string at = real;;) {
    std::string unsupported;
    std::optional<cache_format> f = cache_format_of(at, unsupported);
    if (f || !unsupported.empty())
      return status::failure(label + " " + real + " lies in the " +
                             (f ? std::string(cache_format_name(*f)) : unsupported) + " " + at +
                             "; nothing is written into a browser's cache");
    // The root: "/" on POSIX, a drive "X:" on Windows (whose parent_of is
    // ".", which is no folder above it).
    std::string up = parent_of(at);
    if (up == at || up == ".") break;
    at = std::move(up);
  }
  return {};
}

/// The index's name as it is on disk (the format was recognised by it).
std::string wininet_index_file(const std::string& cache_dir) {
  std::optional<std::string> name = find_name_folded(cache_dir, std::string(wininet_index_name));
  return name ? *name : std::string(wininet_index_name);
}

/// outside_caches for DEST: DEST itself when it exists, else the folder it
/// is to be made in.
status dest_outside_caches(const std::string& dest, const cache_folder& cache) {
  std::optional<std::string> real = canonical_directory(dest);
  if (!real) real = canonical_directory(parent_of(dest));
  if (!real) return status::failure("cannot find the folder of DEST " + dest);
  return outside_caches("DEST", *real, cache);
}

/// The name of a path's last component.
std::string name_of(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// The archive's name: FILE's name without its .warc.gz, .warc or .wacz.
std::string archive_title(std::string name) {
  for (std::string_view ext : {".warc.gz", ".warc", ".wacz"}) {
    if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0) {
      name.resize(name.size() - ext.size());
      break;
    }
  }
  return name;
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

/// Reads the cache found in `cache_dir`, handing its answers to `sink`.
status read_cache(cache_format format, const std::string& cache_dir, const std::string& index_path,
                  import_summary& s, const response_sink& sink) {
  switch (format) {
    case cache_format::netscape:
      return read_netscape_cache(cache_dir, index_path, s, sink);
    case cache_format::cache2:
      return read_firefox_cache(cache_dir, s, sink);
    case cache_format::simple:
      return read_chromium_cache(cache_dir, s, sink);
    case cache_format::blockfile:
      return read_blockfile_cache(cache_dir, s, sink);
    case cache_format::sql:
      return read_sql_cache(cache_dir, s, sink);
    case cache_format::wininet:
      return read_wininet_cache(cache_dir + "/" + wininet_index_file(cache_dir), s, sink);
    case cache_format::mozilla_v1:
      return read_mozilla_cache(cache_dir, s, sink);
  }
  return status::failure("unknown cache format");
}

/// "2027-01-01 18:30 UTC" for seconds since 1970.
std::string utc_date(std::int64_t t) {
  std::int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  std::int64_t secs = t - days * 86400;
  // Days to a civil date (the proleptic Gregorian calendar).
  std::int64_t z = days + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld UTC",
                static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60));
  return buf;
}

/// The line that names one of several caches found: where, whose, which
/// format, how many entries and the newest answer, read without writing.
std::string list_line(const found_cache& c) {
  std::string line = "  " + describe_found(c);
  cache_folder folder;
  import_summary s;
  response_sink dry;
  dry.cache = &folder;
  dry.take = [](const cached_response&) { return true; };
  if (!open_cache_folder(c.path, folder)) return line + ": cannot be read";
  std::string index_path;
  if (c.format == cache_format::netscape) {
    outcome<std::string> index = find_netscape_index(c.path);
    if (!index) return line + ": cannot be read";
    index_path = std::move(*index);
  }
  if (!read_cache(c.format, c.path, index_path, s, dry)) return line + ": cannot be read";
  line += ": " + std::to_string(s.entries) + " entries";
  if (s.newest > 0) line += ", newest " + utc_date(s.newest);
  return line;
}

/// Finds the one cache in or below `dir` (of `only` when given); with more
/// than one found, a failure that lists each.
outcome<found_cache> find_one_cache(const std::string& dir, std::optional<cache_format> only) {
  outcome<std::vector<found_cache>> caches = find_caches(dir, only);
  if (!caches) return caches.error();
  if (caches->size() > 1) {
    std::string which = only ? std::string(cache_format_name(*only)) : "browser cache";
    std::string message = "more than one " + which + " in " + dir +
                          "; give one of these as CACHE_DIR, or choose with --format:";
    for (const found_cache& c : *caches) message += "\n" + list_line(c);
    return status::failure(std::move(message));
  }
  return caches->front();
}

/// The path of a cache's index where its format keeps one apart (the
/// Netscape index's name varies), else "".
outcome<std::string> index_of(const found_cache& found) {
  if (found.format != cache_format::netscape) return std::string();
  return find_netscape_index(found.path);
}

/// " of Google Chrome Default" for a cache found in a known place of a
/// profile; "" otherwise.
std::string whose_cache(const found_cache& found) {
  if (found.browser.empty()) return "";
  return " of " + found.browser + (found.profile.empty() ? "" : " " + found.profile);
}

/// Progress and messages of one run on standard error.
struct run_output {
  import_console& con;
  progress prog;
  explicit run_output(import_console& c) : con(c) {
    if (con.progress) prog.err = &con.err;
  }
  void warn(const std::string& m) {
    end_progress(prog);
    say(con.err, "tarnwick-import: " + printable(m) + "\n");
  }
  int fail(const std::string& m) {
    end_progress(prog);
    say(con.err, "tarnwick-import: " + printable(m, true) + "\n");
    return import_failed;
  }
};

/// --warc FILE or --wacz FILE: the cache written as a web archive.
int run_archive(const import_args& a, import_console& con) {
  run_output ro(con);
  found_cache found;
  bool netscape1 = false;
  std::string format_name;
  if (outcome<found_cache> one = find_one_cache(a.paths[0], a.only)) {
    found = std::move(*one);
    format_name = cache_format_name(found.format);
  } else if ((!a.only || *a.only == cache_format::netscape) && holds_netscape1_table(a.paths[0])) {
    netscape1 = true;
    found.path = a.paths[0];
    format_name = "Netscape 1.x cache";
  } else {
    return ro.fail(one.error().message());
  }
  const std::string& cache_dir = found.path;
  cache_folder cache;
  if (!open_cache_folder(cache_dir, cache)) return ro.fail("cannot open the folder " + cache_dir);
  std::string index_path;
  if (!netscape1) {
    outcome<std::string> index = index_of(found);
    if (!index) return ro.fail(index.error().message());
    index_path = std::move(*index);
  }
  // The folder's canonical path when it has one (a path too long for the
  // host to resolve has none; the folder is read by the path found).
  std::optional<std::string> cache_real = canonical_directory(cache_dir);

  const std::string name = name_of(a.archive);
  if (name.empty() || name == "." || name == ".." || a.archive.back() == '/')
    return ro.fail(a.archive + " does not name a file");
  std::optional<std::string> folder = canonical_directory(parent_of(a.archive));
  if (!folder) return ro.fail("the folder of " + a.archive + " does not exist");
  // The archive and its temporary file must not land among the entry files
  // being read, nor in any other browser's cache.
  if (status outside = outside_caches("FILE", *folder, cache); !outside)
    return ro.fail(outside.message());
  output_directory dir;
  if (!open_output_directory(*folder, dir)) return ro.fail("cannot open the folder " + *folder);
  const bool wacz = a.output == output_kind::wacz;
  // Written beside its name, and put in place only when complete.
  const std::string temp = name + (wacz ? ".warc.part" : ".part");
  const std::string final_path = *folder + "/" + name;
  std::unique_ptr<byte_sink> file = create_in(dir, temp);
  if (!file) return ro.fail("cannot create " + *folder + "/" + temp);
  out_file out(std::move(file));

  const std::int64_t now = now_seconds();
  const unsigned cores = std::thread::hardware_concurrency();
  warc_writer w(out, cache, random_bytes, cores > 1 ? std::min(cores, warc_max_workers) : 0);
  warc_settings settings;
  settings.filename = wacz ? std::string(wacz_warc_name) : name;
  settings.cache_format = format_name;
  settings.cache_folder = name_of(cache_real ? *cache_real : cache_dir);
  settings.is_part_of = archive_title(name);
  settings.now = now;
  say(con.out, printable("reading the " + format_name + whose_cache(found) + " in " +
                         (cache_real ? *cache_real : cache_dir)) +
                   "\n");
  auto abandon = [&](const std::string& m) {
    (void)out.close();
    remove_in(dir, temp);
    return ro.fail(m);
  };
  if (!w.start(settings)) return abandon("cannot write " + final_path + ": " + w.failure());

  import_summary s;
  response_sink sink;
  sink.cache = &cache;
  sink.rules = answer_rules::archive;
  auto warn = [&](const std::string& m) { ro.warn(m); };
  sink.warn = warn;
  sink.take = [&](const cached_response& r) { return w.take(r, s, warn) != write_outcome::failed; };
  sink.counted = [&] { show_progress(ro.prog, s); };
  sink.taken = [&] { show_writing_progress(ro.prog, s); };
  status read = netscape1 ? read_netscape1_table(cache_dir, s, sink)
                          : read_cache(found.format, cache_dir, index_path, s, sink);
  const bool finished = w.finish();
  end_progress(ro.prog);
  const bool closed = out.close();
  say(con.out, summary_text(s));
  if (!finished || !read) {
    remove_in(dir, temp);
    return ro.fail(w.failure().empty() ? read.message()
                                       : "cannot write " + final_path + ": " + w.failure());
  }
  if (!closed) {
    remove_in(dir, temp);
    return ro.fail("cannot write " + final_path +
                   ": the file could not be completed (is the disk full?)");
  }
  if (wacz) {
    wacz_contents c;
    c.warc_host_path = *folder + "/" + temp;
    c.warc_digest = w.file_digest();
    c.warc_size = w.size();
    c.index = cdxj_index(w.index, wacz_warc_name);
    c.pages = pages_jsonl(w.pages);
    c.now = now;
    c.title = settings.is_part_of;
    const status packed = write_wacz(final_path, c);
    remove_in(dir, temp);
    if (!packed) return ro.fail(packed.message());
  } else if (!rename_in(dir, temp, name)) {
    remove_in(dir, temp);
    return ro.fail("cannot put " + final_path + " in place");
  }
  say(con.out,
      printable("records written: " + std::to_string(w.records()) + " to " + final_path) + "\n");
  return import_done;
}

}  // namespace

int run_import(const std::vector<std::string>& args, import_console& con) {
  if (args.size() == 1 && args[0] == "--version") {
    say(con.out, "tarnwick-import " + std::string(program_version) + "\n");
    return import_done;
  }
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    say(con.out, usage);
    say(con.out, help_text);
    return import_done;
  }
  outcome<import_args> parsed = parse_args(args);
  if (!parsed || !paths_fit(*parsed)) {
    if (!parsed) say(con.err, "tarnwick-import: " + printable(parsed.error().message()) + "\n");
    say(con.err, usage);
    return import_usage;
  }
  const import_args& a = *parsed;
  if (a.output != output_kind::table) return run_archive(a, con);
  auto fail = [&](const std::string& m) {
    say(con.err, "tarnwick-import: " + printable(m, true) + "\n");
    return import_failed;
  };

  outcome<found_cache> one = find_one_cache(a.paths[0], a.only);
  if (!one) {
    std::string message = one.error().message();
    if (holds_netscape1_table(a.paths[0]))
      message += "; its text table fat is one that tarnwick reads as it is";
    return fail(message);
  }
  const found_cache& found = *one;
  const std::string& cache_dir = found.path;
  cache_folder cache;
  if (!open_cache_folder(cache_dir, cache)) return fail("cannot open the folder " + cache_dir);
  outcome<std::string> index = index_of(found);
  if (!index) return fail(index.error().message());
  const std::string& index_path = *index;
  if (status outside = dest_outside_caches(a.paths[1], cache); !outside)
    return fail(outside.message());

  dest_writer dest;
  dest.cache = &cache;
  if (status opened = open_dest(a.paths[1], dest); !opened) return fail(opened.message());
  // The folder's canonical path when it has one (a path too long for the
  // host to resolve has none; the folder is read by the path found).
  std::optional<std::string> cache_real = canonical_directory(cache_dir);
  say(con.out, printable("reading the " + std::string(cache_format_name(found.format)) +
                         whose_cache(found) + " in " + (cache_real ? *cache_real : cache_dir)) +
                   "\n");

  if (!dest.note.empty()) say(con.err, "tarnwick-import: " + printable(dest.note) + "\n");
  if (con.interrupted_note)
    con.interrupted_note("tarnwick-import: interrupted; " +
                         printable(dest.had_table
                                       ? dest.dir + "/fat is still the table of the import before"
                                       : dest.dir + " holds no table yet") +
                         "\n");

  import_summary s;
  progress prog;
  if (con.progress) prog.err = &con.err;
  auto warn = [&](const std::string& m) {
    end_progress(prog);
    say(con.err, "tarnwick-import: " + printable(m) + "\n");
  };
  if (optimised().import_workers) {
    // A block-file or SQL cache keeps its bodies in a few large files, and
    // its import gains from every worker; the other formats' bodies are
    // files of their own.
    const bool few_files =
        found.format == cache_format::blockfile || found.format == cache_format::sql;
    start_dest_workers(dest, few_files ? dest_max_workers : dest_workers_for_entry_files);
  }
  response_sink sink;
  sink.cache = &cache;
  // The reader's messages come in their place among the responses' own.
  sink.warn = [&](const std::string& m) { say_in_order(dest, m, warn); };
  sink.take = [&](const cached_response& r) {
    return write_response(dest, r, s, warn) != write_outcome::failed;
  };
  sink.counted = [&] { show_progress(prog, s); };
  sink.taken = [&] { show_writing_progress(prog, s); };
  status read = read_cache(found.format, cache_dir, index_path, s, sink);
  // A body that could not be written stops the import where it came, as
  // it would have stopped the reading there.
  if (!finish_dest_writes(dest)) read = status::failure("the import stopped");
  end_progress(prog);
  say(con.out, summary_text(s));
  // Only a whole import takes the table's name.
  if (!read) return fail(read.message() + "; the import did not finish, and " + abandon_dest(dest));
  if (status closed = close_dest(dest); !closed) return fail(closed.message());
  return import_done;
}

}  // namespace tarnwick

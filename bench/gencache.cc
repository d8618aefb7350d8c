// tarnwick_gencache: writes a synthetic browser cache for benchmarks and the
// differential test.
//
//   tarnwick_gencache --entries N --out DIR [--seed S] [--page-kib MIN:MAX]
//                     [--image-kib MIN:MAX] [--grow M] [--huge-page-bytes B]
//                     [--unlinked-pages PERCENT]
//
// DIR receives tarnwick.cfg (out\, images\, net\, net\cache\), the empty
// directories out/ and images/, net/cache/fat and every cached file. Entry i
// (its URL, type, cached file and content) depends only on the seed, i and
// the size ranges, so the table of N entries is a prefix of the table of
// N + M entries made with the same seed. With --grow M the table of the
// first N entries is written as fat and the table of all N + M entries as
// fat.grown. With --huge-page-bytes B one more page of exactly B bytes,
// written in pieces and never held whole, follows the last entry. With
// --unlinked-pages P about P percent of the pages (drawn from a stream of
// their own, so the other pages stay as they are) hold tags but no link:
// pages the page pass leaves byte for byte as they came.
//
// The pages link to each other and to images the way pages of the time did:
// relative names within a directory, absolute paths on the same host, full
// URLs, fragments, links to things that were never cached, quoted, unquoted
// and single-quoted values, upper and lower case tags, attributes in any
// order, comments and the odd over-long tag.
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// splitmix64: small, fast, and good enough to make test data.
struct rng {
  std::uint64_t s;
  explicit rng(std::uint64_t seed) : s(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return unit() < p; }
  template <typename T, std::size_t N>
  const T& pick(const std::array<T, N>& a) {
    return a[below(N)];
  }
};

// Independent streams of randomness: one per entry, one per directory group.
enum : std::uint64_t {
  stream_entry = 1,
  stream_group = 2,
  stream_body = 3,
  stream_huge = 4,
  stream_unlinked = 5
};

std::uint64_t stream_seed(std::uint64_t seed, std::uint64_t stream, std::uint64_t index) {
  rng r(seed * 0x2545F4914F6CDD1DULL + stream);
  r.s ^= index * 0xD1342543DE82EF95ULL;
  r.next();
  return r.next();
}

constexpr std::array<std::string_view, 40> hosts = {
    "www.netscape.com",   "home.mcom.com",     "www.yahoo.com",
    "www.acme.com",       "www.cern.ch",       "info.cern.ch",
    "www.w3.org",         "www.ncsa.uiuc.edu", "www.sun.com",
    "www.ibm.com",        "www.hp.com",        "www.dec.com",
    "www.microsoft.com",  "www.apple.com",     "www.sgi.com",
    "www.novell.com",     "www.cnn.com",       "www.pathfinder.com",
    "www.wired.com",      "www.hotwired.com",  "www.nasa.gov",
    "www.whitehouse.gov", "www.loc.gov",       "www.census.gov",
    "www.mit.edu",        "www.stanford.edu",  "www.berkeley.edu",
    "www.cmu.edu",        "www.ox.ac.uk",      "www.cam.ac.uk",
    "www.demon.co.uk",    "www.bbc.co.uk",     "www.tu-berlin.de",
    "www.uni-koeln.de",   "www.inria.fr",      "www.cwi.nl",
    "www.geocities.com",  "members.aol.com",   "ourworld.compuserve.com",
    "www.tripod.com"};

constexpr std::array<std::string_view, 24> segments = {
    "docs",    "news",    "products", "pub",     "people", "archive", "help",    "sports",
    "misc",    "library", "info",     "support", "games",  "music",   "travel",  "comp",
    "science", "weather", "~jane",    "~bob",    "Staff",  "PRESS",   "cgi-bin", "old_stuff"};

constexpr std::array<std::string_view, 8> page_common = {
    "index.html", "home.htm",     "default.htm", "welcome.html",
    "main.html",  "contents.htm", "INDEX.HTM",   ""};

constexpr std::array<std::string_view, 8> image_common = {"logo.gif", "banner.gif", "back.gif",
                                                          "next.gif", "home.gif",   "bullet.gif",
                                                          "line.gif", "photo.jpg"};

constexpr std::array<std::string_view, 16> page_words = {
    "story",   "article", "report",  "faq",     "about",    "contact",  "products", "news",
    "release", "summary", "chapter", "section", "overview", "download", "links",    "temp"};

constexpr std::array<std::string_view, 10> image_words = {"img", "photo", "icon", "button", "pic",
                                                          "map", "thumb", "bar",  "arrow",  "dot"};

constexpr std::array<std::string_view, 48> text_words = {
    "the",      "of",          "and",       "to",      "in",      "is",      "for",
    "on",       "with",        "as",        "by",      "at",      "from",    "that",
    "this",     "are",         "network",   "server",  "browser", "page",    "document",
    "internet", "online",      "service",   "system",  "version", "release", "software",
    "company",  "university",  "research",  "project", "new",     "free",    "home",
    "world",    "wide",        "web",       "mail",    "news",    "click",   "here",
    "more",     "information", "available", "today",   "latest",  "update"};

constexpr std::size_t group_size = 8;

// What the generator knows of one cache entry.
struct cache_entry {
  enum class kind { page, image, other } what = kind::page;
  std::string site;   // "http://host" as links write it (no port)
  std::string url;    // the URL as the table lists it
  std::string dir;    // "/news/s1a/": the directory, with both slashes
  std::string file;   // base name and extension ("index.html"), may be empty
  std::string type;   // content type
  std::string cname;  // the cached file, a relative DOS path
  std::uint64_t size = 0;
  std::size_t host = 0;        // index into hosts, or no_host
  std::string_view host_name;  // the host as the URL names it
};

constexpr std::size_t no_host = static_cast<std::size_t>(-1);

struct params {
  std::uint64_t seed = 1;
  std::uint64_t entries = 0;
  std::uint64_t grow = 0;
  std::uint64_t page_min = 2 * 1024, page_max = 256 * 1024;
  std::uint64_t image_min = 100, image_max = 24 * 1024;
  std::optional<std::uint64_t> huge_page_bytes;
  std::uint64_t unlinked_percent = 0;
  std::string out;
};

std::string base36(std::uint64_t v) {
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  do {
    s.insert(s.begin(), digits[v % 36]);
    v /= 36;
  } while (v != 0);
  return s;
}

std::string hex7(std::uint64_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%07llX", static_cast<unsigned long long>(v & 0xFFFFFFFULL));
  return buf;
}

// A size drawn log-uniformly from [lo, hi]: many small files, a few large.
std::uint64_t log_uniform(rng& r, std::uint64_t lo, std::uint64_t hi) {
  if (hi <= lo) return lo;
  double l = std::log(static_cast<double>(lo < 1 ? 1 : lo));
  double h = std::log(static_cast<double>(hi));
  auto v = static_cast<std::uint64_t>(std::exp(l + (h - l) * r.unit()));
  return v < lo ? lo : (v > hi ? hi : v);
}

struct group_info {
  std::size_t host;
  std::string dir;
};

// Every entry of a group of eight shares its host and directory, so pages
// can reach their neighbours by relative names.
group_info describe_group(const params& p, std::uint64_t g) {
  rng r(stream_seed(p.seed, stream_group, g));
  group_info gi;
  gi.host = r.below(hosts.size());
  if (r.chance(0.05)) {
    gi.dir = "/";  // the root of a host is shared by many groups
    return gi;
  }
  std::uint64_t depth = 1 + r.below(3);
  gi.dir = "/";
  for (std::uint64_t k = 1; k < depth; ++k) {
    gi.dir += r.pick(segments);
    gi.dir += '/';
  }
  gi.dir += r.pick(segments);
  gi.dir += base36(g);
  gi.dir += '/';
  return gi;
}

cache_entry describe(const params& p, std::uint64_t i) {
  rng r(stream_seed(p.seed, stream_entry, i));
  group_info gi = describe_group(p, i / group_size);
  cache_entry e;
  e.host = gi.host;
  e.host_name = hosts[gi.host];
  e.dir = gi.dir;
  e.site = "http://";
  e.site += hosts[gi.host];
  double roll = r.unit();
  e.what = roll < 0.49   ? cache_entry::kind::page
           : roll < 0.98 ? cache_entry::kind::image
                         : cache_entry::kind::other;
  bool common = r.chance(0.45);
  std::string ext;  // of the cached file
  switch (e.what) {
    case cache_entry::kind::page: {
      if (common) {
        e.file = page_common[i % group_size];
      } else {
        std::string w{r.pick(page_words)};
        switch (r.below(5)) {
          case 0:
            e.file = w + std::to_string(i);
            break;
          case 1:
            e.file = "annual-" + w + "-" + std::to_string(i);
            break;
          case 2:
            e.file = "PAGE_" + base36(i);
            break;
          case 3:
            e.file = "search?q=" + w + std::to_string(i);
            break;
          default:
            e.file = w + "_" + base36(i * 7 + 3);
            break;
        }
        if (e.file.rfind("search?", 0) != 0) {
          double x = r.unit();
          e.file += x < 0.45   ? ".html"
                    : x < 0.85 ? ".htm"
                    : x < 0.92 ? ""
                    : x < 0.97 ? ".shtml"
                               : ".txt";
        }
      }
      bool plain = e.file.size() > 4 && e.file.compare(e.file.size() - 4, 4, ".txt") == 0;
      e.type = plain ? "text/plain" : "text/html";
      ext = plain ? "TXT" : "HTM";
      e.size = log_uniform(r, p.page_min, p.page_max);
      break;
    }
    case cache_entry::kind::image: {
      if (common) {
        e.file = image_common[i % group_size];
      } else {
        std::string w{r.pick(image_words)};
        std::string stem = r.chance(0.2) ? "ICON" + std::to_string(i) : w + std::to_string(i);
        double x = r.unit();
        e.file = stem + (x < 0.6 ? ".gif" : x < 0.9 ? ".jpg" : x < 0.95 ? ".jpeg" : ".GIF");
      }
      bool gif =
          e.file.find(".gif") != std::string::npos || e.file.find(".GIF") != std::string::npos;
      e.type = gif ? "image/gif" : "image/jpeg";
      ext = gif ? "GIF" : "JPG";
      e.size = log_uniform(r, p.image_min, p.image_max);
      break;
    }
    case cache_entry::kind::other:
      e.file = "script" + std::to_string(i) + ".js";
      e.type = "application/x-javascript";
      ext = "JS";
      e.size = 64 + r.below(2048);
      break;
  }
  // Some servers are reached through a port; the URL keeps it, links may not.
  std::string port = gi.host % 7 == 3 ? ":8080" : "";
  e.url = e.site + port + e.dir + e.file;
  e.cname = "net\\cache\\M" + hex7(i) + "." + ext;
  return e;
}

// A file written through a large stdio buffer of its own, counting bytes.
struct sink {
  explicit sink(const std::filesystem::path& path) : buffer(new char[buffer_size]) {
    f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
      std::fprintf(stderr, "tarnwick_gencache: cannot create %s: %s\n", path.c_str(),
                   std::strerror(errno));
      std::exit(1);
    }
    std::setvbuf(f, buffer.get(), _IOFBF, buffer_size);
  }
  sink(const sink&) = delete;
  sink& operator=(const sink&) = delete;
  ~sink() {
    if (f != nullptr) close();
  }

  void put(std::string_view s) {
    if (std::fwrite(s.data(), 1, s.size(), f) != s.size()) {
      std::perror("tarnwick_gencache: write");
      std::exit(1);
    }
    count += s.size();
  }
  void close() {
    if (std::fclose(f) != 0) {
      std::perror("tarnwick_gencache: close");
      std::exit(1);
    }
    f = nullptr;
  }

  static constexpr std::size_t buffer_size = 1 << 20;
  std::unique_ptr<char[]> buffer;
  std::FILE* f = nullptr;
  std::uint64_t count = 0;
};

// Random letter case, as hand-written HTML had it.
std::string tag_case(rng& r, std::string_view word) {
  std::string s{word};
  double x = r.unit();
  for (std::size_t k = 0; k < s.size(); ++k) {
    char c = s[k];
    bool upper = x < 0.5 ? true : x < 0.9 ? false : (k == 0);
    if (upper && c >= 'a' && c <= 'z') s[k] = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string quoted(rng& r, std::string_view value) {
  double x = r.unit();
  std::string s;
  if (x < 0.6) {
    s = "\"" + std::string(value) + "\"";
  } else if (x < 0.97) {
    s = value;
  } else {
    s = "'" + std::string(value) + "'";  // single quotes stay in the link
  }
  return s;
}

std::string upper_all(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Makes the HTML of one page: header, body elements until `target` bytes, tail.
struct page_writer {
  const params& p;
  std::uint64_t self;  // entry number of the page
  cache_entry me;
  std::uint64_t link_range;  // links reach entries below this number
  double fragment_rate;      // share of elements that are fragment links
  std::string eol;
  rng r;
  bool unlinked = false;  // text and tags, but no link

  std::string words(std::size_t n) {
    std::string s;
    for (std::size_t k = 0; k < n; ++k) {
      if (k != 0) s += ' ';
      s += r.pick(text_words);
    }
    return s;
  }

  // A link value that names entry j: relative when j lives in the same
  // directory, an absolute path on the same host, or a full URL.
  std::string link_to(const cache_entry& t) {
    if (t.host == me.host && t.dir == me.dir && !t.file.empty() && r.chance(0.7)) return t.file;
    if (t.host == me.host && r.chance(0.5)) return t.dir + t.file;
    std::string u = t.site + t.dir + t.file;
    if (r.chance(0.05)) u = upper_all(u);
    if (r.chance(0.05)) u = t.site + ":80" + t.dir + t.file;
    return u;
  }

  std::uint64_t sibling() {
    std::uint64_t g = self / group_size;
    return g * group_size + r.below(group_size);
  }

  // A neighbour of the wanted kind when a few tries find one.
  cache_entry sibling_of(cache_entry::kind want) {
    cache_entry t = describe(p, sibling());
    for (int k = 0; k < 3 && t.what != want; ++k) t = describe(p, sibling());
    return t;
  }

  std::uint64_t any() { return r.below(link_range); }

  std::string anchor(const std::string& value) {
    std::string s = "<" + tag_case(r, "a") + " " + tag_case(r, "href") + "=" + quoted(r, value);
    if (r.chance(0.1)) s += " " + tag_case(r, "target") + "=_top";
    s += ">" + words(1 + r.below(4)) + "</" + tag_case(r, "a") + ">";
    return s;
  }

  std::string image(const std::string& value) {
    std::string s = "<" + tag_case(r, "img") + " ";
    double x = r.unit();
    if (x < 0.6) {
      s += tag_case(r, "src") + "=" + quoted(r, value) + " " + tag_case(r, "alt") + "=\"" +
           words(1 + r.below(3)) + "\"";
    } else if (x < 0.85) {
      s += tag_case(r, "alt") + "=x " + tag_case(r, "src") + " = " + quoted(r, value) +
           " width=" + std::to_string(1 + r.below(400)) +
           " height=" + std::to_string(1 + r.below(300));
    } else {
      s += tag_case(r, "border") + "=0 " + tag_case(r, "src") + "=" + quoted(r, value) + " " +
           tag_case(r, "align") + "=left";
    }
    return s + ">";
  }

  std::string element() {
    double x = r.unit();
    if (x < 0.30 || (unlinked && x < 0.84)) return words(5 + r.below(25)) + eol;
    if (x < 0.40) {  // a neighbour in the same directory
      cache_entry t = sibling_of(cache_entry::kind::page);
      return anchor(link_to(t)) + eol;
    }
    if (x < 0.50) {
      cache_entry t = sibling_of(cache_entry::kind::image);
      return image(link_to(t)) + eol;
    }
    if (x < 0.60) {  // anywhere in the cache, or never cached at all
      cache_entry t = describe(p, any());
      return anchor(link_to(t)) + " " + words(3) + eol;
    }
    if (x < 0.70) {
      cache_entry t = describe(p, any());
      if (t.what != cache_entry::kind::image) t = describe(p, any());
      return image(link_to(t)) + eol;
    }
    if (x < 0.76) {
      // A fragment link adds an entry to the collection each time it is
      // rewritten, so they come in the measure of real pages: a few per
      // page, more on a page with a table of contents, none on the huge
      // page (whose run must not grow with its size).
      if (!r.chance(fragment_rate / 0.06)) return words(8) + eol;
      if (r.chance(0.5)) return anchor("#sec" + std::to_string(r.below(10))) + eol;
      cache_entry t = describe(p, r.chance(0.5) ? sibling() : any());
      return anchor(link_to(t) + "#" + std::string(r.pick(text_words))) + eol;
    }
    if (x < 0.84) {  // links that no table entry can match
      switch (r.below(7)) {
        case 0:
          return anchor("mailto:webmaster@" + std::string(me.host_name)) + eol;
        case 1:
          return anchor("http://www.elsewhere.net/") + eol;
        case 2:
          return anchor("../up.html") + eol;
        case 3:
          return image("../images/spacer.gif") + eol;
        case 4:
          return image("./dot.gif") + eol;
        case 5:
          return anchor("ftp://ftp." + std::string(me.host_name) + "/pub/") + eol;
        default:
          return "<" + tag_case(r, "a") + " " + tag_case(r, "href") + "=" + eol + "next.htm>" +
                 words(2) + "</a>" + eol;  // link text cut by a line end
      }
    }
    switch (r.below(12)) {
      case 0:
        return "<" + tag_case(r, "p") + ">" + eol;
      case 1:
        return "<" + tag_case(r, "br") + ">";
      case 2:
        return "<" + tag_case(r, "b") + ">" + words(3) + "</" + tag_case(r, "b") + ">";
      case 3:
        return "<" + tag_case(r, "font") + " size=+1>" + words(4) + "</font>" + eol;
      case 4:
        return "<" + tag_case(r, "table") + " border=0 cellpadding=2><tr><td>" + words(6) +
               "</td></tr></table>" + eol;
      case 5:
        return "<" + tag_case(r, "hr") + ">" + eol;
      case 6:
        return "<!-- " + words(6) + " -->" + eol;
      case 7:
        return "<" + tag_case(r, "a") + " " + tag_case(r, "name") + "=sec" +
               std::to_string(r.below(10)) + ">" + eol;
      case 8:
        return "a &lt; b &gt; c " + words(4) + " x > y" + eol;
      case 9:
        return "<" + tag_case(r, "h2") + ">" + words(4) + "</h2>" + eol;
      case 10: {  // longer than any tag the handlers are shown
        std::string s = "<META NAME=\"keywords\" CONTENT=\"";
        while (s.size() < 300) s += std::string(r.pick(text_words)) + ",";
        return s + "\">" + eol;
      }
      default:
        return "<" + tag_case(r, "ul") + "><li>" + words(5) + "</ul>" + eol;
    }
  }

  void write(sink& out, std::uint64_t target) {
    std::string head = "<" + tag_case(r, "html") + "><" + tag_case(r, "head") + "><" +
                       tag_case(r, "title") + ">" + words(4) + "</title></head>" + eol + "<" +
                       tag_case(r, "body") + " bgcolor=\"#FFFFFF\">" + eol;
    std::string tail = eol + "</body></html>" + eol;
    out.put(head);
    std::uint64_t stop = target > tail.size() ? target - tail.size() : 0;
    std::string chunk;
    while (out.count + chunk.size() < stop) {
      std::string el = element();
      std::uint64_t room = stop - out.count - chunk.size();
      if (el.size() > room) {
        // Finish with plain text so that no tag is cut in two.
        std::string pad;
        while (pad.size() < room) pad += std::string(r.pick(text_words)) + " ";
        pad.resize(static_cast<std::size_t>(room));
        chunk += pad;
        break;
      }
      chunk += el;
      if (chunk.size() >= 65536) {
        out.put(chunk);
        chunk.clear();
      }
    }
    out.put(chunk);
    out.put(tail);
  }
};

void write_page(const params& p, std::uint64_t i, const cache_entry& e, std::uint64_t link_range,
                const std::filesystem::path& file, std::uint64_t bytes, bool fragments,
                std::uint64_t stream) {
  page_writer w{p, i, e, link_range, 0.0, "", rng(stream_seed(p.seed, stream, i))};
  w.eol = w.r.chance(0.7) ? "\r\n" : "\n";
  if (fragments) w.fragment_rate = w.r.chance(0.1) ? 0.04 : 0.005;
  if (p.unlinked_percent != 0) {
    rng u(stream_seed(p.seed, stream_unlinked, i));
    w.unlinked = u.below(100) < p.unlinked_percent;
  }
  sink out(file);
  w.write(out, bytes);
  out.close();
}

void write_random(const params& p, std::uint64_t i, const std::filesystem::path& file,
                  std::uint64_t bytes) {
  rng r(stream_seed(p.seed, stream_body, i));
  sink out(file);
  std::string block(16384, '\0');
  while (bytes > 0) {
    std::size_t n = bytes < block.size() ? static_cast<std::size_t>(bytes) : block.size();
    for (std::size_t k = 0; k < n; k += 8) {
      std::uint64_t v = r.next();
      std::memcpy(block.data() + k, &v, n - k < 8 ? n - k : 8);
    }
    out.put(std::string_view(block.data(), n));
    bytes -= n;
  }
  out.close();
}

std::filesystem::path host_path(const std::filesystem::path& root, std::string_view dos) {
  std::string s{dos};
  for (char& c : s)
    if (c == '\\') c = '/';
  return root / s;
}

std::string fat_line(const cache_entry& e, std::uint64_t i) {
  return std::to_string(i % 3) + " " + std::to_string(820000000 + i * 37) + " " +
         std::to_string(e.size) + " " + e.cname + " " + e.url + " " + e.type + " 0\r\n";
}

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "tarnwick_gencache: %s\n"
               "usage: tarnwick_gencache --entries N --out DIR [--seed S] [--page-kib MIN:MAX]\n"
               "         [--image-kib MIN:MAX] [--grow M] [--huge-page-bytes B]\n"
               "         [--unlinked-pages PERCENT]\n",
               why);
  std::exit(2);
}

std::uint64_t number(std::string_view s) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) usage("not a number");
  return v;
}

void range(std::string_view s, std::uint64_t& lo, std::uint64_t& hi) {
  auto colon = s.find(':');
  if (colon == std::string_view::npos) usage("a range is MIN:MAX");
  lo = number(s.substr(0, colon)) * 1024;
  hi = number(s.substr(colon + 1)) * 1024;
  if (lo > hi) usage("range MIN is above MAX");
}

params parse_args(int argc, char** argv) {
  params p;
  bool have_entries = false;
  for (int k = 1; k < argc; ++k) {
    std::string_view a = argv[k];
    auto value = [&]() -> std::string_view {
      if (k + 1 >= argc) usage("missing value");
      return argv[++k];
    };
    if (a == "--entries") {
      p.entries = number(value());
      have_entries = true;
    } else if (a == "--seed") {
      p.seed = number(value());
    } else if (a == "--out") {
      p.out = value();
    } else if (a == "--grow") {
      p.grow = number(value());
    } else if (a == "--page-kib") {
      range(value(), p.page_min, p.page_max);
    } else if (a == "--image-kib") {
      range(value(), p.image_min, p.image_max);
      if (p.image_min == 0) p.image_min = 1;
    } else if (a == "--unlinked-pages") {
      p.unlinked_percent = number(value());
      if (p.unlinked_percent > 100) usage("--unlinked-pages is a percentage");
    } else if (a == "--huge-page-bytes") {
      p.huge_page_bytes = number(value());
    } else {
      usage("unknown argument");
    }
  }
  if (!have_entries || p.out.empty()) usage("--entries and --out are required");
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  params p = parse_args(argc, argv);
  std::filesystem::path root = p.out;
  std::error_code ec;
  for (const char* d : {"out", "images", "net/cache"}) {
    std::filesystem::create_directories(root / d, ec);
    if (ec) {
      std::fprintf(stderr, "tarnwick_gencache: cannot create %s: %s\n", (root / d).c_str(),
                   ec.message().c_str());
      return 1;
    }
  }
  {
    sink cfg(root / "tarnwick.cfg");
    cfg.put("out\\\r\nimages\\\r\nnet\\\r\nnet\\cache\\\r\n");
    cfg.close();
  }

  const std::string header = "MCOM-Cache-file-allocation-table-format-1\r\n";
  sink fat(root / "net/cache/fat");
  fat.put(header);
  std::unique_ptr<sink> grown;
  if (p.grow > 0) {
    grown = std::make_unique<sink>(root / "net/cache/fat.grown");
    grown->put(header);
  }

  const std::uint64_t total = p.entries + p.grow;
  std::uint64_t pages = 0, images = 0, bytes = 0;
  for (std::uint64_t i = 0; i < total; ++i) {
    cache_entry e = describe(p, i);
    std::filesystem::path file = host_path(root, e.cname);
    // Links reach about twice as far as the table goes, so that many point
    // at things that were never cached; the bound depends on i alone.
    if (e.what == cache_entry::kind::page) {
      write_page(p, i, e, 2 * i + 64, file, e.size, true, stream_body);
      ++pages;
    } else {
      write_random(p, i, file, e.size);
      images += e.what == cache_entry::kind::image ? 1 : 0;
    }
    bytes += e.size;
    std::string line = fat_line(e, i);
    if (i < p.entries) fat.put(line);
    if (grown) grown->put(line);
  }

  if (p.huge_page_bytes) {
    cache_entry e;
    e.host_name = "www.huge.test";
    e.site = "http://www.huge.test";
    e.dir = "/big/";
    e.file = "huge.html";
    e.url = e.site + e.dir + e.file;
    e.type = "text/html";
    e.cname = "net\\cache\\HUGE0000.HTM";
    e.size = *p.huge_page_bytes;
    e.host = no_host;  // a host of its own
    write_page(p, total, e, 2 * total + 64, host_path(root, e.cname), e.size, false, stream_huge);
    std::string line = fat_line(e, total);
    fat.put(line);
    if (grown) grown->put(line);
    ++pages;
    bytes += e.size;
  }
  fat.close();
  if (grown) grown->close();

  std::printf("entries %llu pages %llu images %llu bytes %llu\n",
              static_cast<unsigned long long>(total + (p.huge_page_bytes ? 1 : 0)),
              static_cast<unsigned long long>(pages), static_cast<unsigned long long>(images),
              static_cast<unsigned long long>(bytes));
  return 0;
}

// The viewer's HTTP side over real loopback sockets: what each kind of
// request is answered with, the limits on request heads, ranges, the
// sandbox of collected files, slow and idle clients, and the stop.
#include "view/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos_path.h"
#include "platform/posix_fs.h"
#include "support/test_support.h"
#include "view/start_page.h"

namespace tarnwick::view {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// An image of 73 bytes, each its own value, so any part shows where it came from.
std::string image_bytes() {
  std::string b;
  for (int i = 0; i < 73; ++i) b += static_cast<char>('0' + i);
  return b;
}

const std::string page_text = "<html><a href=file:/pic.gif>x</a><img src=file:/pic.gif></html>\n";
const std::string page_served = "<html><a href=/pic.gif>x</a><img src=/pic.gif></html>\n";
constexpr std::size_t big_size = 64 * 1024 * 1024;

// A collection of one page, one image and one big file, served on a free
// port by a server running in its own thread.
struct served_collection {
  testing::scoped_temp_dir dir;
  std::optional<live_collection> live;
  std::optional<server> svr;
  std::thread runner;

  explicit served_collection(serve_options options = {}, bool signals = false,
                             bool big_files = false) {
    testing::make_host_dir(dir.path() + "/out");
    testing::write_host_file(dir.path() + "/out/page.htm", page_text);
    testing::write_host_file(dir.path() + "/out/pic.gif", image_bytes());
    if (big_files) {
      testing::write_host_file(dir.path() + "/out/big.gif", std::string(big_size, 'b'));
      testing::write_host_file(dir.path() + "/out/bigpage.htm",
                               std::string(big_size / 2, 'p') + "<a href=file:/page.htm>");
    }
    auto c = std::make_unique<collection>();
    c->files->fs = make_posix_fs(process_env, dir.path() + "/out");
    define_page(c->store, "page.htm", "http://h", "/", "page", ".htm", "");
    define_page(c->store, "bigpage.htm", "http://h", "/", "bigpage", ".htm", "");
    define_image(c->store, "pic.gif", "http://h", "/", "pic", ".gif");
    define_image(c->store, "big.gif", "http://h", "/", "big", ".gif");
    index_collection(*c);
    // No watched files: the one state is never read again.
    live.emplace(std::move(c), [] { return status::failure("never read again"); });
    options.port = 0;
    svr.emplace(*live, options);
    if (status listening = svr->listen(); !listening) ADD_FAILURE() << listening.message();
    runner = std::thread([this, signals] { svr->run(signals); });
  }
  ~served_collection() {
    svr->stop();
    if (runner.joinable()) runner.join();
  }
  int port() const { return svr->port(); }
};

// A client socket with a deadline on every wait.
struct client {
  int fd = -1;
  // With `receive_buffer`, the socket's receive buffer is that small: a
  // reader that the server must wait for.
  explicit client(int port, int receive_buffer = 0) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0)
      (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~client() {
    if (fd >= 0) ::close(fd);
  }
  client(const client&) = delete;
  client(client&& o) noexcept : fd(o.fd) { o.fd = -1; }

  bool send(std::string_view bytes) const {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Reads what comes within `wait`; false at the end of the stream (or a
  // reset) and when nothing came in time (`timed_out` then set).
  bool read_some(std::string& into, std::chrono::milliseconds wait, bool* timed_out = nullptr) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) {
      if (timed_out) *timed_out = true;
      return false;
    }
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    into.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  // Everything until the server closes, or `wait` without a byte.
  std::string read_all(std::chrono::milliseconds wait = 5000ms) {
    std::string all;
    while (read_some(all, wait)) {
    }
    return all;
  }
  // True when the server has closed the connection within `wait`.
  bool closed_within(std::chrono::milliseconds wait) {
    std::string ignored;
    bool timed_out = false;
    const auto until = clock_type::now() + wait;
    while (clock_type::now() < until) {
      timed_out = false;
      if (!read_some(ignored,
                     std::chrono::duration_cast<std::chrono::milliseconds>(until -
                                                                           clock_type::now() + 1ms),
                     &timed_out))
        return !timed_out;
    }
    return false;
  }
};

struct answer {
  int status = 0;
  std::map<std::string, std::string> fields;  // names folded to capitals
  std::string body;                           // chunks joined
  bool has(const std::string& name) const { return fields.count(fold_case(name)) != 0; }
  std::string field(const std::string& name) const {
    auto it = fields.find(fold_case(name));
    return it == fields.end() ? std::string() : it->second;
  }
};

// Reads one answer made to a request with "Connection: close".
answer parse_answer(const std::string& raw, bool head_request = false) {
  answer a;
  const std::size_t end = raw.find("\r\n\r\n");
  if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return a;
  a.status = std::stoi(raw.substr(9, 3));
  for (std::size_t at = raw.find("\r\n") + 2; at < end;) {
    std::size_t eol = raw.find("\r\n", at);
    std::string line = raw.substr(at, eol - at);
    std::size_t colon = line.find(':');
    std::size_t v = line.find_first_not_of(' ', colon + 1);
    a.fields[fold_case(line.substr(0, colon))] = v == std::string::npos ? "" : line.substr(v);
    at = eol + 2;
  }
  std::string rest = raw.substr(end + 4);
  if (head_request || fold_case(a.field("Transfer-Encoding")) != "CHUNKED") {
    a.body = rest;
    return a;
  }
  for (std::size_t at = 0;;) {
    std::size_t eol = rest.find("\r\n", at);
    if (eol == std::string::npos) break;
    std::size_t n = std::stoul(rest.substr(at, eol - at), nullptr, 16);
    if (n == 0) break;
    a.body += rest.substr(eol + 2, n);
    at = eol + 2 + n + 2;
  }
  return a;
}

std::string get(const std::string& target, int port, const std::string& more_fields = "",
                const std::string& method = "GET") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: close\r\n" + more_fields + "\r\n";
}

answer fetch(int port, const std::string& request, bool head_request = false) {
  client cl(port);
  EXPECT_GE(cl.fd, 0);
  EXPECT_TRUE(cl.send(request));
  return parse_answer(cl.read_all(), head_request);
}

struct range_case {
  const char* what;
  const char* target;
  std::string fields;  // the request's extra header lines
  int status;
  const char* content_range;  // expected, or null for none
  std::string body;
};

TEST(Server, RangesTable) {
  served_collection s;
  const std::string img = image_bytes();
  const range_case cases[] = {
      {"no range", "/pic.gif", "", 200, nullptr, img},
      {"first ten bytes", "/pic.gif", "Range: bytes=0-9\r\n", 206, "bytes 0-9/73",
       img.substr(0, 10)},
      {"the middle", "/pic.gif", "Range: bytes=10-19\r\n", 206, "bytes 10-19/73",
       img.substr(10, 10)},
      {"open end", "/pic.gif", "Range: bytes=70-\r\n", 206, "bytes 70-72/73", img.substr(70)},
      {"last past the end", "/pic.gif", "Range: bytes=70-200\r\n", 206, "bytes 70-72/73",
       img.substr(70)},
      {"suffix", "/pic.gif", "Range: bytes=-5\r\n", 206, "bytes 68-72/73", img.substr(68)},
      {"suffix longer than the file", "/pic.gif", "Range: bytes=-500\r\n", 206, "bytes 0-72/73",
       img},
      {"last byte", "/pic.gif", "Range: bytes=72-72\r\n", 206, "bytes 72-72/73", img.substr(72)},
      {"huge last", "/pic.gif", "Range: bytes=1-99999999999999999999999\r\n", 206, "bytes 1-72/73",
       img.substr(1)},
      {"starts past the end", "/pic.gif", "Range: bytes=100-200\r\n", 416, "bytes */73", ""},
      {"starts at the end", "/pic.gif", "Range: bytes=73-\r\n", 416, "bytes */73", ""},
      {"empty suffix", "/pic.gif", "Range: bytes=-0\r\n", 416, "bytes */73", ""},
      {"huge first", "/pic.gif", "Range: bytes=99999999999999999999999-\r\n", 416, "bytes */73",
       ""},
      {"several ranges", "/pic.gif", "Range: bytes=0-1,5-6\r\n", 200, nullptr, img},
      {"two Range fields", "/pic.gif", "Range: bytes=0-1\r\nRange: bytes=5-6\r\n", 200, nullptr,
       img},
      {"first after last", "/pic.gif", "Range: bytes=9-3\r\n", 200, nullptr, img},
      {"other unit", "/pic.gif", "Range: items=0-1\r\n", 200, nullptr, img},
      {"not a number", "/pic.gif", "Range: bytes=a-b\r\n", 200, nullptr, img},
      {"signed", "/pic.gif", "Range: bytes=+1-2\r\n", 200, nullptr, img},
      {"with If-Range", "/pic.gif", "Range: bytes=0-9\r\nIf-Range: \"x\"\r\n", 200, nullptr, img},
      {"page: whole and mapped", "/page.htm", "Range: bytes=0-9\r\n", 200, nullptr, page_served},
      {"page past its end", "/page.htm", "Range: bytes=500-600\r\n", 200, nullptr, page_served},
  };
  for (const range_case& c : cases) {
    SCOPED_TRACE(c.what);
    answer a = fetch(s.port(), get(c.target, s.port(), c.fields));
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.has("Content-Range"), c.content_range != nullptr);
    if (c.content_range) {
      EXPECT_EQ(a.field("Content-Range"), c.content_range);
    }
    if (c.status != 416) {
      EXPECT_EQ(a.body, c.body);
    }
    const bool page = std::string(c.target) == "/page.htm";
    // Pages are rewritten on the way out: none of their parts is offered.
    EXPECT_EQ(a.has("Accept-Ranges"), !page);
    if (!page && c.status != 416) {
      EXPECT_EQ(a.field("Content-Length"), std::to_string(c.body.size()));
    }
  }
}

struct method_case {
  const char* method;
  const char* fields;
  int status;
};

// Anything but GET and HEAD is refused before a byte of a body is read:
// the client here sends the head only, and its answer still comes.
// A port another server holds is refused in one line, with the host's own
// words kept beside it.
TEST(Server, APortInUseIsRefusedWithTheHostsReason) {
  served_collection first;
  serve_options o;
  o.port = first.port();
  server second(*first.live, o);
  const status listening = second.listen();
  ASSERT_FALSE(listening);
  EXPECT_EQ(listening.message(), "cannot listen on 127.0.0.1:" + std::to_string(first.port()) +
                                     " (in use? --port 0 takes a free one)");
  EXPECT_FALSE(listening.host_reason().empty());
  EXPECT_EQ(second.port(), 0);
}

TEST(Server, OnlyGetAndHeadAreAnswered) {
  served_collection s;
  const method_case cases[] = {
      {"POST", "Content-Length: 1073741824\r\n", 405},
      {"POST", "Transfer-Encoding: chunked\r\n", 405},
      {"PUT", "Content-Length: 10\r\n", 405},
      {"DELETE", "", 405},
      {"OPTIONS", "", 405},
      {"PATCH", "", 405},
      {"BREW", "", 405},
      {"GET", "", 200},
  };
  for (const method_case& c : cases) {
    SCOPED_TRACE(c.method);
    client cl(s.port());
    ASSERT_TRUE(cl.send(get("/pic.gif", s.port(), c.fields, c.method)));
    answer a = parse_answer(cl.read_all(2000ms));
    EXPECT_EQ(a.status, c.status);
    if (c.status == 405) {
      EXPECT_EQ(a.field("Allow"), "GET, HEAD");
    }
  }
  answer h = fetch(s.port(), get("/pic.gif", s.port(), "", "HEAD"), true);
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.field("Content-Length"), "73");
  EXPECT_EQ(h.body, "");
}

// A request with a body is answered without reading it; the connection
// then ends, so the body is never taken for a next request.
TEST(Server, ABodyEndsTheConnection) {
  served_collection s;
  client cl(s.port());
  const std::string p = std::to_string(s.port());
  ASSERT_TRUE(cl.send("GET /pic.gif HTTP/1.1\r\nHost: 127.0.0.1:" + p +
                      "\r\nContent-Length: 44\r\n\r\nGET /page.htm HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string all = cl.read_all(2000ms);
  answer a = parse_answer(all);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.field("Connection"), "close");
  EXPECT_EQ(all.find("HTTP/1.1", 1), std::string::npos) << all;
}

// The answer to a refused request comes while its body is still being
// sent, and the client can read it.
TEST(Server, RefusedWhileTheBodyIsStillSent) {
  served_collection s;
  for (std::size_t body : {std::size_t{64 * 1024}, std::size_t{8 * 1024 * 1024}}) {
    SCOPED_TRACE(body);
    client cl(s.port());
    std::thread sender([&] {
      (void)cl.send(get("/", s.port(), "Content-Length: " + std::to_string(body) + "\r\n", "POST") +
                    std::string(body, 'x'));
    });
    std::this_thread::sleep_for(200ms);  // the answer came while the body was going
    answer a = parse_answer(cl.read_all(3000ms));
    sender.join();
    EXPECT_EQ(a.status, 405);
  }
}

struct head_case {
  const char* what;
  std::string fields;
  int status;
};

TEST(Server, RequestHeadIsCapped) {
  served_collection s;
  auto many = [](std::size_t n) {
    std::string f;
    for (std::size_t i = 0; i < n; ++i) f += "X-F" + std::to_string(i) + ": v\r\n";
    return f;
  };
  // Host and Connection are two of the fields.
  const head_case cases[] = {
      {"few fields", many(3), 200},
      {"fields up to the limit", many(max_head_fields - 2), 200},
      {"one field more", many(max_head_fields - 1), 431},
      {"a million fields", many(1000000), 431},
      {"a field of 30 KiB", "X-Big: " + std::string(30 * 1024, 'a') + "\r\n", 200},
      {"a field past the size", "X-Big: " + std::string(max_head_bytes, 'a') + "\r\n", 431},
  };
  for (const head_case& c : cases) {
    SCOPED_TRACE(c.what);
    client cl(s.port());
    (void)cl.send(get("/pic.gif", s.port(), c.fields));
    answer a = parse_answer(cl.read_all(3000ms));
    EXPECT_EQ(a.status, c.status);
  }
  answer a = fetch(s.port(), get("/" + std::string(max_head_bytes, 'a'), s.port()));
  EXPECT_EQ(a.status, 431);
}

TEST(Server, CollectedFilesAreSandboxed) {
  for (bool scripts : {false, true}) {
    SCOPED_TRACE(scripts ? "scripts allowed" : "default");
    serve_options o;
    o.allow_scripts = scripts;
    served_collection s(o);
    const std::string policy = scripts ? "sandbox allow-scripts" : "sandbox";
    for (const char* target : {"/page.htm", "/pic.gif", "/PIC.GIF", "/none.htm", "/a/b"}) {
      SCOPED_TRACE(target);
      answer a = fetch(s.port(), get(target, s.port()));
      EXPECT_EQ(a.field("Content-Security-Policy"), policy);
      EXPECT_EQ(a.field("X-Content-Type-Options"), "nosniff");
    }
    // Never an origin of the viewer's own.
    EXPECT_EQ(std::string(collected_file_policy(scripts)).find("same-origin"), std::string::npos);
  }
}

TEST(Server, AnswersAsBefore) {
  served_collection s;
  answer page = fetch(s.port(), get("/page.htm", s.port()));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, page_served);
  answer start = fetch(s.port(), get("/?q=pic&p=2", s.port()));
  EXPECT_EQ(start.status, 200);
  EXPECT_NE(start.body.find("<html"), std::string::npos);
  EXPECT_EQ(fetch(s.port(), get("/%2e%2e/x", s.port())).status, 404);
  answer other =
      fetch(s.port(), "GET /pic.gif HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(other.status, 421);
  answer two_hosts =
      fetch(s.port(), "GET /pic.gif HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) +
                          "\r\nHost: evil.example\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(two_hosts.status, 421);
  answer empty_then_own = fetch(
      s.port(), "GET /pic.gif HTTP/1.1\r\nHost:\r\nHost: 127.0.0.1:" + std::to_string(s.port()) +
                    "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(empty_then_own.status, 421);
  EXPECT_EQ(fetch(s.port(), "NOT HTTP AT ALL\r\n\r\n").status, 400);
  // HTTP/1.0 knows no chunks: the page ends with the connection.
  answer old =
      fetch(s.port(),
            "GET /page.htm HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(s.port()) + "\r\n\r\n");
  EXPECT_EQ(old.status, 200);
  EXPECT_FALSE(old.has("Transfer-Encoding"));
  EXPECT_EQ(old.body, page_served);
  // Its page has no length: even a HEAD that asks to keep the connection
  // is told it ends, and it does.
  client head_old(s.port());
  ASSERT_TRUE(head_old.send("HEAD /page.htm HTTP/1.0\r\nHost: 127.0.0.1:" +
                            std::to_string(s.port()) + "\r\nConnection: keep-alive\r\n\r\n"));
  std::string got;
  EXPECT_TRUE(head_old.read_some(got, 2000ms));
  EXPECT_EQ(parse_answer(got, true).field("Connection"), "close");
  EXPECT_TRUE(head_old.closed_within(1000ms));
  // Keep-alive: two requests on one connection, each answered.
  client cl(s.port());
  const std::string p = std::to_string(s.port());
  ASSERT_TRUE(cl.send("GET /pic.gif HTTP/1.1\r\nHost: 127.0.0.1:" + p +
                      "\r\n\r\nGET /page.htm HTTP/1.1\r\nHost: 127.0.0.1:" + p +
                      "\r\nConnection: close\r\n\r\n"));
  std::string both = cl.read_all();
  EXPECT_NE(both.find(image_bytes()), std::string::npos);
  EXPECT_NE(both.find(page_served), std::string::npos);
}

// The start page and its two files carry the start page's own policy,
// not the collected files' sandbox, and come whole, HEAD too.
TEST(Server, StartPageAndItsFilesCarryTheirPolicy) {
  struct start_case {
    std::string target;
    const char* type;
    std::string body;  // empty: not compared
  };
  served_collection s;
  const start_case cases[] = {
      {"/", "text/html; charset=utf-8", ""},
      {"/?q=pic", "text/html; charset=utf-8", ""},
      {std::string(style_sheet_path), "text/css; charset=utf-8", std::string(start_page_style())},
      {std::string(script_path), "text/javascript; charset=utf-8", start_page_script()},
  };
  for (const start_case& c : cases) {
    SCOPED_TRACE(c.target);
    answer a = fetch(s.port(), get(c.target, s.port()));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.field("Content-Type"), c.type);
    EXPECT_EQ(a.field("Content-Security-Policy"), start_page_policy);
    if (!c.body.empty()) {
      EXPECT_EQ(a.body, c.body);
    }
    answer h = fetch(s.port(), get(c.target, s.port(), "", "HEAD"), true);
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.field("Content-Security-Policy"), start_page_policy);
    EXPECT_EQ(h.body, "");
  }
  // Only those exact paths: anything else under /-/ is no file of the start page.
  answer other = fetch(s.port(), get("/-/start.css.x", s.port()));
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(other.field("Content-Security-Policy"), "sandbox");
}

// The query a start page's target asks, as the server reads it.
struct kept_case {
  const char* target;
  start_query q;
};

start_query with_filter(std::string filter, std::size_t pages_at = 1) {
  start_query q;
  q.filter = std::move(filter);
  q.pages_at = pages_at;
  return q;
}

// The start page served again, from memory, is the very page a render of
// the state gives, with the same fields, whether the connection stays
// open or ends; a HEAD tells its length.
TEST(Server, AKeptStartPageIsWhatARenderGives) {
  served_collection s;
  // The pages' facts are read behind the first requests: a filtered page
  // is the same every time only once they are all read.
  std::shared_ptr<snapshot> read = s.live->latest();
  for (int i = 0; i < 500 && known_rows(read->facts) < read->c->pages.size(); ++i)
    std::this_thread::sleep_for(10ms);
  const kept_case cases[] = {
      {"/", start_query{}},
      {"/?q=pic&p=2", with_filter("pic", 2)},
      {"/?p=abc", start_query{}},
      {"/?q=%3Cb%3E+x", with_filter("<b> x")},
  };
  for (const kept_case& c : cases) {
    SCOPED_TRACE(c.target);
    answer first = fetch(s.port(), get(c.target, s.port()));
    std::shared_ptr<snapshot> state = s.live->latest();
    const std::string fresh = render_start_page(*state->c, state->facts, c.q, page_mode::served);
    EXPECT_EQ(first.body, fresh);
    for (int again = 0; again < 2; ++again) {
      answer a = fetch(s.port(), get(c.target, s.port()));
      EXPECT_EQ(a.status, 200);
      EXPECT_EQ(a.body, fresh);
      EXPECT_EQ(a.fields, first.fields);
      EXPECT_EQ(a.field("Connection"), "close");
      EXPECT_EQ(a.field("Cache-Control"), "no-store");
      EXPECT_EQ(a.field("Content-Length"), std::to_string(fresh.size()));
    }
    answer h = fetch(s.port(), get(c.target, s.port(), "", "HEAD"), true);
    EXPECT_EQ(h.field("Content-Length"), std::to_string(fresh.size()));
    EXPECT_EQ(h.body, "");
  }
  // On a connection kept open: the same page twice, no Connection field.
  client cl(s.port());
  const std::string p = std::to_string(s.port());
  const std::string keep = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n";
  ASSERT_TRUE(cl.send(keep + keep + get("/", s.port())));
  const std::string all = cl.read_all();
  std::shared_ptr<snapshot> state = s.live->latest();
  const std::string fresh =
      render_start_page(*state->c, state->facts, start_query{}, page_mode::served);
  std::size_t pages = 0, closes = 0;
  for (std::size_t at = all.find(fresh); at != std::string::npos; at = all.find(fresh, at + 1))
    ++pages;
  for (std::size_t at = all.find("Connection: close"); at != std::string::npos;
       at = all.find("Connection: close", at + 1))
    ++closes;
  EXPECT_EQ(pages, 3u);
  EXPECT_EQ(closes, 1u);
}

// A collection of many pages with long addresses, so that its start page
// is far more than the sockets hold.
struct long_rows_served {
  testing::scoped_temp_dir dir;
  std::optional<live_collection> live;
  std::optional<server> svr;
  std::thread runner;

  explicit long_rows_served(serve_options options = {}) {
    auto c = std::make_unique<collection>();
    c->files->fs = make_posix_fs(process_env, dir.path());
    for (int i = 0; i < 100; ++i) {
      const std::string name = "p" + std::to_string(i) + ".htm";
      define_page(c->store, name, "http://h", "/" + std::string(30000, 'a' + i % 26) + "/", "p",
                  ".htm", "");
    }
    index_collection(*c);
    live.emplace(std::move(c), [] { return status::failure("never read again"); });
    options.port = 0;
    svr.emplace(*live, options);
    if (status listening = svr->listen(); !listening) ADD_FAILURE() << listening.message();
    runner = std::thread([this] { svr->run(false); });
  }
  ~long_rows_served() {
    svr->stop();
    if (runner.joinable()) runner.join();
  }
  int port() const { return svr->port(); }
  std::string fresh_page() {
    std::shared_ptr<snapshot> state = live->latest();
    return render_start_page(*state->c, state->facts, start_query{}, page_mode::served);
  }
};

// A kept start page reaches a reader that takes it a little at a time
// whole; one that takes nothing is cut off at the write deadline.
TEST(Server, AKeptStartPageWaitsForItsReaderUpToTheDeadline) {
  serve_options o;
  o.write_deadline = 500ms;
  long_rows_served s(o);
  const std::string fresh = s.fresh_page();
  ASSERT_GT(fresh.size(), 5u * 1024 * 1024);
  EXPECT_EQ(fetch(s.port(), get("/", s.port())).body, fresh);  // made, and kept

  client slow(s.port(), 4096);
  ASSERT_TRUE(slow.send(get("/", s.port())));
  std::string got;
  while (slow.read_some(got, 2000ms)) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(parse_answer(got).body, fresh);

  client idle(s.port(), 4096);
  ASSERT_TRUE(idle.send(get("/", s.port())));
  std::this_thread::sleep_for(1500ms);  // past the deadline, reading nothing
  const auto start = clock_type::now();
  std::string part = idle.read_all(2000ms);
  EXPECT_LT(clock_type::now() - start, 1500ms);  // it ended; no wait for more
  EXPECT_LT(part.size(), fresh.size());
  EXPECT_EQ(fetch(s.port(), get("/", s.port())).body, fresh);
}

// A filtered page shows the titles read so far: it may be kept only once
// every page's are read. An unfiltered one shows what it reads itself.
TEST(Server, AFilteredStartPageLastsOnceEveryTitleIsRead) {
  testing::scoped_temp_dir dir;
  testing::write_host_file(dir.path() + "/a.htm", "<title>Zebra crossing</title>");
  testing::write_host_file(dir.path() + "/b.htm", "<title>Other</title>");
  collection c;
  c.files->fs = make_posix_fs(process_env, dir.path());
  define_page(c.store, "a.htm", "http://h", "/", "a", ".htm", "");
  define_page(c.store, "b.htm", "http://h", "/", "b", ".htm", "");
  index_collection(c);
  facts_cache facts;
  const start_query zebra = with_filter("zebra");
  EXPECT_TRUE(start_page_lasts(c, facts, start_query{}));
  EXPECT_FALSE(start_page_lasts(c, facts, zebra));
  const std::string early = render_start_page(c, facts, zebra, page_mode::served);
  EXPECT_NE(early.find("No page matches."), std::string::npos);
  (void)facts_of(c, facts, 0);
  EXPECT_FALSE(start_page_lasts(c, facts, zebra));
  (void)facts_of(c, facts, 1);
  EXPECT_TRUE(start_page_lasts(c, facts, zebra));
  const std::string later = render_start_page(c, facts, zebra, page_mode::served);
  EXPECT_NE(later.find("Zebra crossing"), std::string::npos);
  EXPECT_EQ(render_start_page(c, facts, zebra, page_mode::served), later);
}

// A collection read from its indexes, served while tarnwick changes them.
struct changing_served {
  testing::scoped_temp_dir dir;
  std::optional<live_collection> live;
  std::optional<server> svr;
  std::thread runner;
  std::string lines;

  changing_served() {
    add("index.htm", "<title>Home</title>");
    add("long.htm", std::string(big_size / 4, 'p') + "<a href=file:/index.htm>");
    std::string error;
    auto first = load_collection(dir.path());
    EXPECT_TRUE(first.ok()) << first.error().message();
    live.emplace(first ? std::move(*first) : nullptr,
                 [this] { return load_collection(dir.path()); });
    serve_options o;
    o.port = 0;
    svr.emplace(*live, o);
    if (status listening = svr->listen(); !listening) ADD_FAILURE() << listening.message();
    runner = std::thread([this] { svr->run(false); });
  }
  ~changing_served() {
    svr->stop();
    if (runner.joinable()) runner.join();
  }
  void add(const std::string& name, const std::string& text) {
    testing::write_host_file(dir.path() + "/" + name, text);
    lines += name + " http://h / " + name.substr(0, name.find('.')) + " .html \r\n";
    testing::write_host_file(dir.path() + "/page.idx", lines);
  }
  // The index with one page's line taken out; its file stays.
  void unlist(const std::string& name) {
    const std::size_t at = lines.find(name + " ");
    lines.erase(at, lines.find('\n', at) + 1 - at);
    testing::write_host_file(dir.path() + "/page.idx", lines);
  }
  int port() const { return svr->port(); }
};

// A page added and one taken out by a later run are seen within a second
// or two without a restart, while an answer begun before the change goes
// on to its end from the state it began with.
TEST(Server, ServesTheCollectionAsItIsNow) {
  changing_served s;
  EXPECT_EQ(fetch(s.port(), get("/new.htm", s.port())).status, 404);
  client in_flight(s.port());
  ASSERT_TRUE(in_flight.send(get("/long.htm", s.port())));
  std::string got;
  ASSERT_TRUE(in_flight.read_some(got, 5000ms));  // begun; the rest waits for its reader

  s.add("new.htm", "<title>Added later</title>");
  s.unlist("long.htm");
  int status = 0;
  for (int i = 0; i < 50 && status != 200; ++i) {
    std::this_thread::sleep_for(100ms);
    status = fetch(s.port(), get("/new.htm", s.port())).status;
  }
  EXPECT_EQ(status, 200);
  EXPECT_EQ(fetch(s.port(), get("/new.htm", s.port())).body, "<title>Added later</title>");
  EXPECT_EQ(fetch(s.port(), get("/long.htm", s.port())).status, 404);
  const std::string start = fetch(s.port(), get("/", s.port())).body;
  EXPECT_NE(start.find("Added later"), std::string::npos);
  EXPECT_EQ(start.find("long.htm"), std::string::npos);

  got += in_flight.read_all();
  answer a = parse_answer(got);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, std::string(big_size / 4, 'p') + "<a href=/index.htm>");
}

// A start page served from memory gives way to the new state's page once
// tarnwick changes the indexes, with only start pages asked for meanwhile.
TEST(Server, AChangedIndexGivesTheNewStartPage) {
  changing_served s;
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(fetch(s.port(), get("/", s.port())).body.find("Added later"), std::string::npos);
  }
  s.add("new.htm", "<title>Added later</title>");
  std::string start;
  for (int i = 0; i < 50 && start.find("Added later") == std::string::npos; ++i) {
    std::this_thread::sleep_for(100ms);
    start = fetch(s.port(), get("/", s.port())).body;
  }
  EXPECT_NE(start.find("Added later"), std::string::npos);
  std::shared_ptr<snapshot> state = s.live->latest();
  EXPECT_EQ(start, render_start_page(*state->c, state->facts, start_query{}, page_mode::served));
  EXPECT_EQ(fetch(s.port(), get("/", s.port())).body, start);
}

// A head that dribbles in is cut off at the deadline, however it goes on.
TEST(Server, HeadMustArriveWithinTheDeadline) {
  serve_options o;
  o.head_deadline = 600ms;
  served_collection s(o);
  client slow(s.port()), idle(s.port());
  const auto start = clock_type::now();
  std::string head = get("/pic.gif", s.port());
  bool closed = false;
  for (std::size_t i = 0; i < head.size() && !closed; ++i) {
    closed = !slow.send(head.substr(i, 1)) || slow.closed_within(100ms);
  }
  const auto took = clock_type::now() - start;
  EXPECT_TRUE(closed || slow.closed_within(1000ms));
  EXPECT_LT(took, 3s);
  EXPECT_TRUE(idle.closed_within(2000ms));
  // The server goes on answering.
  EXPECT_EQ(fetch(s.port(), get("/pic.gif", s.port())).status, 200);
}

// A reader that stops taking an answer is cut off at the deadline, and
// the server goes on.
TEST(Server, AReaderThatTakesNothingIsCutOff) {
  serve_options o;
  o.write_deadline = 500ms;
  served_collection s(o, false, true);
  for (const char* target : {"/big.gif", "/bigpage.htm"}) {
    SCOPED_TRACE(target);
    client cl(s.port());
    ASSERT_TRUE(cl.send(get(target, s.port())));
    std::this_thread::sleep_for(1500ms);  // past the deadline, reading nothing
    const auto start = clock_type::now();
    std::string got = cl.read_all(2000ms);
    EXPECT_LT(clock_type::now() - start, 1500ms);  // it ended; no wait for more
    EXPECT_LT(got.size(), big_size / 2);
    EXPECT_EQ(parse_answer(got).status, 200);
  }
  EXPECT_EQ(fetch(s.port(), get("/pic.gif", s.port())).status, 200);
}

// Past the most connections, a new one is closed as it comes; once one
// ends, there is room again.
TEST(Server, ConnectionsPastTheMostAreClosed) {
  serve_options o;
  o.max_connections = 4;
  served_collection s(o);
  const std::string p = std::to_string(s.port());
  const std::string keep = "GET /pic.gif HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n";
  std::vector<client> held;
  for (int i = 0; i < 4; ++i) {
    held.emplace_back(s.port());
    ASSERT_TRUE(held.back().send(keep));
    std::string got;
    ASSERT_TRUE(held.back().read_some(got, 2000ms));  // answered, and kept open
  }
  client extra(s.port());
  EXPECT_TRUE(extra.closed_within(1000ms));
  for (client& c : held) EXPECT_FALSE(c.closed_within(10ms));
  held.pop_back();
  std::this_thread::sleep_for(100ms);  // the server sees it end
  EXPECT_EQ(fetch(s.port(), get("/pic.gif", s.port())).status, 200);
}

// Raises the limit of open files as far as it goes; returns it.
rlim_t raise_open_files() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  lim.rlim_cur = lim.rlim_max;
  (void)setrlimit(RLIMIT_NOFILE, &lim);
  (void)getrlimit(RLIMIT_NOFILE, &lim);
  return lim.rlim_cur;
}

// Idle and slow connections hold no thread: with thousands of them open,
// normal requests are answered at once. Bounded: 2,200 connections, a few
// seconds; fewer where the host allows fewer open files (both ends are
// here), but always many more than the server has threads.
TEST(Server, IdleAndSlowConnectionsDoNotHoldItUp) {
  std::size_t idle_count = 2000, slow_count = 200;
  const rlim_t files = raise_open_files();
  const std::size_t room = files > 400 ? static_cast<std::size_t>(files - 200) / 2 : 0;
  if (room < idle_count + slow_count) {
    if (room < 100 + 4 * std::thread::hardware_concurrency())
      GTEST_SKIP() << "only " << files << " open files";
    slow_count = room / 11;
    idle_count = room - slow_count;
  }
  served_collection s;
  std::vector<client> held;
  held.reserve(idle_count + slow_count);
  for (std::size_t i = 0; i < idle_count; ++i) {
    held.emplace_back(s.port());
    ASSERT_GE(held.back().fd, 0) << "connection " << i;
  }
  for (std::size_t i = 0; i < slow_count; ++i) {
    held.emplace_back(s.port());
    ASSERT_TRUE(held.back().send("GET /pic.gif HTTP/1.1\r\nHost: 127.0.0.1:"));
  }
  for (int round = 0; round < 3; ++round) {
    // The slow ones send one more line; the normal requests meanwhile must
    // not wait for them.
    for (std::size_t i = idle_count; i < held.size(); ++i) (void)held[i].send("X-Slow: 1\r\n");
    for (int k = 0; k < 10; ++k) {
      const auto start = clock_type::now();
      answer a = fetch(s.port(), get("/pic.gif", s.port()));
      EXPECT_EQ(a.status, 200);
      EXPECT_LT(clock_type::now() - start, 2s) << "round " << round;
    }
  }
  // Every held connection is still open: none was dropped to make room.
  std::size_t open = 0;
  for (client& c : held) {
    std::string none;
    bool timed_out = false;
    if (!c.read_some(none, 0ms, &timed_out) && timed_out) ++open;
  }
  EXPECT_EQ(open, held.size());
}

// At a stop, a reader that takes nothing does not hold the server: its
// connection is closed, its answer cut short.
TEST(Server, StopClosesSlowDownloads) {
  for (bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "stop()");
    auto s = std::make_unique<served_collection>(serve_options{}, by_signal, true);
    client image(s->port()), page(s->port());
    ASSERT_TRUE(image.send(get("/big.gif", s->port())));
    ASSERT_TRUE(page.send(get("/bigpage.htm", s->port())));
    std::string got_image, got_page;
    // Both answers have begun, and wait for their readers.
    ASSERT_TRUE(image.read_some(got_image, 5000ms));
    ASSERT_TRUE(page.read_some(got_page, 5000ms));
    std::this_thread::sleep_for(200ms);
    const auto start = clock_type::now();
    if (by_signal) {
      ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    } else {
      s->svr->stop();
    }
    s->runner.join();
    EXPECT_LT(clock_type::now() - start, 2s);
    got_image += image.read_all(2000ms);
    got_page += page.read_all(2000ms);
    EXPECT_LT(got_image.size(), big_size);
    EXPECT_LT(got_page.size(), big_size / 2);
    EXPECT_EQ(got_page.find("0\r\n\r\n"), std::string::npos);
    const auto closed = clock_type::now() - start;
    EXPECT_LT(closed, 3s);
  }
}

}  // namespace
}  // namespace tarnwick::view

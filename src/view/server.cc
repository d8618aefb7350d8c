#include "view/server.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

// Boost 1.74's awaitable uses std::exchange without including <utility>,
// so Boost comes after the standard headers. Optimised with the
// sanitizers, GCC 12 takes an optional in Beast's parser for unset.
// clang-format off
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/asio.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#pragma GCC diagnostic pop
// clang-format on

#include "platform/dos_path.h"
#include "platform/kernel_send.h"
#include "view/content_types.h"
#include "view/link_map.h"
#include "view/page_facts.h"
#include "view/start_page.h"
#include "view/start_page_cache.h"

namespace tarnwick::view {

namespace {

// How long the accepting waits when it cannot take a connection (out of
// descriptors, most likely) before it tries again.
constexpr std::chrono::milliseconds accept_retry_pause{50};

// The room a connection's read buffer has beyond the longest head: one
// read may bring that much of what follows it.
constexpr std::size_t read_slack = 4096;

// How often the collection is looked at for a new state between requests
// for the start page; the state itself is read at most once a
// reload_interval.
constexpr std::chrono::milliseconds watch_pause{200};

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

// The request head as far as the viewer uses it. Beast reads the syntax;
// the fields are counted as they come and only the few the viewer needs
// are kept, so a head full of fields costs no more than its bytes.
class head_parser final : public http::basic_parser<true> {
 public:
  http::verb method = http::verb::unknown;
  std::string target, host, range;
  bool hosts_repeated = false, if_range = false;
  std::size_t hosts = 0;
  int version = 11;  // 10 for HTTP/1.0
  std::size_t fields = 0;

 private:
  void on_request_impl(http::verb m, beast::string_view, beast::string_view t, int v,
                       beast::error_code&) override {
    method = m;
    version = v;
    target.assign(t.data(), t.size());
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override {
    ec = http::error::bad_line_ending;  // a request parser is never given a status line
  }
  void on_field_impl(http::field f, beast::string_view, beast::string_view value,
                     beast::error_code& ec) override {
    if (++fields > max_head_fields) {
      ec = http::error::header_limit;
      return;
    }
    if (f == http::field::host) {
      hosts_repeated = ++hosts > 1;
      host.assign(value.data(), value.size());
    } else if (f == http::field::range) {
      // Two Range fields read as two ranges: the whole file.
      if (!range.empty()) range += ',';
      range.append(value.data(), value.size());
    } else if (f == http::field::if_range) {
      if_range = true;
    }
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
  std::size_t on_body_impl(beast::string_view body, beast::error_code&) override {
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body,
                                 beast::error_code&) override {
    return body.size();
  }
  void on_finish_impl(beast::error_code&) override {}
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes decoded (a '%' without two hex digits stays), and in a
// query's values '+' as a blank.
std::string percent_decoded(std::string_view s, bool plus_is_blank) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else if (plus_is_blank && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// One request as the routes see it.
struct request {
  std::string path;    // percent-decoded, without the query
  std::string target;  // as sent
  std::vector<std::pair<std::string, std::string>> params;
  std::string range;
  bool if_range = false;

  explicit request(const head_parser& head)
      : target(head.target), range(head.range), if_range(head.if_range) {
    const std::size_t q = target.find('?');
    path = percent_decoded(std::string_view(target).substr(0, q), false);
    if (q == std::string::npos) return;
    std::string_view query = std::string_view(target).substr(q + 1);
    while (!query.empty()) {
      const std::size_t amp = std::min(query.find('&'), query.size());
      std::string_view pair = query.substr(0, amp);
      const std::size_t eq = std::min(pair.find('='), pair.size());
      if (eq > 0)
        params.emplace_back(percent_decoded(pair.substr(0, eq), true),
                            percent_decoded(pair.substr(std::min(eq + 1, pair.size())), true));
      query.remove_prefix(std::min(amp + 1, query.size()));
    }
  }

  // The first value given for `key`, or empty.
  std::string get_param_value(std::string_view key) const {
    for (const auto& [k, v] : params)
      if (k == key) return v;
    return {};
  }
};

// What goes out: a status, fields, and a body that is text at hand, a
// start page kept whole with its heads, a file's bytes, or a page mapped
// on the way.
struct response {
  enum class body_kind { text, kept, file, page };
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type = "text/plain; charset=utf-8";
  body_kind kind = body_kind::text;
  std::string body;
  opened_file file;
  std::shared_ptr<snapshot> state;  // the collection's state the answer is made from
  byte_range part;                  // of `file`; the whole file unless the status is 206
  // A start page with its heads, made once and shared by its answers.
  std::shared_ptr<const served_start_page> kept;

  void set_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
  }
  void set_content(std::string text, std::string type) {
    kind = body_kind::text;
    body = std::move(text);
    content_type = std::move(type);
  }
};

std::string_view reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 416:
      return "Range Not Satisfiable";
    case 421:
      return "Misdirected Request";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Error";
  }
}

std::size_t number_param(const request& req, const char* key) {
  std::string v = req.get_param_value(key);
  std::size_t n = 1;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  return ec == std::errc() && end == v.data() + v.size() ? n : 1;
}

void not_found(response& res) {
  res.status = 404;
  res.set_content("Not found: only the files the collection's indexes list are served.\n",
                  "text/plain; charset=utf-8");
}

void plain_answer(response& res, int status, std::string text) {
  res.status = status;
  res.set_content(std::move(text), "text/plain; charset=utf-8");
}

// The status line and fields of an answer.
std::string head_of(const response& res, bool keep_alive, bool chunked,
                    std::optional<std::uint64_t> length) {
  std::string h =
      "HTTP/1.1 " + std::to_string(res.status) + " " + std::string(reason_of(res.status)) + "\r\n";
  h += "Content-Type: " + res.content_type + "\r\n";
  h += "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n";
  for (const auto& [name, value] : res.headers) h += name + ": " + value + "\r\n";
  if (chunked) h += "Transfer-Encoding: chunked\r\n";
  if (length) h += "Content-Length: " + std::to_string(*length) + "\r\n";
  if (!keep_alive) h += "Connection: close\r\n";
  h += "\r\n";
  return h;
}

start_query query_of(const request& req) {
  start_query q;
  q.filter = req.get_param_value("q");
  q.pages_at = number_param(req, "p");
  q.images_at = number_param(req, "i");
  q.missing_at = number_param(req, "m");
  q.orphans_at = number_param(req, "o");
  return q;
}

struct viewer {
  viewer(live_collection& col, const serve_options& o) : live(col), options(o) {}
  live_collection& live;
  serve_options options;
  int port = 0;
  start_page_cache kept_pages;

  // Made on the render pool, off the event loops: the state is looked at
  // (and read again when it changed) here. Each page is made once per
  // state and query, and kept.
  void start_page(const request& req, response& res) {
    std::shared_ptr<snapshot> s = live.current();
    const start_query q = query_of(req);
    res.kind = response::body_kind::kept;
    res.kept = kept_pages.find(*s, q);
    if (res.kept) return;
    // Asked before the page is made: what it shows of the facts is what
    // was read by then.
    const bool lasts = start_page_lasts(*s->c, s->facts, q);
    response fields;
    fields.set_header("Cache-Control", "no-store");
    fields.set_header("Content-Security-Policy", std::string(start_page_policy));
    fields.content_type = "text/html; charset=utf-8";
    auto page = std::make_shared<served_start_page>();
    page->body = render_start_page(*s->c, s->facts, q, page_mode::served);
    page->keep_head = head_of(fields, true, false, page->body.size());
    page->close_head = head_of(fields, false, false, page->body.size());
    // A page made from a state already replaced is sent, not kept: it
    // would drop the pages of the newer one.
    if (lasts && s == live.latest()) {
      page->kernel = std::make_unique<const kernel_bytes>(page->body);
      kept_pages.keep(s, q, page);
    }
    res.kept = std::move(page);
  }

  // The start page as kept for the state last read, answered on the event
  // loop; false when it must be made (or the request is refused) first.
  bool kept_start_page(const head_parser& head, const request& req, response& res) {
    if (head.hosts_repeated || !is_own_host(head.host, port)) return false;
    std::shared_ptr<snapshot> s = live.latest();
    res.kept = kept_pages.find(*s, query_of(req));
    if (!res.kept) return false;
    res.kind = response::body_kind::kept;
    return true;
  }

  // The start page's own style sheet and script.
  static void asset(response& res, std::string_view text, const char* type) {
    res.set_header("Cache-Control", "no-cache");
    res.set_header("Content-Security-Policy", std::string(start_page_policy));
    res.set_content(std::string(text), type);
  }

  void collected_file(const request& req, response& res) {
    // Every answer under a collected name, a 404 too, is kept in a sandbox.
    res.set_header("Content-Security-Policy",
                   std::string(collected_file_policy(options.allow_scripts)));
    // Answered on an event loop, so from the state last read, never
    // reading one; the answer keeps that state until its last byte is out,
    // even when a newer one comes meanwhile.
    res.state = live.latest();
    const collection& c = *res.state->c;
    const entry* e = requested_file(c, req.path, req.target);
    if (e == nullptr) return not_found(res);
    opened_file file = open_listed(c, *e);
    if (!file.source) return not_found(res);
    std::string_view type = content_type_of(e->filename, is_page(c, *e));
    res.content_type = std::string(type);
    res.file = std::move(file);
    // A page is mapped on the way out: its bytes are not the file's, so no
    // part of them is offered.
    if (is_html(type)) {
      res.kind = response::body_kind::page;
      return;
    }
    res.kind = response::body_kind::file;
    res.set_header("Accept-Ranges", "bytes");
    const std::uint64_t size = res.file.size;
    res.part = {0, size == 0 ? 0 : size - 1};
    // Without a validator to compare, an If-Range never matches.
    if (req.if_range) return;
    switch (read_range(req.range, size, res.part)) {
      case range_answer::whole:
        res.part = {0, size == 0 ? 0 : size - 1};
        return;
      case range_answer::part:
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(res.part.first) + "-" +
                                            std::to_string(res.part.last) + "/" +
                                            std::to_string(size));
        return;
      case range_answer::unsatisfiable:
        res.file = {};
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        plain_answer(res, 416,
                     "Range not satisfiable: the file has " + std::to_string(size) + " bytes.\n");
        return;
    }
  }

  // The answer to a request whose head was read whole.
  void answer(const head_parser& head, response& res) {
    if (head.method != http::verb::get && head.method != http::verb::head) {
      res.set_header("Allow", "GET, HEAD");
      return plain_answer(res, 405, "Only GET and HEAD are answered here.\n");
    }
    if (head.hosts_repeated || !is_own_host(head.host, port)) {
      const std::string p = std::to_string(port);
      return plain_answer(res, 421,
                          "Misdirected request: this server answers only to 127.0.0.1:" + p +
                              " and localhost:" + p + ".\n");
    }
    request req(head);
    if (req.path == "/") return start_page(req, res);
    if (req.path == style_sheet_path)
      return asset(res, start_page_style(), "text/css; charset=utf-8");
    if (req.path == script_path)
      return asset(res, start_page_script(), "text/javascript; charset=utf-8");
    collected_file(req, res);
  }
};

// A source that reads no further than `left` bytes.
std::ptrdiff_t read_some(byte_source& source, std::string& block, std::uint64_t left) {
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), left));
  return n == 0 ? 0 : source.read(block.data(), n);
}

}  // namespace

std::string_view collected_file_policy(bool allow_scripts) {
  return allow_scripts ? "sandbox allow-scripts" : "sandbox";
}

bool is_own_host(std::string_view host, int port) {
  const std::string folded = fold_case(host);
  const std::string suffix = ":" + std::to_string(port);
  return folded == "127.0.0.1" + suffix || folded == "LOCALHOST" + suffix;
}

range_answer read_range(std::string_view header, std::uint64_t size, byte_range& range) {
  constexpr std::string_view unit = "bytes=";
  if (header.size() < unit.size() || fold_case(header.substr(0, unit.size())) != "BYTES=")
    return range_answer::whole;
  std::string_view spec = header.substr(unit.size());
  if (spec.find(',') != std::string_view::npos) return range_answer::whole;
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return range_answer::whole;
  // Digits only; a number too big for 64 bits counts as the biggest.
  auto number = [](std::string_view digits, std::uint64_t& n) {
    if (digits.empty()) return false;
    for (char ch : digits)
      if (ch < '0' || ch > '9') return false;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc::result_out_of_range) n = UINT64_MAX;
    return true;
  };
  std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
  std::uint64_t first = 0, last = 0;
  if (a.empty()) {  // the last COUNT bytes
    if (!number(b, last)) return range_answer::whole;
    if (last == 0 || size == 0) return range_answer::unsatisfiable;
    range = {size - std::min(last, size), size - 1};
    return range_answer::part;
  }
  if (!number(a, first)) return range_answer::whole;
  if (b.empty()) {
    last = UINT64_MAX;
  } else if (!number(b, last) || last < first) {
    return range_answer::whole;
  }
  if (first >= size) return range_answer::unsatisfiable;
  range = {first, std::min(last, size - 1)};
  return range_answer::part;
}

struct server::impl {
  impl(live_collection& c, serve_options o) : v(c, o), options(o) {}

  viewer v;
  serve_options options;
  // One event loop per thread, each with its share of the connections:
  // loops that share no queue keep the threads from waiting on each
  // other. Owned so that run() can end them: the connections' sockets and
  // their state go with their loop.
  std::vector<std::unique_ptr<asio::io_context>> loops = make_loops();
  asio::io_context& ioc = *loops.front();  // the one that accepts
  std::optional<tcp::acceptor> acceptor_holder{std::in_place, ioc};
  tcp::acceptor& acceptor = *acceptor_holder;
  // The start page is made here, off the loops: at hundreds of thousands
  // of pages a filtered one takes tens of milliseconds.
  std::unique_ptr<asio::thread_pool> render_pool =
      std::make_unique<asio::thread_pool>(std::max(2u, std::thread::hardware_concurrency()));
  std::atomic<std::size_t> connections{0};
  std::mutex lifetime;  // stop() against end()
  // When look_behind last handed the pool a look at the collection.
  std::atomic<std::chrono::steady_clock::rep> looked{0};

  static std::vector<std::unique_ptr<asio::io_context>> make_loops() {
    std::vector<std::unique_ptr<asio::io_context>> made;
    const unsigned n = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned k = 0; k < n; ++k) made.push_back(std::make_unique<asio::io_context>(1));
    return made;
  }

  void stop() {
    std::lock_guard lock(lifetime);
    for (auto& loop : loops) loop->stop();
  }

  // Ends the connections: the pool's work first (it answers into the
  // loops), then the loops with every connection's socket.
  void end() {
    std::lock_guard lock(lifetime);
    if (loops.empty()) return;
    render_pool->stop();
    render_pool->join();
    render_pool.reset();
    acceptor_holder.reset();
    loops.clear();
  }

  awaitable<void> accept_loop() {
    asio::steady_timer pause(ioc);
    for (std::size_t next = 0; acceptor.is_open(); ++next) {
      beast::error_code ec;
      auto& loop = *loops[next % loops.size()];
      tcp::socket socket =
          co_await acceptor.async_accept(loop, asio::redirect_error(use_awaitable, ec));
      if (ec == asio::error::operation_aborted) co_return;
      if (ec) {
        // Out of descriptors, most likely: let some connections end first.
        pause.expires_after(accept_retry_pause);
        co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
        continue;
      }
      if (connections.load() >= options.max_connections) continue;  // closed as it goes
      socket.set_option(tcp::no_delay(true), ec);
      ++connections;  // here, so that a burst of them is counted as it comes
      co_spawn(loop, session(beast::tcp_stream(std::move(socket))), asio::detached);
    }
  }

  // Asio's own condition hands the socket at most 64 KiB a call, so a
  // start page of 100 KiB took two sends and a wait between them; each
  // call here offers all that is left.
  static std::size_t whole_answer(const beast::error_code& ec, std::size_t) {
    return ec ? 0 : std::numeric_limits<std::size_t>::max();
  }

  // Writes the buffers whole within the write deadline.
  template <typename Buffers>
  awaitable<bool> send(beast::tcp_stream& s, const Buffers& buffers) {
    beast::error_code ec;
    s.expires_after(options.write_deadline);
    co_await asio::async_write(s, buffers, whole_answer, asio::redirect_error(use_awaitable, ec));
    co_return !ec;
  }

  // True once the socket can take more, false at the write deadline.
  awaitable<bool> writable(beast::tcp_stream& s) {
    tcp::socket& socket = s.socket();
    asio::steady_timer limit(socket.get_executor(), options.write_deadline);
    limit.async_wait([&socket](const beast::error_code& ec) {
      beast::error_code ignored;
      if (!ec) socket.cancel(ignored);
    });
    beast::error_code ec;
    co_await socket.async_wait(tcp::socket::wait_write, asio::redirect_error(use_awaitable, ec));
    limit.cancel();
    co_return !ec;
  }

#ifndef _WIN32
  // A kept start page: its head, then its body from the kernel's copy, as
  // a file server sends a file (sendfile), so no answer copies the page
  // through the program. Where the kernel refuses, the rest goes as usual.
  awaitable<bool> send_kept(beast::tcp_stream& s, const std::string& head,
                            const served_start_page& page) {
    if (!co_await send(s, asio::buffer(head))) co_return false;
    const std::uint64_t size = page.body.size();
    std::uint64_t at = 0;
    while (at < size) {
      const kernel_send_result r = page.kernel->send_to(s.socket().native_handle(), at, size - at);
      if (r.end == kernel_send_end::sent) {
        at += r.sent;
      } else if (r.end == kernel_send_end::would_block) {
        if (!co_await writable(s)) co_return false;
      } else if (r.end == kernel_send_end::refused) {
        break;
      } else {
        co_return false;
      }
    }
    if (at == size) co_return true;
    co_return co_await send(s, asio::buffer(page.body.data() + at, size - at));
  }
#endif

  // Sends one answer; false when the connection cannot go on.
  // An HTTP/1.0 client knows no chunks: its page ends with the connection.
  awaitable<bool> send_answer(beast::tcp_stream& s, response& res, bool head_only, bool keep,
                              bool chunks) {
    if (res.kind == response::body_kind::kept) {
      const served_start_page& page = *res.kept;
      const std::string& h = keep ? page.keep_head : page.close_head;
      if (head_only) co_return co_await send(s, asio::buffer(h));
#ifndef _WIN32
      if (page.kernel && page.kernel->held()) co_return co_await send_kept(s, h, page);
#endif
      co_return co_await send(
          s, std::array<asio::const_buffer, 2>{asio::buffer(h), asio::buffer(page.body)});
    }
    if (res.kind == response::body_kind::text) {
      std::string h = head_of(res, keep, false, res.body.size());
      if (head_only) co_return co_await send(s, asio::buffer(h));
      co_return co_await send(
          s, std::array<asio::const_buffer, 2>{asio::buffer(h), asio::buffer(res.body)});
    }
    // The head goes out with the first bytes of the body: a small answer
    // is one write.
    if (res.kind == response::body_kind::file) {
      const std::uint64_t length = res.file.size == 0 ? 0 : res.part.last - res.part.first + 1;
      std::string h = head_of(res, keep, false, length);
      if (head_only) co_return co_await send(s, asio::buffer(h));
      // No bigger than what is read: most images are a few KiB.
      std::string block(
          static_cast<std::size_t>(std::min<std::uint64_t>(send_block_size, res.part.last + 1)),
          '\0');
      // The file is read forward only: a part further on is read up to.
      for (std::uint64_t skip = res.part.first; skip > 0;) {
        std::ptrdiff_t got = read_some(*res.file.source, block, skip);
        if (got <= 0) co_return false;
        skip -= static_cast<std::uint64_t>(got);
      }
      if (length == 0) co_return co_await send(s, asio::buffer(h));
      for (std::uint64_t left = length; left > 0;) {
        std::ptrdiff_t got = read_some(*res.file.source, block, left);
        // The file shrank since it was opened: the answer cannot be whole.
        if (got <= 0) co_return false;
        left -= static_cast<std::uint64_t>(got);
        if (!co_await send(
                s, std::array<asio::const_buffer, 2>{
                       asio::buffer(h), asio::buffer(block.data(), static_cast<std::size_t>(got))}))
          co_return false;
        h.clear();
      }
      co_return true;
    }
    std::string out = head_of(res, keep && chunks, chunks, std::nullopt);
    if (head_only) {
      if (!co_await send(s, asio::buffer(out))) co_return false;
      co_return chunks;
    }
    page_link_stream page(in_file(std::move(res.file.source)), link_style{"/", {}});
    std::string piece;
    while (page.next(piece, send_block_size)) {
      if (chunks) {
        char size_line[20];
        auto [end, ec] = std::to_chars(size_line, size_line + sizeof size_line, piece.size(), 16);
        out.append(size_line, end);
        out += "\r\n";
        out += piece;
        out += "\r\n";
      } else {
        out += piece;
      }
      piece.clear();
      if (out.size() >= send_block_size) {
        if (!co_await send(s, asio::buffer(out))) co_return false;
        out.clear();
      }
    }
    if (chunks) out += "0\r\n\r\n";
    if (!co_await send(s, asio::buffer(out))) co_return false;
    co_return chunks;  // without chunks, the connection ends the page
  }

  // A start page served as kept still has the collection looked at, as
  // any start page asked for does, but on the pool and without waiting for
  // it; at most once a watch_pause, however many are asked for.
  void look_behind() {
    using clock = std::chrono::steady_clock;
    const clock::rep now = clock::now().time_since_epoch().count();
    clock::rep last = looked.load(std::memory_order_relaxed);
    if (now - last < std::chrono::duration_cast<clock::duration>(watch_pause).count()) return;
    if (!looked.compare_exchange_strong(last, now)) return;  // another loop does it
    asio::post(*render_pool, [this] { (void)v.live.current(); });
  }

  awaitable<response> answer_on_pool(const head_parser& head) {
    response res;
    v.answer(head, res);
    co_return res;
  }

  awaitable<void> session(beast::tcp_stream s) {
    struct counted {
      std::atomic<std::size_t>& n;
      ~counted() { --n; }
    } count{connections};
    // A head longer than the limit is refused by the parser; the buffer
    // only needs the room for it and for one read past it.
    beast::flat_buffer buffer(max_head_bytes + read_slack);
    for (;;) {
      head_parser head;
      head.header_limit(static_cast<std::uint32_t>(max_head_bytes));
      // The body is never read, so its length needs no limit to be refused.
      head.body_limit(UINT64_MAX);
      beast::error_code ec;
      s.expires_after(options.head_deadline);
      co_await http::async_read_header(s, buffer, head, asio::redirect_error(use_awaitable, ec));
      response res;
      bool keep = false;
      if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        plain_answer(res, 431,
                     "Request head too large: at most " + std::to_string(max_head_bytes / 1024) +
                         " KiB and " + std::to_string(max_head_fields) + " fields are read.\n");
      } else if (ec == beast::error::timeout || ec == http::error::end_of_stream ||
                 ec == asio::error::eof || ec == asio::error::connection_reset ||
                 ec == asio::error::operation_aborted) {
        break;  // gone, idle too long, or too slow with its head
      } else if (ec) {
        plain_answer(res, 400, "Bad request.\n");
      } else {
        // A request with a body is answered without reading it, and its
        // connection ends there.
        keep = head.keep_alive() && head.is_done();
        const bool is_get = head.method == http::verb::get || head.method == http::verb::head;
        std::optional<request> req;
        if (is_get) req.emplace(head);
        if (req && req->path == "/") {
          if (v.kept_start_page(head, *req, res))
            look_behind();
          else
            res = co_await co_spawn(*render_pool, answer_on_pool(head), use_awaitable);
        } else {
          v.answer(head, res);
        }
      }
      const bool head_only = !ec && head.method == http::verb::head;
      if (!co_await send_answer(s, res, head_only, keep, head.version >= 11)) break;
      if (!keep) break;
    }
    beast::error_code ignored;
    s.socket().shutdown(tcp::socket::shutdown_send, ignored);
    s.close();
  }
};

server::server(live_collection& c, serve_options options)
    : impl_(std::make_unique<impl>(c, options)) {}

server::~server() { impl_->end(); }

status server::listen() {
  impl& m = *impl_;
  beast::error_code ec;
  const int wanted = m.options.port;
  tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(wanted));
  m.acceptor.open(at.protocol(), ec);
  // Not SO_REUSEPORT: that would let another program of this user bind
  // the same port and take half the requests.
  if (!ec) m.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) m.acceptor.bind(at, ec);
  // A browser opens six connections at once; a short queue drops some.
  if (!ec) m.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    m.acceptor.close(ignored);
    return status::failure("cannot listen on 127.0.0.1" +
                               (wanted == 0 ? std::string() : ":" + std::to_string(wanted)) +
                               " (in use? --port 0 takes a free one)",
                           ec.message());
  }
  m.v.port = m.acceptor.local_endpoint().port();
  return {};
}

int server::port() const { return impl_->v.port; }

#ifdef _WIN32
namespace {

// The server a console's Ctrl-C, Ctrl-Break or closing stops. The handler
// runs on a thread of the system's, so the server is taken and let go
// under a lock.
std::mutex console_stop_lock;
server* console_stop_target = nullptr;

BOOL WINAPI stop_on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      std::lock_guard hold(console_stop_lock);
      if (console_stop_target == nullptr) return FALSE;
      console_stop_target->stop();
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Windows has no SIGTERM, and its SIGINT comes only from Ctrl-C: the
// console's own events say when to stop.
struct console_stop {
  explicit console_stop(server& s) {
    std::lock_guard hold(console_stop_lock);
    console_stop_target = &s;
    ::SetConsoleCtrlHandler(stop_on_console_event, TRUE);
  }
  ~console_stop() {
    ::SetConsoleCtrlHandler(stop_on_console_event, FALSE);
    std::lock_guard hold(console_stop_lock);
    console_stop_target = nullptr;
  }
  console_stop(const console_stop&) = delete;
  console_stop& operator=(const console_stop&) = delete;
};

}  // namespace
#endif

void server::run(bool stop_on_signals) {
  impl& m = *impl_;
#ifndef _WIN32
  // A kept start page goes out through sendfile, which has no flag to
  // keep a reader that went away from raising SIGPIPE: it is an error of
  // that send, as on every other send here.
  ::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef _WIN32
  std::optional<console_stop> signals;
  if (stop_on_signals) signals.emplace(*this);
#else
  std::optional<asio::signal_set> signals;
  if (stop_on_signals) {
    signals.emplace(m.ioc, SIGINT, SIGTERM);
    signals->async_wait([this](const beast::error_code& ec, int) {
      if (!ec) stop();
    });
  }
#endif
  // The titles and sizes of every page, found while the first requests
  // are served, so the filter soon has them all at hand, and again for
  // each new state. This thread is also what looks for a new state, so
  // the event loops, which take the last one read, never wait for a read.
  std::jthread preload([&m](std::stop_token stop) {
    std::mutex idle;
    std::condition_variable_any wake;
    std::weak_ptr<snapshot> done;  // the state whose pages are all at hand
    while (!stop.stop_requested()) {
      std::shared_ptr<snapshot> s = m.v.live.current();
      const bool seen = done.lock() == s;
      for (std::size_t i = 0; !seen && i < s->c->pages.size() && !stop.stop_requested(); ++i)
        (void)facts_of(*s->c, s->facts, i);
      if (!stop.stop_requested()) done = s;
      std::unique_lock hold(idle);
      wake.wait_for(hold, stop, watch_pause, [] { return false; });
    }
  });
  co_spawn(m.ioc, m.accept_loop(), asio::detached);
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> busy;
  for (auto& loop : m.loops) busy.push_back(asio::make_work_guard(*loop));
  std::vector<std::thread> threads;
  for (std::size_t k = 1; k < m.loops.size(); ++k)
    threads.emplace_back([loop = m.loops[k].get()] { loop->run(); });
  m.ioc.run();
  for (std::thread& t : threads) t.join();
  busy.clear();
  preload.request_stop();
  signals.reset();
  // Every connection still open is closed here, mid-answer or not: its
  // reader sees the answer end short.
  m.end();
}

void server::stop() { impl_->stop(); }

namespace {

// Every connection takes a descriptor: the soft limit (often 1,024) is
// raised to what the system allows. Windows needs nothing: a socket is a
// handle, which no per-process limit of that kind counts, and the C
// runtime's own limit (_setmaxstdio) is on stdio streams, which the
// viewer does not open per connection.
void raise_open_files_limit() {
#ifndef _WIN32
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  (void)setrlimit(RLIMIT_NOFILE, &lim);
#endif
}

}  // namespace

status serve(live_collection& c, const serve_options& options,
             const std::function<void(const std::string&)>& announce) {
  raise_open_files_limit();
  server svr(c, options);
  if (status listening = svr.listen(); !listening) return listening;
  announce("http://127.0.0.1:" + std::to_string(svr.port()) + "/");
  svr.run(true);
  return {};
}

}  // namespace tarnwick::view

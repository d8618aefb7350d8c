// The viewer's HTTP side: the collection served on the loopback interface.
// Event loops, one per thread, answer the connections: a connection waiting
// for its request, or for its reader to take the next piece of an answer,
// holds no thread, only its socket and a small buffer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "view/live_collection.h"

namespace tarnwick::view {

/// The port served on when none is given.
constexpr int default_port = 8095;

/// The longest request head read (request line and header fields, with
/// their line ends); a longer one is answered 431.
constexpr std::size_t max_head_bytes = 32 * 1024;

/// The most header fields a request may carry; more are answered 431.
constexpr std::size_t max_head_fields = 100;

/// How long a request head may take to arrive whole, counted from the
/// connection's start or from the end of its previous answer. A connection
/// past it is closed.
constexpr std::chrono::seconds request_head_deadline{10};

/// How long a reader may leave one piece of an answer untaken before its
/// connection is closed.
constexpr std::chrono::seconds answer_write_deadline{30};

/// The most connections held at once; one more is closed as it comes.
constexpr std::size_t most_connections = 8192;

/// The bytes of a file read and sent at a time.
constexpr std::size_t send_block_size = 64 * 1024;

/// What the server does beyond the defaults.
struct serve_options {
  int port = default_port;  // 0: a free one
  /// Lets the scripts of collected pages run (in an origin of their own).
  bool allow_scripts = false;
  /// How long a request head may take to arrive whole.
  std::chrono::milliseconds head_deadline = request_head_deadline;
  /// How long a reader may leave one piece of an answer untaken.
  std::chrono::milliseconds write_deadline = answer_write_deadline;
  /// The most connections held at once.
  std::size_t max_connections = most_connections;
};

/// The Content-Security-Policy every collected file is served with: a
/// sandbox, so a page gets an origin of its own and no script, or with
/// `allow_scripts` scripts but still no origin of the viewer's.
std::string_view collected_file_policy(bool allow_scripts);

/// Whether a request's Host header names this server: "127.0.0.1:PORT" or
/// "localhost:PORT" (letter case aside). Anything else is a page on some
/// other site reaching in through a name that resolves to this machine.
bool is_own_host(std::string_view host, int port);

/// How a Range header is answered for a file of `size` bytes.
enum class range_answer {
  whole,          // 200 with the whole file: no range, one not understood, or several
  part,           // 206 with bytes first..last
  unsatisfiable,  // 416
};

/// The bytes first..last (both included) of a file.
struct byte_range {
  std::uint64_t first = 0, last = 0;
};

/// Reads a Range header ("bytes=FIRST-LAST", "bytes=FIRST-", "bytes=-COUNT";
/// empty when the request has none) for a file of `size` bytes; sets
/// `range` for a part. Several ranges are answered with the whole file.
range_answer read_range(std::string_view header, std::uint64_t size, byte_range& range);

/// The collection served on 127.0.0.1 by one event loop per thread.
class server {
 public:
  /// Each request is answered from the state of `c` current when it
  /// came, to its last byte.
  server(live_collection& c, serve_options options);
  ~server();
  server(const server&) = delete;
  server& operator=(const server&) = delete;

  /// Binds 127.0.0.1 at the options' port. A failure of one line when it
  /// cannot, with the host's reason.
  status listen();
  /// The port bound (0 before listen).
  int port() const;
  /// Serves until stop(), or, with `stop_on_signals`, the first SIGINT or
  /// SIGTERM; then closes every connection and returns. Once only.
  void run(bool stop_on_signals);
  /// Ends run() from any thread.
  void stop();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

/// Serves `c`, as it is now, until SIGINT or SIGTERM. Once listening, hands the address
/// to open ("http://...:PORT/") to `announce`. A failure of one line when
/// it cannot listen.
status serve(live_collection& c, const serve_options& options,
             const std::function<void(const std::string&)>& announce);

}  // namespace tarnwick::view

// tarnwick_viewload: a bounded loopback load loop against tarnwick-view.
//
//   tarnwick_viewload --port P --paths FILE [--requests N] [--clients C]
//
// C client threads, each on its own keep-alive connection, send N GET
// requests in all, for the paths of FILE (one per line) in turn. Prints one
// line: requests, clients, requests per second, median and 99th-percentile
// latency, bytes received. Any answer other than 200 fails the run.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  int port = 0;
  std::string path_file;
  std::size_t requests = 2000, clients = 8;
  for (int k = 1; k + 1 < argc; k += 2) {
    std::string a = argv[k];
    if (a == "--port")
      port = std::atoi(argv[k + 1]);
    else if (a == "--paths")
      path_file = argv[k + 1];
    else if (a == "--requests")
      requests = std::strtoul(argv[k + 1], nullptr, 10);
    else if (a == "--clients")
      clients = std::strtoul(argv[k + 1], nullptr, 10);
  }
  std::vector<std::string> paths;
  std::ifstream in(path_file);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) paths.push_back(line);
  if (port <= 0 || paths.empty() || clients == 0 || requests == 0) {
    std::fprintf(stderr,
                 "usage: tarnwick_viewload --port P --paths FILE [--requests N] [--clients C]\n");
    return 2;
  }

  std::vector<std::vector<double>> latencies(clients);
  std::atomic<std::size_t> failed{0}, bytes{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (std::size_t c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_keep_alive(true);
      cli.set_read_timeout(30, 0);
      for (std::size_t k = c; k < requests; k += clients) {
        const auto t0 = std::chrono::steady_clock::now();
        auto res = cli.Get(paths[k % paths.size()].c_str());
        const auto t1 = std::chrono::steady_clock::now();
        if (!res || res->status != 200) {
          ++failed;
          continue;
        }
        bytes += res->body.size();
        latencies[c].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  auto at = [&](double q) {
    return all.empty() ? 0.0
                       : all[std::min(all.size() - 1, static_cast<std::size_t>(q * all.size()))];
  };
  std::printf(
      "%zu requests, %zu clients: %.0f requests/s, median %.2f ms, p99 %.2f ms, max %.1f ms, %.1f "
      "MB\n",
      requests, clients, static_cast<double>(all.size()) / seconds, at(0.5), at(0.99),
      all.empty() ? 0.0 : all.back(), static_cast<double>(bytes.load()) / 1e6);
  if (failed > 0) {
    std::fprintf(stderr, "tarnwick_viewload: %zu requests failed\n", failed.load());
    return 1;
  }
  return 0;
}

#include "e2e/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace e2e {

namespace {

// Our environment without the dropped and the replaced variables, then the
// ones the child is given.
std::vector<std::string> child_environment(const child_options& opt) {
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v(*e);
    bool keep = true;
    for (const std::string& p : opt.drop_env_prefixes)
      if (v.starts_with(p)) keep = false;
    for (const auto& [k, val] : opt.env)
      if (v.starts_with(k + "=")) keep = false;
    if (keep) envs.emplace_back(v);
  }
  for (const auto& [k, v] : opt.env) envs.push_back(k + "=" + v);
  return envs;
}

// Reads what the pipe `fd` holds now into `into`; `open` goes false at its
// end (every writer closed it).
void drain(int fd, std::string& into, bool& open) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) open = false;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

}  // namespace

std::vector<std::string> wrapper_words() {
  std::vector<std::string> words;
  const char* w = std::getenv("TARNWICK_WRAPPER");
  if (!w) return words;
  std::istringstream in(w);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

child_result run_child(const std::vector<std::string>& argv_in, const std::filesystem::path& cwd,
                       const child_options& opt) {
  // Pipes, read until every writer closed them: a wrapper's program may
  // go on writing after the wrapper itself has ended.
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  std::vector<std::string> argv_s = argv_in;
  std::vector<char*> argv;
  for (std::string& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> envs = child_environment(opt);
  std::vector<char*> cenv;
  for (std::string& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  const std::string cwd_s = cwd.string();

  // The child's rusage would count the pages of this process that the fork
  // copied (and, at exec, this process's own peak), so the program's peak
  // is read from /proc instead, where VmHWM starts afresh at exec: the child
  // is traced, and stops once more just before it exits, while its memory
  // is still there to be read. Where tracing is refused, /proc is polled
  // (which can miss the end of a short run).
  int exec_pipe[2];
  if (pipe2(exec_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(exec_pipe[0]);
    setsid();  // no controlling terminal: the banner goes to standard error
    int in_fd = open("/dev/null", O_RDONLY);
    dup2(in_fd, 0);
    dup2(out_pipe[1], 1);  // dup2 leaves the copies open across the exec
    dup2(err_pipe[1], 2);
    if (chdir(cwd_s.c_str()) != 0) _exit(126);
    if (opt.run_as != 0) {
      if (setgid(opt.run_as) != 0 || setuid(opt.run_as) != 0) _exit(125);
    }
    if (opt.max_open_files != 0) {
      rlimit nofile{opt.max_open_files, opt.max_open_files};
      if (setrlimit(RLIMIT_NOFILE, &nofile) != 0) _exit(124);
    }
    char traced = 'N';
    if (opt.measure_memory && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0) traced = 'T';
    (void)!write(exec_pipe[1], &traced, 1);
    environ = cenv.data();
    execvp(argv[0], argv.data());
    char failed = 'F';
    (void)!write(exec_pipe[1], &failed, 1);
    _exit(127);
  }
  close(exec_pipe[1]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  for (int fd : {out_pipe[0], err_pipe[0]}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  bool out_open = true, err_open = true;
  char traced = 'N', exec_failed = 0;
  (void)!read(exec_pipe[0], &traced, 1);
  (void)!read(exec_pipe[0], &exec_failed, 1);  // nothing more: the exec happened
  close(exec_pipe[0]);
  const std::string status_file = "/proc/" + std::to_string(pid) + "/status";
  long peak_kib = 0;
  auto sample_peak = [&] {
    std::ifstream st(status_file);
    for (std::string line; std::getline(st, line);)
      if (line.rfind("VmHWM:", 0) == 0) peak_kib = std::max(peak_kib, std::atol(line.c_str() + 6));
  };

  child_result res;
  int status = 0;
  struct rusage ru {};
  bool options_set = false;
  for (;;) {
    if (out_open) drain(out_pipe[0], res.out, out_open);
    if (err_open) drain(err_pipe[0], res.err, err_open);
    if (opt.measure_memory && traced != 'T' && !exec_failed) sample_peak();
    pid_t got = wait4(pid, &status, WNOHANG, &ru);
    if (got == pid && WIFSTOPPED(status)) {
      int event = status >> 16, sig = WSTOPSIG(status);
      if (!options_set && sig == SIGTRAP) {  // the stop after the first exec
        ptrace(
            PTRACE_SETOPTIONS, pid, nullptr,
            reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL));
        options_set = true;
        sig = 0;
      } else if (event == PTRACE_EVENT_EXIT) {
        sample_peak();
        sig = 0;
      } else if (event == PTRACE_EVENT_EXEC) {
        peak_kib = 0;  // a wrapper ran the program: count the program alone
        sig = 0;
      }
      ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(sig)));
      continue;
    }
    if (got == pid) break;
    auto now = std::chrono::steady_clock::now();
    if (opt.kill_after.count() > 0 && !res.killed && now - start >= opt.kill_after) {
      kill(-pid, SIGKILL);  // a wrapper's children too
      kill(pid, SIGKILL);
      res.killed = true;
    }
    if (now - start > opt.timeout && !res.killed) {
      kill(-pid, SIGKILL);  // a wrapper's children too
      kill(pid, SIGKILL);
      res.killed = true;
      res.timed_out = true;
    }
    // Finely when a kill or a memory sample must come on time.
    const bool fine = opt.kill_after.count() > 0 || opt.measure_memory;
    std::this_thread::sleep_for(std::chrono::microseconds(opt.kill_after.count() > 0 ? 50
                                                          : fine                     ? 100
                                                                                     : 1000));
  }
  // What the program's own children still write, until they close their
  // ends (or the timeout).
  while (out_open || err_open) {
    if (out_open) drain(out_pipe[0], res.out, out_open);
    if (err_open) drain(err_pipe[0], res.err, err_open);
    if (!out_open && !err_open) break;
    if (std::chrono::steady_clock::now() - start > opt.timeout) {
      kill(-pid, SIGKILL);
      res.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  res.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  res.exited = WIFEXITED(status);
  if (res.exited) res.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) res.signal = WTERMSIG(status);
  res.max_rss_kib = peak_kib;
  res.rss_exact = traced == 'T';
  return res;
}

::testing::AssertionResult ended_normally(const child_result& r) {
  if (r.exited && r.status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << (r.exited ? "exit status " + std::to_string(r.status)
                                                    : "signal " + std::to_string(r.signal))
                                       << "\nstdout:\n"
                                       << r.out << "\nstderr:\n"
                                       << r.err;
}

}  // namespace e2e

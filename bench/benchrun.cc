// tarnwick_benchrun: runs one command and prints its wall time in seconds
// and its peak resident set in KiB, as "SECONDS KIB" on standard output.
//
//   tarnwick_benchrun [--cd DIR] [--stdout FILE] [--stderr FILE] -- COMMAND...
//
// The command's standard output goes to its FILE (or /dev/null), its
// standard error to its FILE (or passes through). A command that fails
// makes the runner fail too, so a broken run never turns into a figure.
// With --cpu it prints "SECONDS KIB CPU": CPU the command's user and
// system seconds, its children's included.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::string dir, out = "/dev/null", err;
  bool cpu = false;
  int k = 1;
  for (; k < argc; ++k) {
    std::string a = argv[k];
    if (a == "--") {
      ++k;
      break;
    }
    if (a == "--cpu") {
      cpu = true;
    } else if ((a == "--cd" || a == "--stdout" || a == "--stderr") && k + 1 < argc) {
      (a == "--cd" ? dir : a == "--stdout" ? out : err) = argv[++k];
    } else {
      std::fprintf(stderr,
                   "usage: tarnwick_benchrun [--cd DIR] [--stdout FILE] [--stderr FILE] [--cpu] -- "
                   "COMMAND...\n");
      return 2;
    }
  }
  if (k >= argc) {
    std::fprintf(stderr, "tarnwick_benchrun: no command\n");
    return 2;
  }
  std::vector<char*> cmd(argv + k, argv + argc);
  cmd.push_back(nullptr);

  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("tarnwick_benchrun: fork");
    return 1;
  }
  if (pid == 0) {
    if (!dir.empty() && chdir(dir.c_str()) != 0) {
      std::perror("tarnwick_benchrun: chdir");
      _exit(127);
    }
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0) {
      std::perror("tarnwick_benchrun: stdout");
      _exit(127);
    }
    close(fd);
    if (!err.empty()) {
      int efd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (efd < 0 || dup2(efd, 2) < 0) {
        std::perror("tarnwick_benchrun: stderr");
        _exit(127);
      }
      close(efd);
    }
    int nul = open("/dev/null", O_RDONLY);
    if (nul >= 0) {
      dup2(nul, 0);
      close(nul);
    }
    execvp(cmd[0], cmd.data());
    std::perror("tarnwick_benchrun: exec");
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) < 0) {
    std::perror("tarnwick_benchrun: wait4");
    return 1;
  }
  auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "tarnwick_benchrun: %s failed (status %d)\n", cmd[0], status);
    return 1;
  }
  double seconds = std::chrono::duration<double>(end - start).count();
  if (cpu) {
    const auto in_seconds = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    std::printf("%.3f %ld %.3f\n", seconds, usage.ru_maxrss,
                in_seconds(usage.ru_utime) + in_seconds(usage.ru_stime));
  } else {
    std::printf("%.3f %ld\n", seconds, usage.ru_maxrss);
  }
  return 0;
}

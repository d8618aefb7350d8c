#include "platform/host.h"
#include "platform/posix_fs.h"

namespace tarnwick {

std::unique_ptr<file_system> make_host_fs(fs_switches switches) {
  return make_posix_fs(process_env, {}, switches);
}

std::unique_ptr<file_system> make_host_fs_at(std::string current_dir) {
  return make_posix_fs(process_env, std::move(current_dir));
}

std::unique_ptr<byte_sink> standard_output() { return fd_sink(1); }

std::unique_ptr<byte_sink> standard_error() { return fd_sink(2); }

std::unique_ptr<byte_sink> text_standard_output() { return standard_output(); }

std::unique_ptr<byte_sink> text_standard_error() { return standard_error(); }

std::vector<std::string> host_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

bool host_takes_dash_options() { return true; }

}  // namespace tarnwick

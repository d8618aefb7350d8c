#include <windows.h>

#include "platform/host.h"
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/code_page.h"
#include "platform/win32_fs.h"

namespace tarnwick {

std::unique_ptr<file_system> make_host_fs(fs_switches switches) {
  return make_win32_fs({}, switches);
}

std::unique_ptr<file_system> make_host_fs_at(std::string current_dir) {
  return make_win32_fs(std::move(current_dir));
}

std::unique_ptr<byte_sink> standard_output() { return std_handle_sink(STD_OUTPUT_HANDLE); }

std::unique_ptr<byte_sink> standard_error() { return std_handle_sink(STD_ERROR_HANDLE); }

std::unique_ptr<byte_sink> text_standard_output() { return crlf_sink(standard_output()); }

std::unique_ptr<byte_sink> text_standard_error() { return crlf_sink(standard_error()); }

std::vector<std::string> host_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + 1, argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) {
    std::u16string w;
    for (const wchar_t* p = wide[i]; *p != L'\0'; ++p) w += static_cast<char16_t>(*p);
    std::optional<std::string> bytes = narrow_1252(w);
    if (!bytes) {
      bytes.emplace();
      for (char16_t c : w) {
        std::optional<std::string> one = narrow_1252(std::u16string(1, c));
        *bytes += one ? *one : "?";
      }
    }
    args.push_back(std::move(*bytes));
  }
  ::LocalFree(wide);
  return args;
}

bool host_takes_dash_options() { return false; }

}  // namespace tarnwick

/*
 * Maps DOS paths to host paths and tests file names against DOS rules. For a path with a drive
 * letter, host_path takes the directory that drive_directory finds through the caller's lookup,
 * then joins the rest of the path to it with backslashes turned into slashes. The name tests look
 * at the text alone and never ask the host.
 */
#include "platform/dos_path.h"

#include <array>
#include <cstdlib>

namespace tarnwick {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The characters a DOS file name may hold besides letters and digits.
constexpr std::string_view dos_name_punctuation = "!#$%&'()-@^_`{}~";

bool is_dos_name_char(char c) {
  if (is_ascii_letter(c) || (c >= '0' && c <= '9')) return true;
  return dos_name_punctuation.find(c) != std::string_view::npos;
}

constexpr std::size_t dos_base_max = 8;
constexpr std::size_t dos_extension_max = 3;

}  // namespace

std::optional<std::string> process_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> drive_directory(std::string_view dos_path, const env_lookup& env) {
  if (dos_path.size() < 2 || dos_path[1] != ':' || !is_ascii_letter(dos_path[0]) || !env)
    return std::nullopt;
  // The letter is folded, so "c:" and "C:" both look up TARNWICK_DRIVE_C.
  std::string var = "TARNWICK_DRIVE_";
  var += ascii_upper(dos_path[0]);
  std::optional<std::string> dir = env(var);
  // An empty value counts as unset; host_path relies on this when it calls back() on the
  // directory.
  if (!dir || dir->empty()) return std::nullopt;
  return dir;
}

std::string host_path(std::string_view dos_path, const env_lookup& env) {
  std::optional<std::string> drive_dir = drive_directory(dos_path, env);
  // The prefix is dropped even when the drive has no directory: "C:\A" then becomes "/A".
  if (dos_path.size() >= 2 && dos_path[1] == ':' && is_ascii_letter(dos_path[0]))
    dos_path.remove_prefix(2);
  std::string rest;
  rest.reserve(dos_path.size());
  for (char c : dos_path) rest += (c == '\\') ? '/' : c;
  if (!drive_dir) return rest;

  // The drive's directory stands for the drive's root: "C:\A" and "C:A"
  // both name A in that directory.
  std::string out = *drive_dir;
  if (rest.empty()) return out;
  bool dir_slash = out.back() == '/';
  bool rest_slash = rest.front() == '/';
  // Exactly one slash joins the parts: "/d/" with "/A" and "/d" with "A" both give "/d/A".
  if (dir_slash && rest_slash)
    out.append(rest, 1);
  else if (!dir_slash && !rest_slash)
    out += '/' + rest;
  else
    out += rest;
  return out;
}

bool is_device_name(std::string_view file_name) {
  // DOS reserves the device names whatever extension follows them.
  std::string base = fold_case(file_name.substr(0, file_name.find('.')));
  static constexpr std::array<std::string_view, 12> devices = {
      "CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
  for (std::string_view d : devices)
    if (base == d) return true;
  return false;
}

bool is_plain_dos_name(std::string_view file_name) {
  std::size_t dot = file_name.find('.');
  std::string_view base = file_name.substr(0, dot);
  std::string_view extension =
      dot == std::string_view::npos ? std::string_view{} : file_name.substr(dot + 1);
  // A name that starts with a dot has an empty base and fails, while "A." passes with an empty
  // extension.
  if (base.empty() || base.size() > dos_base_max) return false;
  if (extension.size() > dos_extension_max) return false;
  for (char c : base)
    if (!is_dos_name_char(c)) return false;
  for (char c : extension)
    if (!is_dos_name_char(c)) return false;  // a second '.' fails here too
  return true;
}

}  // namespace tarnwick

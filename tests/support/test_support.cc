#include "support/test_support.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/host_dir.h"

namespace tarnwick::testing {

scoped_temp_dir::scoped_temp_dir() : path_(make_temp_dir()) {}

scoped_temp_dir::~scoped_temp_dir() {
  if (std::getenv("TARNWICK_KEEP_TMP")) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void write_host_file(const std::string& host_path, std::string_view bytes) {
  std::ofstream f(host_path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + host_path);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_host_file(const std::string& host_path) {
  std::ifstream f(host_path, std::ios::binary);
  if (!f) return {};
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool host_file_exists(const std::string& host_path) {
  std::error_code ec;
  return std::filesystem::exists(host_path, ec);
}

void make_host_dir(const std::string& host_path) { std::filesystem::create_directories(host_path); }

std::vector<std::string> list_host_dir(const std::string& host_path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(host_path, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_through(file_system& fs, const std::string& dos) {
  in_file in = open_in(fs, dos);
  if (!in.is_open()) return "<closed>";
  std::string s;
  for (int c = in.get(); c != in_file::eof; c = in.get()) s += static_cast<char>(c);
  return s;
}

bool write_through(file_system& fs, const std::string& dos, std::string_view bytes) {
  out_file out = open_out(fs, dos);
  if (!out.is_open()) return false;
  out.write(bytes);
  return out.close();
}

const screen_cell& cell(const text_screen& s, int column, int row) {
  return s.cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
}

std::string row_text(const text_screen& s, int row, int from, int to) {
  std::string t;
  for (int c = from; c <= to; ++c) t += cell(s, c, row).ch;
  return t;
}

test_world::test_world() : fs(fs_over_root(dir.path())), r(platform{*fs, screen, out, err}) {
  screen.sink = &console;
}

test_world::~test_world() {
  (void)r.report.close();
  (void)out.close();
  (void)err.close();
}

std::string test_world::host(std::string_view relative) const {
  return dir.path() + "/" + std::string(relative);
}

std::string captured_output::out_text() {
  out.flush();
  return out_bytes;
}

std::string captured_output::err_text() {
  err.flush();
  return err_bytes;
}

}  // namespace tarnwick::testing

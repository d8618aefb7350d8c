#include "import/wacz_pack.h"

#include <zip.h>

#include <memory>

#include "import/cdxj.h"
#include "import/sha256.h"
#include "import/warc_record.h"
#include "platform/host_files.h"
#include "platform/version.h"

namespace tarnwick {

namespace {

/// The WARC read into the zip through the platform's file reads.
struct warc_reader {
  std::string path;
  std::optional<random_file> file;
  std::uint64_t at = 0;
  zip_error_t error{};
};

zip_int64_t read_warc(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* r = static_cast<warc_reader*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      r->file = open_random(r->path);
      r->at = 0;
      if (!r->file) {
        zip_error_set(&r->error, ZIP_ER_OPEN, 0);
        return -1;
      }
      return 0;
    case ZIP_SOURCE_READ: {
      std::size_t got = read_at(*r->file, r->at, static_cast<char*>(data), len);
      if (got == 0 && r->at < r->file->size) {
        zip_error_set(&r->error, ZIP_ER_READ, 0);
        return -1;
      }
      r->at += got;
      return static_cast<zip_int64_t>(got);
    }
    case ZIP_SOURCE_CLOSE:
      r->file.reset();
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      std::optional<random_file> f = open_random(r->path);
      if (!f) {
        zip_error_set(&r->error, ZIP_ER_OPEN, 0);
        return -1;
      }
      st->size = f->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&r->error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&r->error);
      delete r;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&r->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

std::string zip_message(zip_t* z) { return zip_strerror(z); }

}  // namespace

std::string pages_jsonl(const std::vector<warc_page>& pages) {
  std::string out = "{\"format\":\"json-pages-1.0\",\"id\":\"pages\",\"title\":\"All Pages\"}\n";
  for (const warc_page& p : pages) {
    out += "{\"url\":" + json_string(p.url) + ",\"ts\":" + json_string(warc_date(p.time));
    out += ",\"title\":" + json_string(p.title) + "}\n";
  }
  return out;
}

std::string datapackage_json(const std::vector<wacz_resource>& resources, std::int64_t now,
                             const std::string& title) {
  std::string out = "{\n  \"profile\": \"data-package\",\n  \"wacz_version\": \"1.1.1\",\n";
  out += "  \"title\": " + json_string(title) + ",\n";
  out += "  \"created\": " + json_string(warc_date(now)) + ",\n";
  out +=
      "  \"software\": " + json_string("tarnwick-import " + std::string(program_version)) + ",\n";
  out += "  \"resources\": [";
  for (std::size_t i = 0; i < resources.size(); ++i) {
    const wacz_resource& r = resources[i];
    std::string name = r.path.substr(r.path.rfind('/') + 1);
    out += i == 0 ? "\n" : ",\n";
    out += "    {\"name\": " + json_string(name) + ", \"path\": " + json_string(r.path) +
           ", \"hash\": " + json_string(r.hash) + ", \"bytes\": " + std::to_string(r.bytes) + "}";
  }
  out += "\n  ]\n}\n";
  return out;
}

status write_wacz(const std::string& zip_path, const wacz_contents& c) {
  const std::vector<wacz_resource> resources = {
      {std::string(wacz_warc_path), c.warc_digest, c.warc_size},
      {std::string(wacz_index_path), sha256_label(c.index), c.index.size()},
      {std::string(wacz_pages_path), sha256_label(c.pages), c.pages.size()},
  };
  const std::string package = datapackage_json(resources, c.now, c.title);

  // libzip names its files as the host's own libraries do (UTF-8 on
  // Windows), not in the bytes this program's paths are.
  const std::optional<std::string> zip_name = library_host_path(zip_path);
  if (!zip_name) {
    return status::failure("cannot write " + zip_path + ": not a name the host opens as it stands");
  }
  int error = 0;
  zip_t* z = zip_open(zip_name->c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (z == nullptr) {
    zip_error_t e;
    zip_error_init_with_code(&e, error);
    const std::string reason = zip_error_strerror(&e);
    zip_error_fini(&e);
    return status::failure("cannot write " + zip_path + ": " + reason, reason);
  }
  auto fail = [&](const std::string& what) {
    const std::string reason = zip_message(z);
    zip_discard(z);
    return status::failure("cannot write " + zip_path + ": " + what + ": " + reason, reason);
  };
  auto* reader = new warc_reader{c.warc_host_path, std::nullopt, 0, {}};
  zip_error_init(&reader->error);
  zip_source_t* warc = zip_source_function(z, read_warc, reader);
  if (warc == nullptr) {
    zip_error_fini(&reader->error);
    delete reader;
    return fail("the WARC cannot be added");
  }
  zip_int64_t at = zip_file_add(z, std::string(wacz_warc_path).c_str(), warc, ZIP_FL_ENC_UTF_8);
  if (at < 0) {
    zip_source_free(warc);
    return fail("the WARC cannot be added");
  }
  // Stored, so that a replay reads each record at its offset without
  // inflating the zip entry first.
  if (zip_set_file_compression(z, static_cast<zip_uint64_t>(at), ZIP_CM_STORE, 0) != 0)
    return fail("the WARC cannot be stored");
  const std::pair<std::string_view, const std::string*> texts[] = {
      {wacz_index_path, &c.index}, {wacz_pages_path, &c.pages}, {wacz_package_path, &package}};
  for (const auto& [path, text] : texts) {
    zip_source_t* src = zip_source_buffer(z, text->data(), text->size(), 0);
    if (src == nullptr) return fail(std::string(path) + " cannot be added");
    zip_int64_t i = zip_file_add(z, std::string(path).c_str(), src, ZIP_FL_ENC_UTF_8);
    if (i < 0) {
      zip_source_free(src);
      return fail(std::string(path) + " cannot be added");
    }
  }
  if (zip_close(z) != 0) return fail("it could not be completed (is the disk full?)");
  return {};
}

}  // namespace tarnwick

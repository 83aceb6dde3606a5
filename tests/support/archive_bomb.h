// Archive bombs made in the test: a ZIP or tar.gz holding a few ordinary entries, then one
// entry of many zero bytes that compresses to almost nothing (written piece by piece, so the
// test never holds the unpacked size); or one of very many empty entries.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace corvalith::test {

enum class BombFormat { Zip, TarGz };

inline ::archive* open_bomb_writer(BombFormat format, std::string& out) {
  ::archive* a = archive_write_new();
  if (format == BombFormat::Zip) {
    archive_write_set_format_zip(a);
    archive_write_set_options(a, "zip:compression=deflate");
  } else {
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
  }
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(
      a, &out, nullptr,
      [](::archive*, void* self, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(self)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  return a;
}

// `count` empty entries named by `name_of(i)`: a name ending in "/" is a folder, else a file.
inline std::string make_entries(BombFormat format, size_t count, const std::function<std::string(size_t)>& name_of) {
  std::string out;
  ::archive* a = open_bomb_writer(format, out);
  for (size_t i = 0; i < count; ++i) {
    const std::string name = name_of(i);
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, name.ends_with('/') ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, name.ends_with('/') ? 0755 : 0644);
    archive_entry_set_size(e, 0);
    archive_write_header(a, e);
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

inline std::string make_bomb(BombFormat format, const std::vector<std::pair<std::string, std::string>>& before,
                             const std::string& name, uint64_t zeros) {
  std::string out;
  ::archive* a = open_bomb_writer(format, out);
  auto add = [&](const std::string& entry_name, uint64_t size, auto&& write) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, entry_name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(size));
    archive_write_header(a, e);
    write();
    archive_entry_free(e);
  };
  for (const auto& [entry_name, content] : before)
    add(entry_name, content.size(), [&] { archive_write_data(a, content.data(), content.size()); });
  const std::string piece(1 << 20, '\0');
  add(name, zeros, [&] {
    for (uint64_t left = zeros; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
      archive_write_data(a, piece.data(), n);
      left -= n;
    }
  });
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace corvalith::test

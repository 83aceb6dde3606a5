// Links planted in the data folders: a folder outside them with a few files, and a picture of
// everything below a folder (names, contents, link targets), never following a link, to show
// that a command left what a link points at exactly as it was.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

namespace corvalith::test {

// Relative path -> "file:<content>" (a long content by its size and a fingerprint, so a failure
// stays readable), "folder" or "link:<target>", for everything below `root`.
inline std::map<std::string, std::string> tree_picture(const std::filesystem::path& root) {
  namespace stdfs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (stdfs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string rel = stdfs::relative(it->path(), root).string();
    const auto st = it->symlink_status();
    if (stdfs::is_symlink(st)) {
      out[rel] = "link:" + stdfs::read_symlink(it->path()).string();
    } else if (stdfs::is_directory(st)) {
      out[rel] = "folder";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      const std::string content(std::istreambuf_iterator<char>(in), {});
      out[rel] = content.size() <= 80 ? "file:" + content
                                      : "file:" + std::to_string(content.size()) + " bytes #" +
                                            std::to_string(std::hash<std::string>{}(content));
    }
  }
  return out;
}

// Writes `files` (relative path -> content) below `root`, making the folders.
inline void plant_files(const std::filesystem::path& root, const std::map<std::string, std::string>& files) {
  for (const auto& [rel, content] : files) {
    std::filesystem::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary | std::ios::trunc) << content;
  }
}

// Puts a link at `at` to `target` (a folder), making `at`'s parent.
inline void plant_folder_link(const std::filesystem::path& target, const std::filesystem::path& at) {
  std::filesystem::create_directories(at.parent_path());
  std::filesystem::create_directory_symlink(target, at);
}

}  // namespace corvalith::test

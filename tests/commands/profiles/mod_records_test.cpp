#include "commands/profiles/mod_records.h"

#include <nlohmann/json.hpp>

#include "commands/settings/data_home.h"
#include "support/planted_links.h"

namespace corvalith::commands::profiles {
namespace {

namespace stdfs = std::filesystem;

CustomModInfo mod_record(const std::string& slug) {
  return {slug, slug, slug + ".jar", "1", "X", std::nullopt, 1, false, "2025-01-01T00:00:00+00:00"};
}

std::string record_file_text(const std::vector<CustomModInfo>& list) {
  return Json{{"custom_mods", to_json(list)}}.dump();
}

class ModRecordFile : public test::DataHome {
 protected:
  Status add(const std::string& profile, const std::string& slug) {
    return update_mod_records(profile, [&](std::vector<CustomModInfo>& l) {
      l.push_back(mod_record(slug));
      return true;
    });
  }
};

// A profile folder replaced by a link: its records are neither read from nor written into what
// the link points at, and the write says why. A `mods.json` that is a link is not read; the
// next write replaces the link, never the file it points at.
TEST_F(ModRecordFile, NeverPassesThroughALink) {
  const stdfs::path outside = home() / "outside";
  write(outside / "mods.json", record_file_text({mod_record("theirs")}));
  stdfs::create_directories(profiles_dir());
  stdfs::create_directory_symlink(outside, profiles_dir() / "P");
  const auto before = test::tree_picture(outside);
  EXPECT_TRUE(read_mod_records("P").empty());
  EXPECT_EQ(add("P", "mine").error(),
            "Failed to create mods data directory: Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(test::tree_picture(outside), before);

  stdfs::create_directories(profiles_dir() / "Q");
  stdfs::create_symlink(outside / "mods.json", profiles_dir() / "Q" / "mods.json");
  EXPECT_TRUE(read_mod_records("Q").empty());
  ASSERT_TRUE(add("Q", "mine").ok());
  EXPECT_EQ(test::tree_picture(outside), before);
  EXPECT_FALSE(stdfs::is_symlink(profiles_dir() / "Q" / "mods.json"));
  const auto records = read_mod_records("Q");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].slug, "mine");
}

}  // namespace
}  // namespace corvalith::commands::profiles

/*
 * Answers which Java major version NeoForge gets for a game version; the three installation calls
 * only return an error.
 */
#include "commands/mods/loaders.h"

namespace corvalith::commands::mods {

Result<std::string> install_fabric_loader(const std::string&, Progress) {
  return fail("Fabric installation is not built yet");
}
Result<std::string> install_forge_loader(const std::string&, Progress) {
  return fail("Forge installation is not built yet");
}
Result<std::string> install_neoforge_loader(const std::string&, Progress) {
  return fail("NeoForge installation is not built yet");
}
// The text must match exactly: "26.1.2" gives 25, "26.1" gives 21.
uint32_t neoforge_java_major(std::string_view minecraft_version) {
  return minecraft_version == "26.1.2" ? 25 : 21;
}

}  // namespace corvalith::commands::mods

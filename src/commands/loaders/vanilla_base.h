// The vanilla version a Forge or NeoForge version inherits from: its version JSON and client
// JAR in the game data folder, fetched from the publisher's primary metadata host when either
// is missing. No retries, no cache, no events, no report: the caller words the failure.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"
#include "net/http.h"

namespace corvalith::commands::loaders {

// `version` is used unchanged as folder name, file stem and manifest key (it must be a plain
// folder name). The client JAR is checked against the document's SHA-1 and size when given.
Status download_vanilla_for_loader(const std::string& version, const std::filesystem::path& game_dir,
                                   const net::HttpClient& client);

}  // namespace corvalith::commands::loaders

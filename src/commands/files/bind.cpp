#include <nlohmann/json.hpp>

#include "commands/files/files.h"
#include "lib/command.h"

namespace corvalith::commands::files {

void bind(lib::Registry& r) {
  r.bind_text("read_file_bytes", [](const lib::Args& a, const lib::CallContext&) -> Result<std::string> {
    CV_ASSIGN(auto bytes, read_file_bytes(a.text("path")));
    return bytes_json_text(bytes);
  });
  r.bind_text("fetch_remote_bytes", [](const lib::Args& a, const lib::CallContext&) -> Result<std::string> {
    CV_ASSIGN(auto bytes, fetch_remote_bytes(a.text("url")));
    return bytes_json_text(bytes);
  });
  r.bind("show_file_dialog", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    FileDialogRequest req;
    req.title = a.text("title");
    // The dispatcher has checked the shape; read the values from the tree.
    for (const auto& item : a.node("filters").items) {
      FileFilter f;
      if (const auto* n = item->find("name")) f.name = n->text;
      if (const auto* ex = item->find("extensions"))
        for (const auto& e : ex->items) f.extensions.push_back(e->text);
      req.filters.push_back(std::move(f));
    }
    auto chosen = show_file_dialog(req);
    return chosen ? Json(*chosen) : Json(nullptr);
  });
}

}  // namespace corvalith::commands::files

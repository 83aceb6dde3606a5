/*
 * Connects the file commands to the registry: each handler takes its arguments by name, calls the
 * function that does the work and passes a failure on as its own result. Both byte commands answer
 * ready JSON text, while the dialog answers a JSON value.
 */
#include <nlohmann/json.hpp>

#include "commands/files/files.h"
#include "lib/command.h"

namespace corvalith::commands::files {

void bind_arg_checks(lib::Registry& r) {
  r.set_arg_check(lib::ArgType::FileFilters, lib::merged_reader_check(read_file_filters));
}

void bind(lib::Registry& r) {
  bind_arg_checks(r);
  r.bind_text("read_file_bytes", [](const lib::Args& a, const lib::CallContext&) -> Result<std::string> {
    CV_ASSIGN(auto bytes, read_file_bytes(a.text("path")));
    // Bytes 0 and 255 become the text "[0,255]".
    return bytes_json_text(bytes);
  });
  r.bind_text("fetch_remote_bytes", [](const lib::Args& a, const lib::CallContext&) -> Result<std::string> {
    CV_ASSIGN(auto bytes, fetch_remote_bytes(a.text("url")));
    return bytes_json_text(bytes);
  });
  r.bind("show_file_dialog", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    FileDialogRequest req;
    req.title = a.text("title");
    CV_ASSIGN(req.filters, read_file_filters(a.node("filters")));
    auto chosen = show_file_dialog(req);
    // A cancelled dialog and one that was never installed both answer null.
    return chosen ? Json(*chosen) : Json(nullptr);
  });
}

}  // namespace corvalith::commands::files

/*
 * Describes how a file filter maps to its JSON keys and reads a list of them, both keys being
 * required.
 */
#include "commands/files/files.h"

#include "core/record.h"

namespace corvalith::commands::files {

// The pointer is never read; its type alone picks this overload.
const rec::Record<FileFilter>& record_of(const FileFilter*) {
  static const rec::Record<FileFilter> r("FileFilter", {
                                                           rec::required("name", &FileFilter::name),
                                                           rec::required("extensions", &FileFilter::extensions),
                                                       });
  return r;
}

Result<std::vector<FileFilter>> read_file_filters(const jr::Node& list) {
  return rec::read<std::vector<FileFilter>>(list);
}

}  // namespace corvalith::commands::files

// Writes the menu's icons for the icon theme: OUT/NxN/apps/NAME.png for each size N, scaled
// from the window's own icon, so that the menu and the window show the same picture.
//   corvalith_icon_sizes SOURCE.png OUT NAME SIZE...
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

int fail(const std::string& what, GError* error) {
  std::fprintf(stderr, "corvalith_icon_sizes: %s%s%s\n", what.c_str(), error ? ": " : "",
               error ? error->message : "");
  if (error) g_error_free(error);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: corvalith_icon_sizes SOURCE.png OUT NAME SIZE...\n");
    return 2;
  }
  GError* error = nullptr;
  GdkPixbuf* source = gdk_pixbuf_new_from_file(argv[1], &error);
  if (!source) return fail(argv[1], error);
  const int side = gdk_pixbuf_get_width(source);
  if (gdk_pixbuf_get_height(source) != side)
    return fail(std::string(argv[1]) + " is not square", nullptr);
  for (int i = 4; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    // Scaled up, the picture would only blur.
    if (size <= 0 || size > side) return fail(std::string("no icon of size ") + argv[i], nullptr);
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    const auto dir = std::filesystem::path(argv[2]) / folder / "apps";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(dir.string() + ": " + ec.message(), nullptr);
    GdkPixbuf* scaled = size == side
                            ? GDK_PIXBUF(g_object_ref(source))
                            : gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_HYPER);
    const std::string file = (dir / (std::string(argv[3]) + ".png")).string();
    const bool saved = gdk_pixbuf_save(scaled, file.c_str(), "png", &error, nullptr);
    g_object_unref(scaled);
    if (!saved) return fail(file, error);
  }
  g_object_unref(source);
  return 0;
}

// Writes what a Linux desktop needs to list, show and start Halvane, from the
// program's own constants and its window icon, so that none of it can drift
// from the window:
//   <out>/applications/<id>.desktop          from halvane.desktop.in
//   <out>/metainfo/<id>.metainfo.xml         from halvane.metainfo.xml.in
//   <out>/icons/hicolor/<n>x<n>/apps/<id>.png the window icon scaled to n
// Placeholders in the templates: @ID@ (the desktop id, also the icon's name),
// @NAME@ (the product), @WM_CLASS@ (the windows' class), @SITE@.
//   tarvik_desktop_files <template folder> <out folder>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tarvik/app/startup/window_config.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvik::app;

bool fail(const std::string& what) {
  std::fprintf(stderr, "tarvik_desktop_files: %s\n", what.c_str());
  return false;
}

bool fill(const fs::path& from, const fs::path& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return fail("cannot read " + from.string());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The windows' class is the product's name (the shell sets it from it).
  const std::vector<std::pair<std::string, std::string>> values = {
      {"@ID@", std::string(startup::window_config::icon_name)},
      {"@NAME@", std::string(startup::window_config::product_name)},
      {"@WM_CLASS@", std::string(startup::window_config::product_name)},
      {"@SITE@", std::string(startup::window_config::site_address)},
  };
  for (const auto& [key, value] : values) {
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
      text.replace(at, key.size(), value);
    }
  }
  if (std::regex_search(text, std::regex("@[A-Z_]+@"))) return fail(from.string() + " keeps a placeholder this does not fill");
  fs::create_directories(to.parent_path());
  std::ofstream out(to, std::ios::binary);
  out << text;
  return out.good() ? true : fail("cannot write " + to.string());
}

// The sizes a hicolor theme is usually asked for.
constexpr int sizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

bool icons(const fs::path& out) {
  const shell::Icon icon = startup::window_config::window_icon();
  GdkPixbuf* drawn = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                              static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr,
                                              nullptr);
  if (drawn == nullptr) return fail("the window icon makes no image");
  bool good = true;
  for (const int n : sizes) {
    // Bilinear in gdk-pixbuf integrates each target pixel over the source
    // area it covers when reducing: an area average, not a point sample.
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(drawn, n, n, GDK_INTERP_BILINEAR);
    const std::string size = std::to_string(n) + "x" + std::to_string(n);
    const fs::path file = out / "icons" / "hicolor" / size / "apps" / (std::string(startup::window_config::icon_name) + ".png");
    fs::create_directories(file.parent_path());
    GError* error = nullptr;
    if (scaled == nullptr || !gdk_pixbuf_save(scaled, file.c_str(), "png", &error, nullptr)) {
      good = fail("cannot write " + file.string() + (error != nullptr ? std::string(": ") + error->message : ""));
      if (error != nullptr) g_error_free(error);
    }
    if (scaled != nullptr) g_object_unref(scaled);
  }
  g_object_unref(drawn);
  return good;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tarvik_desktop_files <template folder> <out folder>\n");
    return 2;
  }
  const fs::path templates = argv[1];
  const fs::path out = argv[2];
  const std::string id(startup::window_config::icon_name);
  bool good = fill(templates / "halvane.desktop.in", out / "applications" / (id + ".desktop"));
  good = fill(templates / "halvane.metainfo.xml.in", out / "metainfo" / (id + ".metainfo.xml")) && good;
  good = icons(out) && good;
  return good ? 0 : 1;
}

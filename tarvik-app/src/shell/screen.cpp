// The screen as the self-test looks at it: the primary monitor, and a grab
// of the root window, which shows menus and dialogs as a person sees them.
#include <algorithm>

#include "core.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::shell {

namespace detail {

// GDK reports positions and sizes in logical pixels, while Monitor holds physical ones, so
// everything is multiplied by the scale factor: 1920 × 1080 at scale 2 becomes 3840 × 2160. The
// work area goes through the same conversion.
Monitor monitor_record(GdkMonitor* monitor) {
  const int s = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  Monitor m;
  const char* model = gdk_monitor_get_model(monitor);
  m.name = model != nullptr ? model : "";
  m.scale = s;
  m.position = PhysicalPosition{geometry.x * s, geometry.y * s};
  m.size = PhysicalSize{static_cast<std::uint32_t>(geometry.width * s), static_cast<std::uint32_t>(geometry.height * s)};
  m.work_area_position = PhysicalPosition{work.x * s, work.y * s};
  m.work_area_size = PhysicalSize{static_cast<std::uint32_t>(work.width * s), static_cast<std::uint32_t>(work.height * s)};
  return m;
}

}  // namespace detail

core::Result<std::optional<Monitor>> App::primary_monitor() const {
  auto core = core_;
  return core->call<std::optional<Monitor>>([]() -> core::Result<std::optional<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::unexpected(std::string("there is no display"));
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // A display need not name a primary monitor; the first one then stands in.
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    // A display without monitors is a success with an empty value, unlike a missing display, which
    // is an error above.
    if (monitor == nullptr) return std::optional<Monitor>();
    return std::optional<Monitor>(detail::monitor_record(monitor));
  });
}

// Takes a rectangle in physical pixels, cuts it to the part that lies on the root window and
// returns that part as PNG bytes. Both GDK work and encoding happen inside core->call.
core::Result<std::string> App::screen_png(PhysicalPosition at, PhysicalSize size) const {
  auto core = core_;
  return core->call<std::string>([&]() -> core::Result<std::string> {
    GdkWindow* root = gdk_get_default_root_window();
    if (root == nullptr) return std::unexpected(std::string("there is no screen"));
    // The root window counts in GDK's (logical) pixels.
    const int s = std::max(gdk_window_get_scale_factor(root), 1);
    const int screen_w = gdk_window_get_width(root), screen_h = gdk_window_get_height(root);
    const int x0 = std::clamp(at.x / s, 0, screen_w), y0 = std::clamp(at.y / s, 0, screen_h);
    // The far edges are summed in 64 bits, since position plus size could overflow an int, and
    // from the unclamped position, so that a part off the screen is cut away and not shifted. At
    // scale 2, x = -100 and width 300 give x0 = 0 and right = -50 + 150 = 100.
    const long long right = static_cast<long long>(at.x) / s + static_cast<long long>(size.width) / s;
    const long long bottom = static_cast<long long>(at.y) / s + static_cast<long long>(size.height) / s;
    const int x1 = static_cast<int>(std::clamp<long long>(right, 0, screen_w));
    const int y1 = static_cast<int>(std::clamp<long long>(bottom, 0, screen_h));
    // Clamping folds a rectangle wholly off the screen, or one less than a logical pixel wide or
    // high, to nothing; it is refused here before GDK is asked for an empty picture.
    if (x1 <= x0 || y1 <= y0) {
      return std::unexpected(core::text::format("({}, {}), {} × {} is not on the screen", at.x, at.y, size.width,
                                                size.height));
    }
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(root, x0, y0, x1 - x0, y1 - y0);
    if (picture == nullptr) return std::unexpected(std::string("the screen could not be read"));
    gchar* buffer = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    const gboolean saved = gdk_pixbuf_save_to_buffer(picture, &buffer, &length, "png", &error, nullptr);
    g_object_unref(picture);
    if (!saved) {
      std::string words = error != nullptr ? error->message : "unknown";
      if (error != nullptr) g_error_free(error);
      return std::unexpected(core::text::format("the picture could not be written: {}", words));
    }
    // The PNG holds zero bytes, so it is copied by length and not as a C string.
    std::string png(buffer, length);
    g_free(buffer);
    return png;
  });
}

}  // namespace tarvik::app::shell

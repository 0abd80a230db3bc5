// A picture of a window's inner area: the menu bar as GTK draws it and the
// page as the web view renders it, written as PNG.
#include <condition_variable>

#include "core.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::shell {

using detail::Core;
using detail::WindowRec;

namespace {

// What one pending snapshot needs when WebKit calls back. The core is held weakly and the window
// by label, so a wait for the page keeps neither alive and both are looked up afresh.
struct Shot {
  std::weak_ptr<Core> core;
  std::string label;
  std::function<void(core::Result<std::string>)> done;
};

// Cairo hands over the PNG in pieces; each is added to the string behind closure.
cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Takes back the Shot that snapshot_png released to WebKit, so it is freed on every return. The
// menu bar and the page are then drawn onto one surface, each at its own place in the window.
void snapshot_ready(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Shot> shot(static_cast<Shot*>(data));
  GError* error = nullptr;
  cairo_surface_t* page = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (page == nullptr) {
    shot->done(std::unexpected(core::text::format("the page could not be pictured: {}", error->message)));
    g_error_free(error);
    return;
  }
  auto core = shot->core.lock();
  // The window may have closed while the page was being rendered; the finished page surface must
  // still be destroyed.
  WindowRec* rec = core ? core->find(shot->label) : nullptr;
  if (rec == nullptr) {
    cairo_surface_destroy(page);
    shot->done(std::unexpected(Core::gone(shot->label)));
    return;
  }
  int width = 0, height = 0;
  gtk_window_get_size(rec->window, &width, &height);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(rec->window));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale);
  // Drawing below counts in logical pixels while the surface has physical ones: a window of 800 ×
  // 600 at scale 2 fills 1600 × 1200.
  cairo_surface_set_device_scale(surface, scale, scale);
  cairo_t* cr = cairo_create(surface);
  GtkAllocation bar{}, view{};
  if (rec->menubar != nullptr) {
    gtk_widget_get_allocation(rec->menubar, &bar);
    cairo_save(cr);
    // gtk_widget_draw puts the widget's corner at the context's origin, so the origin is moved to
    // the bar's place first.
    cairo_translate(cr, bar.x, bar.y);
    gtk_widget_draw(rec->menubar, cr);
    cairo_restore(cr);
  }
  gtk_widget_get_allocation(GTK_WIDGET(rec->view), &view);
  double page_scale_x = 1;
  double page_w = cairo_image_surface_get_width(page);
  // Fits the page's picture to the view's width: a view 800 wide with a picture of 1600 gives 0.5.
  // The same factor serves both axes, which keeps the proportions.
  if (view.width > 0 && page_w > 0) page_scale_x = view.width / page_w;
  cairo_save(cr);
  cairo_translate(cr, view.x, view.y);
  cairo_scale(cr, page_scale_x, page_scale_x);
  cairo_set_source_surface(cr, page, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(page);
  std::string png;
  // A surface that could not be created also shows up here, because cairo keeps the error and
  // returns it from this call.
  cairo_status_t status = cairo_surface_write_to_png_stream(surface, append_png, &png);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    shot->done(std::unexpected(core::text::format("the picture could not be written: {}", cairo_status_to_string(status))));
    return;
  }
  shot->done(std::move(png));
}

}  // namespace

void Window::snapshot_png(std::function<void(core::Result<std::string>)> done) const {
  std::weak_ptr<Core> weak = core_;
  std::string label = label_;
  // The label and a weak pointer are copied into the posted work, since the Window handle may be
  // gone when the queue reaches it.
  core_->queue.post([weak, label, done = std::move(done)]() mutable {
    auto core = weak.lock();
    if (!core) return;
    WindowRec* rec = core->find(label);
    if (rec == nullptr) return done(std::unexpected(Core::gone(label)));
    auto* shot = new Shot{weak, label, std::move(done)};
    webkit_web_view_get_snapshot(rec->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 snapshot_ready, shot);
  });
}

// Waits for the form above. That one delivers its result through the main thread, so waiting there
// would block the very work awaited.
core::Result<std::string> Window::snapshot_png() const {
  if (core_->on_main()) return std::unexpected(std::string("a picture cannot be waited for on the main thread"));
  struct Wait {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<core::Result<std::string>> result;
  };
  // Shared with the callback, so that a picture arriving after the time limit still finds a live
  // mutex and result to write to.
  auto wait = std::make_shared<Wait>();
  snapshot_png([wait](core::Result<std::string> r) {
    std::lock_guard lock(wait->mutex);
    wait->result = std::move(r);
    wait->ready.notify_all();
  });
  std::unique_lock lock(wait->mutex);
  // The predicate covers a result that came before the wait began, as well as spurious wake-ups.
  if (!wait->ready.wait_for(lock, std::chrono::seconds(10), [&] { return wait->result.has_value(); })) {
    return std::unexpected(std::string("the picture did not come within 10 s"));
  }
  return std::move(*wait->result);
}

}  // namespace tarvik::app::shell

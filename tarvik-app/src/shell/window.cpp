// Windows: each a GTK window holding the menu bar and one web view.
#include <cmath>

#include "core.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::shell {

namespace text = core::text;
using detail::Core;
using detail::WindowRec;

namespace detail {

namespace {

// The handler gets the event by reference and may set prevented. TRUE then tells GTK the close is
// dealt with and the window stays; FALSE lets GTK's default handling destroy it, which leads to
// on_destroy. During an exit nobody is asked, so a handler cannot hold a window open.
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* core = static_cast<Core*>(data);
  WindowRec* rec = core->find(GTK_WINDOW(widget));
  if (rec == nullptr || core->exiting) return FALSE;
  Window handle = core->window_handle(rec->label);
  WindowEvent event{WindowEvent::Kind::close_requested};
  if (core->on_window) core->on_window(handle, event);
  return event.prevented ? TRUE : FALSE;
}

void on_destroy(GtkWidget* widget, gpointer data) {
  auto* core = static_cast<Core*>(data);
  // Searched by hand rather than with find because the erase needs the iterator. GTK may emit
  // destroy more than once for a widget; the second time there is no record left, so the event is
  // not repeated.
  auto it = std::find_if(core->windows.begin(), core->windows.end(),
                         [&](const auto& w) { return GTK_WIDGET(w->window) == widget; });
  if (it == core->windows.end()) return;
  // The record leaves the list before the handler runs but lives until this function returns, so
  // its label can still be read while a lookup by that label no longer finds the window.
  std::unique_ptr<WindowRec> rec = std::move(*it);
  core->windows.erase(it);
  // A drag-leave source still waiting would otherwise fire after the record is freed.
  if (rec->drag.pending_leave != 0) g_source_remove(rec->drag.pending_leave);
  Window handle = core->window_handle(rec->label);
  WindowEvent event{WindowEvent::Kind::destroyed};
  if (core->on_window) core->on_window(handle, event);
  // Tested after the handler has run: if it opened another window in answer to the destroyed
  // event, the list is not empty and the application goes on.
  if (core->windows.empty() && !core->exiting) {
    // The last window closed: an exit request without a code.
    core->run_event(RunEvent{RunEvent::Kind::exit_requested, std::nullopt});
    core->begin_exit();
  }
}

// Connected to both focus-in-event and focus-out-event; the event's own flag tells them apart.
// FALSE lets GTK's default focus handling run as well.
gboolean on_focus(GtkWidget* widget, GdkEvent* event, gpointer data) {
  auto* core = static_cast<Core*>(data);
  if (WindowRec* rec = core->find(GTK_WINDOW(widget))) {
    core->window_event(*rec, event->type == GDK_FOCUS_CHANGE && event->focus_change.in ? WindowEvent::Kind::focused
                                                                                       : WindowEvent::Kind::unfocused);
  }
  return FALSE;
}

// GTK sends one signal for moves and resizes alike, so the last geometry is kept on the widget and
// compared. From {0, 0, 800, 600} to {10, 0, 800, 600} only moved is sent. The first event has
// nothing to compare with and counts as both.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto* core = static_cast<Core*>(data);
  WindowRec* rec = core->find(GTK_WINDOW(widget));
  if (rec == nullptr) return FALSE;
  auto* last = static_cast<GdkRectangle*>(g_object_get_data(G_OBJECT(widget), "tarvik-last-configure"));
  bool moved = last == nullptr || last->x != event->x || last->y != event->y;
  bool resized = last == nullptr || last->width != event->width || last->height != event->height;
  auto* now = g_new(GdkRectangle, 1);
  *now = GdkRectangle{event->x, event->y, event->width, event->height};
  // Storing the new rectangle frees the old one, so `last` must not be read below this line. It is
  // stored before the events go out, so a configure event raised by a handler is compared with the
  // newest geometry.
  g_object_set_data_full(G_OBJECT(widget), "tarvik-last-configure", now, g_free);
  if (resized) core->window_event(*rec, WindowEvent::Kind::resized);
  if (moved) core->window_event(*rec, WindowEvent::Kind::moved);
  return FALSE;
}

// Only the application's own pages: a link, a dropped file or a script that
// would lead the view elsewhere is ignored.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // FALSE passes the other decisions, such as those about responses, to WebKit's default. For the
  // two handled here TRUE is returned, after the decision has been either used or ignored.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string_view uri = webkit_uri_request_get_uri(request);
  // The slash after the host is part of the test: without it a longer host name starting with
  // "localhost" would match too. A request for a new window is refused even for the application's
  // own pages.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.starts_with("app://localhost/")) {
    webkit_policy_decision_use(decision);
  } else {
    // The time is in seconds, from microseconds. At most 200 bytes of the address are printed,
    // since a data: address can be very long.
    std::fprintf(stderr, "[window %.3f] a page's way to %.*s refused\n", g_get_real_time() / 1e6,
                 static_cast<int>(std::min<std::size_t>(uri.size(), 200)), uri.data());
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void set_min(GtkWindow* window, std::optional<LogicalSize> size) {
  GdkGeometry geometry{};
  // Sides below 1 are raised to 1, and fmax turns a NaN into 1 as well, so lround gets a number.
  // {0, 299.6} becomes 1 by 300.
  if (size) {
    geometry.min_width = static_cast<int>(std::lround(std::fmax(size->width, 1.0)));
    geometry.min_height = static_cast<int>(std::lround(std::fmax(size->height, 1.0)));
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  } else {
    // An empty hint mask withdraws the minimum set earlier; the zeroed geometry is not read.
    gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(0));
  }
}

}  // namespace

// Asks three sources in turn: the prefer-dark setting, the GTK_THEME variable and the theme's
// name. Without default settings, as when there is no display, the answer is light.
bool system_prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean prefer_dark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
  if (prefer_dark) return true;
  // GTK_THEME names the theme GTK draws with and outranks the setting.
  if (const char* env = g_getenv("GTK_THEME")) {
    // Once GTK_THEME is set the theme's name is not asked for. "Adwaita:dark" gives true, and
    // plain "Adwaita" gives false even if the configured theme is a dark one.
    const std::string_view theme = env;
    return theme.ends_with("-dark") || theme.ends_with("-Dark") || theme.ends_with(":dark");
  }
  gchar* name = nullptr;
  g_object_get(settings, "gtk-theme-name", &name, nullptr);
  const std::string theme = name != nullptr ? name : "";
  // g_object_get hands out a copy of a string property, which the caller must free.
  g_free(name);
  // The last five characters are compared without regard to case, so "Yaru-dark" and "Yaru-Dark"
  // both count. The length test keeps the pointer inside the string.
  return theme.size() >= 5 && g_ascii_strcasecmp(theme.c_str() + theme.size() - 5, "-dark") == 0;
}

// Gives one colour to three layers: the web view, the window's CSS and the X window. build_window
// calls it before the X window exists, which leaves out the last layer; on_realize calls it again
// to fill that in.
void paint_background(Core& core, WindowRec& rec) {
  if (!core.config.page_background) return;
  const std::string colour = core.config.page_background(system_prefers_dark());
  GdkRGBA rgba;
  // An empty colour or one GDK cannot parse leaves the layers as they were.
  if (colour.empty() || !gdk_rgba_parse(&rgba, colour.c_str())) return;
  // Until the page's first paint the web view shows this, not white.
  webkit_web_view_set_background_color(rec.view, &rgba);
  // The window's own, under the web view before it is drawn: one provider
  // per window, its rules replaced on each change.
  auto* provider = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(rec.window), "tarvik-background"));
  if (provider == nullptr) {
    provider = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(rec.window)), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The window's data takes over the reference from gtk_css_provider_new, and the style context
    // holds its own, so the provider goes with the window and is found again by the next call.
    g_object_set_data_full(G_OBJECT(rec.window), "tarvik-background", provider, g_object_unref);
  }
  // The X window's own background too: the server fills a window with it
  // the moment it maps, before GTK has drawn anything (else it shows what
  // lies under it, black on a bare display).
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(rec.window))) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(gdk, &rgba);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  // The parsed colour is written back as text, so the CSS gets GDK's form and not the configured
  // string: "#1e1e1e" becomes "rgb(30,30,30)". The doubled braces in the format come out as single
  // ones.
  gchar* said = gdk_rgba_to_string(&rgba);
  const std::string rule = text::format("window {{ background-color: {}; }}", std::string(said));
  g_free(said);
  gtk_css_provider_load_from_data(provider, rule.c_str(), -1, nullptr);
}

namespace {

// The X window exists only from here: its background is set now.
void on_realize(GtkWidget* widget, gpointer data) {
  auto* core = static_cast<Core*>(data);
  if (WindowRec* rec = core->find(GTK_WINDOW(widget))) paint_background(*core, *rec);
}

}  // namespace

const std::vector<std::unique_ptr<GdkPixbuf, Core::PixbufUnref>>& Core::window_icons() {
  if (icons_made) return icons;
  // Set before the checks, so an absent or unusable icon is not tried again: later calls return
  // the same list, empty or not.
  icons_made = true;
  const Icon* icon = config.icon ? &*config.icon : nullptr;
  // The pixels must be exactly four bytes each without row padding, as the pixbuf reads width ×
  // height × 4 bytes: 256 × 256 needs 262144. The limit of 4096 keeps the row length well within
  // an int.
  if (icon == nullptr || icon->width == 0 || icon->height == 0 || icon->width > 4096 || icon->height > 4096 ||
      icon->rgba.size() != static_cast<std::size_t>(icon->width) * icon->height * 4) {
    return icons;
  }
  // The bytes are not copied. The pixels in config.icon must stay unchanged in memory as long as
  // `drawn` is used, which includes its place in the list when no smaller size was made.
  GBytes* bytes = g_bytes_new_static(icon->rgba.data(), icon->rgba.size());
  GdkPixbuf* drawn = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                               static_cast<int>(icon->height), static_cast<int>(icon->width * 4));
  g_bytes_unref(bytes);
  // The sizes a desktop shows a window's icon at, not the drawing's own: GTK
  // hands every pixel it is given to the X server at the window's first
  // showing, and a 1024 px icon held that up by 0.5-0.9 s. Bilinear
  // reduction averages the area each pixel covers.
  for (const int size : {256, 128, 64, 48, 32, 24, 16}) {
    // Sizes larger than the drawing are left out rather than scaled up. A 100 × 100 icon starts at
    // 64.
    if (static_cast<std::uint32_t>(size) > icon->width || static_cast<std::uint32_t>(size) > icon->height) continue;
    // Only the largest size is reduced from the full drawing; the rest start from that result,
    // which has far fewer pixels to read. From 1024 px, 256 comes from the drawing and 128 to 16
    // from the 256.
    GdkPixbuf* from = icons.empty() ? drawn : icons.front().get();
    icons.emplace_back(gdk_pixbuf_scale_simple(from, size, size, GDK_INTERP_BILINEAR));
    if (icons.back() == nullptr) icons.pop_back();
  }
  // A drawing smaller than 16 px on a side yields no size above, so it is used as it is. The list
  // takes a reference of its own, because the one held here is dropped next.
  if (icons.empty()) icons.emplace_back(static_cast<GdkPixbuf*>(g_object_ref(drawn)));
  g_object_unref(drawn);
  return icons;
}

// For events that merely inform: the event is local and its prevented flag is not read afterwards,
// unlike in on_delete.
void Core::window_event(WindowRec& rec, WindowEvent::Kind kind) {
  if (!on_window) return;
  Window handle = window_handle(rec.label);
  WindowEvent event{kind};
  on_window(handle, event);
}

core::Result<Window> Core::build_window(WindowConfig config) {
  if (ended) return std::unexpected(std::string("the window shell has stopped"));
  // The label is the key by which handles and queued work find a window again, so two windows must
  // not share one.
  if (find(config.label) != nullptr) {
    return std::unexpected(text::format("a window labelled {} already exists", config.label));
  }
  auto rec = std::make_unique<WindowRec>();
  rec->label = config.label;
  rec->config = config;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  rec->window = GTK_WINDOW(window);
  gtk_window_set_title(rec->window, config.title.c_str());
  gtk_window_set_default_size(rec->window, static_cast<int>(std::lround(config.width)),
                              static_cast<int>(std::lround(config.height)));
  gtk_window_set_resizable(rec->window, config.resizable);
  gtk_window_set_decorated(rec->window, config.decorated);
  gtk_window_set_keep_above(rec->window, config.always_on_top);
  gtk_window_set_focus_on_map(rec->window, config.focused);
  // One side given is enough; the other falls back to 1, which sets no real limit.
  if (config.min_width || config.min_height) {
    set_min(rec->window, LogicalSize{config.min_width.value_or(1), config.min_height.value_or(1)});
  }
  // Both coordinates are needed. With one alone the placing is left to the window manager.
  if (config.x && config.y) {
    gtk_window_move(rec->window, static_cast<int>(std::lround(*config.x)), static_cast<int>(std::lround(*config.y)));
  }

  // Installed, the desktop's themed icon; GTK takes each size the theme
  // holds. Otherwise the drawn one, the same drawing.
  const std::string& icon_name = this->config.icon_name;
  // The parameter `config` describes this window and hides the member of the same name, so the
  // application's settings are reached through `this`.
  if (!icon_name.empty() && gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), icon_name.c_str())) {
    gtk_window_set_icon_name(rec->window, icon_name.c_str());
  } else if (!window_icons().empty()) {
    GList* list = nullptr;
    for (const auto& icon : window_icons()) list = g_list_append(list, icon.get());
    gtk_window_set_icon_list(rec->window, list);
    // This frees the list's nodes alone. The pixbufs belong to `icons`, and GTK has taken its own
    // references to them.
    g_list_free(list);
  }

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  if (menu) {
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(rec->window, accel);
    // The window holds a reference by now, which keeps `accel` valid for the calls below.
    g_object_unref(accel);
    if (config.menu_bar) {
      rec->menubar = build_menubar(*this, *rec, accel);
      gtk_box_pack_start(GTK_BOX(box), rec->menubar, FALSE, FALSE, 0);
    } else {
      // Without a menu bar there are no menu items to carry the shortcuts, so they are bound to
      // the window's group directly.
      bind_own_accelerators(*this, *rec, accel);
    }
  }

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  // The context, the content manager and the policies can be given only at construction. The view
  // takes its own references, so the two made here are released afterwards.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            manager, "website-policies", policies, nullptr));
  g_object_unref(manager);
  g_object_unref(policies);
  rec->view = view;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(
      settings, this->config.compositing ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  paint_background(*this, *rec);

  add_bridge(*this, *rec);
  wire_drop(*this, *rec);
  // The handlers are connected before the page is loaded, so the first navigation passes through
  // on_decide_policy too.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
  // Connected after the default handler, which creates the X window that paint_background then
  // colours.
  g_signal_connect_after(window, "realize", G_CALLBACK(on_realize), this);

  std::string uri = "app://localhost/" + (config.page.starts_with("/") ? config.page.substr(1) : config.page);
  webkit_web_view_load_uri(view, uri.c_str());
  // Shows the contents but not the window itself, so a window built hidden needs no more than
  // show() later.
  gtk_widget_show_all(box);
  WindowRec& kept = *rec;
  // The record must be listed before the window is shown: on_realize, on_configure and on_focus
  // look it up and do nothing without it. `kept` stays valid through the move, since only the
  // owning pointer changes place.
  windows.push_back(std::move(rec));
  if (config.visible) gtk_widget_show(window);
  if (config.visible && config.focused) gtk_window_present(kept.window);
  return window_handle(kept.label);
}

}  // namespace detail

// ---- Window ----

namespace {

// The result type is named at each call because it cannot be deduced from a lambda passed as a
// std::function.
template <class T>
core::Result<T> on_rec(const std::shared_ptr<Core>& core, const std::string& label,
                       const std::function<core::Result<T>(WindowRec&)>& work) {
  return core->with_window<T>(label, work);
}

// GTK measures in logical units and the physical types in device pixels; this whole-number factor
// converts between them.
int scale_of(WindowRec& rec) { return gtk_widget_get_scale_factor(GTK_WIDGET(rec.window)); }

}  // namespace

core::Result<void> Window::show() const {
  return on_rec<void>(core_, label_, [](WindowRec& r) -> core::Result<void> {
    gtk_widget_show(GTK_WIDGET(r.window));
    return {};
  });
}

core::Result<void> Window::hide() const {
  return on_rec<void>(core_, label_, [](WindowRec& r) -> core::Result<void> {
    gtk_widget_hide(GTK_WIDGET(r.window));
    return {};
  });
}

// Raising the window does not by itself put the keyboard in the page, so the web view takes the
// focus as well.
core::Result<void> Window::focus() const {
  return on_rec<void>(core_, label_, [](WindowRec& r) -> core::Result<void> {
    gtk_window_present(r.window);
    gtk_widget_grab_focus(GTK_WIDGET(r.view));
    return {};
  });
}

core::Result<void> Window::close() const {
  // Queued rather than waited for: the handler that decides may itself wait
  // on the caller.
  auto core = core_;
  std::string label = label_;
  // An unknown label is reported to the caller here. Success means that the close was queued, not
  // that the window has gone: on_delete's handler may still refuse it.
  auto exists = on_rec<void>(core_, label_, [](WindowRec&) -> core::Result<void> { return {}; });
  if (!exists) return exists;
  std::weak_ptr<Core> weak = core_;
  core_->queue.post([weak, label] {
    auto core = weak.lock();
    if (!core) return;
    // Looked up again by label, since the window may have been destroyed while the task waited;
    // then there is nothing left to do.
    if (WindowRec* rec = core->find(label)) gtk_window_close(rec->window);
  });
  return {};
}

// Skips the delete event, so no handler can prevent it. on_destroy runs inside the call and frees
// the record, so `r` must not be touched after it.
core::Result<void> Window::destroy() const {
  return on_rec<void>(core_, label_, [](WindowRec& r) -> core::Result<void> {
    gtk_widget_destroy(GTK_WIDGET(r.window));
    return {};
  });
}

core::Result<bool> Window::is_visible() const {
  return on_rec<bool>(core_, label_, [](WindowRec& r) -> core::Result<bool> {
    return gtk_widget_get_visible(GTK_WIDGET(r.window)) != FALSE;
  });
}

core::Result<double> Window::scale_factor() const {
  return on_rec<double>(core_, label_, [](WindowRec& r) -> core::Result<double> { return scale_of(r); });
}

// The content size without the window manager's frame, in device pixels: 800 × 600 at scale 2
// gives 1600 × 1200.
core::Result<PhysicalSize> Window::inner_size() const {
  return on_rec<PhysicalSize>(core_, label_, [](WindowRec& r) -> core::Result<PhysicalSize> {
    int w = 0, h = 0;
    gtk_window_get_size(r.window, &w, &h);
    int s = scale_of(r);
    return PhysicalSize{static_cast<std::uint32_t>(std::max(w, 0) * s), static_cast<std::uint32_t>(std::max(h, 0) * s)};
  });
}

core::Result<PhysicalSize> Window::outer_size() const {
  return on_rec<PhysicalSize>(core_, label_, [](WindowRec& r) -> core::Result<PhysicalSize> {
    int s = scale_of(r);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(r.window));
    // Before the window is realized there is no frame to measure, so the content size stands in
    // for it.
    if (gdk == nullptr) {
      int w = 0, h = 0;
      gtk_window_get_size(r.window, &w, &h);
      return PhysicalSize{static_cast<std::uint32_t>(w * s), static_cast<std::uint32_t>(h * s)};
    }
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return PhysicalSize{static_cast<std::uint32_t>(frame.width * s), static_cast<std::uint32_t>(frame.height * s)};
  });
}

core::Result<PhysicalPosition> Window::inner_position() const {
  return on_rec<PhysicalPosition>(core_, label_, [](WindowRec& r) -> core::Result<PhysicalPosition> {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(r.window));
    // Unlike outer_position, this has no substitute for a window not yet realized and returns an
    // error.
    if (gdk == nullptr) return std::unexpected(text::format("the window {} is not on the screen", r.label));
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    int s = scale_of(r);
    return PhysicalPosition{x * s, y * s};
  });
}

core::Result<PhysicalPosition> Window::outer_position() const {
  return on_rec<PhysicalPosition>(core_, label_, [](WindowRec& r) -> core::Result<PhysicalPosition> {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(r.window));
    int s = scale_of(r);
    if (gdk == nullptr) {
      int x = 0, y = 0;
      gtk_window_get_position(r.window, &x, &y);
      return PhysicalPosition{x * s, y * s};
    }
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return PhysicalPosition{frame.x * s, frame.y * s};
  });
}

core::Result<void> Window::set_position(PhysicalPosition position) const {
  return on_rec<void>(core_, label_, [position](WindowRec& r) -> core::Result<void> {
    int s = scale_of(r);
    // Whole-number division drops the remainder: at scale 2, x = 301 moves the window to 150,
    // which reads back as 300.
    gtk_window_move(r.window, position.x / s, position.y / s);
    return {};
  });
}

core::Result<void> Window::set_inner_size(LogicalSize size) const {
  return on_rec<void>(core_, label_, [size](WindowRec& r) -> core::Result<void> {
    // Written as a negated range so that a NaN, which fails every comparison, is refused as well.
    if (!(size.width >= 1 && size.height >= 1 && size.width < 1e5 && size.height < 1e5)) {
      return std::unexpected(text::format("{} × {} is not a window size", size.width, size.height));
    }
    gtk_window_resize(r.window, static_cast<int>(std::lround(size.width)), static_cast<int>(std::lround(size.height)));
    return {};
  });
}

core::Result<void> Window::set_min_inner_size(std::optional<LogicalSize> size) const {
  return on_rec<void>(core_, label_, [size](WindowRec& r) -> core::Result<void> {
    // Zero is allowed here, unlike in set_inner_size, because set_min raises it to 1. No size at
    // all removes the minimum.
    if (size && !(size->width >= 0 && size->height >= 0 && size->width < 1e5 && size->height < 1e5)) {
      return std::unexpected(text::format("{} × {} is not a window size", size->width, size->height));
    }
    detail::set_min(r.window, size);
    return {};
  });
}

core::Result<std::optional<Monitor>> Window::current_monitor() const {
  return on_rec<std::optional<Monitor>>(core_, label_, [](WindowRec& r) -> core::Result<std::optional<Monitor>> {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(r.window));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(r.window));
    // A window not yet realized is on no monitor, so the primary one stands in, then the first
    // listed. With no monitor the result is an empty optional, not an error.
    GdkMonitor* monitor = gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk)
                                         : gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return std::optional<Monitor>();
    return std::optional<Monitor>(detail::monitor_record(monitor));
  });
}

core::Result<void> Window::set_always_on_top(bool on) const {
  return on_rec<void>(core_, label_, [on](WindowRec& r) -> core::Result<void> {
    gtk_window_set_keep_above(r.window, on);
    return {};
  });
}

core::Result<void> Window::set_title(std::string title) const {
  // The title is captured by reference, which needs the work to have run before on_rec returns.
  return on_rec<void>(core_, label_, [&title](WindowRec& r) -> core::Result<void> {
    gtk_window_set_title(r.window, title.c_str());
    return {};
  });
}

// Name and payload are turned into strings of their own before queuing, since the caller's may be
// gone when the task runs. dump throws on text that is not valid UTF-8, and does so here in the
// caller. A window closed meanwhile is passed over silently.
void Window::emit(std::string_view event, const nlohmann::json& payload) const {
  std::string name(event);
  std::string body = payload.dump();
  std::weak_ptr<Core> weak = core_;
  std::string label = label_;
  core_->queue.post([weak, label, name, body] {
    auto core = weak.lock();
    if (!core) return;
    if (WindowRec* rec = core->find(label)) core->emit_to(*rec, name, body);
  });
}

}  // namespace tarvik::app::shell

// The pages' test program. It opens one window without a menu bar (its inner
// size is the page's size) on a private Xvfb display, serves ui/ and its own
// fixture pages (pages/) under the application's policy, and lets the page
// run its cases. The page reports through `invoke`; this program prints one
// line per check:
//   ok <name> | FAIL <name>: <detail> | measure <name> <value>
// and, for a person, tables ("  | … |") and PNG snapshots in --out.
// The exit status is 0 when every check held and the page said it was done.
//   tarvik_page_probe <page> [--theme=dark|light] [--animations=off]
//     [--width=1100] [--height=760] [--out=<dir>] [--bound=<s>]
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "supervise.hpp"
#include "tarvik/app/shell/app.hpp"
#include "tarvik/app/shell/embedded.hpp"

std::span<const tarvik::app::shell::EmbeddedFile> page_probe_ui();
std::span<const tarvik::app::shell::EmbeddedFile> page_probe_pages();

namespace {

using namespace tarvik::app::shell;
using nlohmann::json;
using namespace std::chrono_literals;

std::atomic<int> failures{0};
std::atomic<int> checks{0};
std::atomic<bool> done{false};
std::mutex out_mutex;

void line(const std::string& text) {
  std::lock_guard lock(out_mutex);
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

void check(const std::string& name, bool good, const std::string& detail) {
  checks++;
  if (good) return line("ok " + name);
  failures++;
  line("FAIL " + name + ": " + detail);
}

std::string option(int argc, char** argv, const std::string& name, const std::string& fallback) {
  std::string prefix = "--" + name + "=";
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a.starts_with(prefix)) return a.substr(prefix.size());
  }
  return fallback;
}

struct Options {
  std::string page;
  std::string theme = "dark";
  bool animations = true;
  double width = 1100;
  double height = 760;
  std::filesystem::path out;
  std::filesystem::path fixtures;
};

Options options;

template <class F>
void spawn(F&& work) {
  std::thread(std::forward<F>(work)).detach();
}

void finish(const App& app) {
  if (checks.load() == 0) check("page-reported", false, "the page ran no check");
  app.exit(failures.load() > 0 ? 1 : 0);
}

// A table the page made, printed for a person (the test reads only the
// ok/FAIL/measure lines).
void print_table(const json& payload) {
  std::ostringstream out;
  out << "table " << payload.value("title", std::string()) << "\n";
  const json rows = payload.value("rows", json::array());
  if (!rows.is_array()) return;
  for (const json& row : rows) {
    out << "  |";
    if (row.is_array()) {
      for (const json& cell : row) out << " " << (cell.is_string() ? cell.get<std::string>() : cell.dump()) << " |";
    }
    out << "\n";
  }
  std::string text = out.str();
  text.pop_back();
  line(text);
}

// Takes the page's snapshot, keeps it as <out>/<name>.png and answers the
// pixels at the points asked for ([r, g, b] each, null outside the image).
void snapshot(App app, std::string name, json points, Reply reply) {
  auto main = app.window("main");
  if (!main) return (void)reply.refuse("no main window");
  auto png = main->snapshot_png();
  if (!png) return (void)reply.refuse(png.error());
  if (!options.out.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(options.out, ignored);
    std::ofstream(options.out / (name + ".png"), std::ios::binary) << *png;
  }
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
  if (image == nullptr) {
    g_object_unref(loader);
    return (void)reply.refuse("the snapshot is not a PNG");
  }
  const int w = gdk_pixbuf_get_width(image);
  const int h = gdk_pixbuf_get_height(image);
  json pixels = json::array();
  if (points.is_array()) {
    for (const json& p : points) {
      if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) {
        pixels.push_back(nullptr);
        continue;
      }
      const int x = static_cast<int>(p[0].get<double>());
      const int y = static_cast<int>(p[1].get<double>());
      if (x < 0 || y < 0 || x >= w || y >= h) {
        pixels.push_back(nullptr);
        continue;
      }
      const guchar* px = gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image) +
                         x * gdk_pixbuf_get_n_channels(image);
      pixels.push_back(json::array({px[0], px[1], px[2]}));
    }
  }
  g_object_unref(loader);
  reply.json(json{{"width", w}, {"height", h}, {"pixels", pixels}}.dump());
}

// Sets the window's inner size and waits (up to 5 s) until it holds.
void resize(App app, double width, double height, Reply reply) {
  auto main = app.window("main");
  if (!main) return (void)reply.refuse("no main window");
  (void)main->set_inner_size(LogicalSize{width, height});
  auto deadline = std::chrono::steady_clock::now() + 5s;
  auto size = main->inner_size();
  while (std::chrono::steady_clock::now() < deadline) {
    size = main->inner_size();
    if (size && size->width == width && size->height == height) break;
    std::this_thread::sleep_for(20ms);
  }
  if (!size) return (void)reply.refuse(size.error());
  reply.json(json{{"width", size->width}, {"height", size->height}}.dump());
}

bool handle(App& app, Invoke& call) {
  const std::string& c = call.command;
  const json payload = std::holds_alternative<json>(call.payload) ? std::get<json>(call.payload) : json();
  Args args(c, call.payload);
  if (c == "probe_args") {
    call.reply.json(json{{"page", options.page}, {"theme", options.theme}, {"animations", options.animations}}.dump());
  } else if (c == "report") {
    auto name = args.text("name");
    auto good = args.flag("ok");
    if (!name || !good) return call.reply.refuse("a report needs name and ok"), true;
    auto detail = payload.value("detail", json());
    check(*name, *good, detail.is_string() ? detail.get<std::string>() : detail.dump());
    call.reply.json("null");
  } else if (c == "measure") {
    auto name = args.text("name");
    auto value = args.number("value");
    if (!name || !value) return call.reply.refuse("a measure needs name and value"), true;
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", *value);
    line("measure " + *name + " " + text);
    call.reply.json("null");
  } else if (c == "table") {
    print_table(payload);
    call.reply.json("null");
  } else if (c == "snapshot") {
    auto name = args.text("name");
    if (!name) return call.reply.refuse(name.error()), true;
    spawn([app, n = *name, points = payload.value("points", json::array()), reply = std::move(call.reply)]() mutable {
      snapshot(app, n, points, std::move(reply));
    });
  } else if (c == "resize") {
    auto w = args.number("width");
    auto h = args.number("height");
    if (!w || !h) return call.reply.refuse("a resize needs width and height"), true;
    spawn([app, w = *w, h = *h, reply = std::move(call.reply)]() mutable { resize(app, w, h, std::move(reply)); });
  } else if (c == "fixture") {
    auto name = args.text("name");
    if (!name) return call.reply.refuse(name.error()), true;
    std::ifstream in(options.fixtures / (*name + ".json"), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (!in && text.empty()) return call.reply.refuse("no fixture " + *name + " in " + options.fixtures.string()), true;
    if (!json::accept(text)) return call.reply.refuse("the fixture " + *name + " is not JSON"), true;
    call.reply.json(std::move(text));
  } else if (c == "done") {
    call.reply.json("null");
    done = true;
    spawn([app] { finish(app); });
  } else {
    return false;
  }
  return true;
}

int run_probe(int argc, char** argv) {
  options.page = argv[1];
  options.theme = option(argc, argv, "theme", "dark");
  options.animations = option(argc, argv, "animations", "on") != "off";
  options.width = std::atof(option(argc, argv, "width", "1100").c_str());
  options.height = std::atof(option(argc, argv, "height", "760").c_str());
  options.out = option(argc, argv, "out", "");
  options.fixtures = option(argc, argv, "fixtures", TARVIK_PAGE_FIXTURES);
  std::set_terminate([] {
    std::printf("FAIL terminate: the probe ended on an uncaught exception\n");
    std::fflush(stdout);
    _exit(1);
  });

  ShellConfig config;
  config.product_name = "Page probe";
  config.version = "1.0.0";
  config.identifier = "org.halvane.page-probe";
  // The application's policy: no inline script, no style attribute.
  config.csp = {"default-src 'self'", "connect-src ipc:", "style-src 'self' 'unsafe-inline'"};
  // As the application runs.
  config.compositing = false;
  WindowConfig main;
  main.label = "main";
  main.page = options.page + ".html";
  main.title = options.page;
  main.width = options.width;
  main.height = options.height;
  config.windows.push_back(main);
  auto ui = embedded_assets(page_probe_ui());
  auto own = embedded_assets(page_probe_pages());
  config.assets = [ui, own](std::string_view key) -> std::optional<Asset> {
    if (auto a = own(key)) return a;
    return ui(key);
  };

  auto built = Builder().invoke_handler(handle).build(config);
  if (!built) {
    std::printf("FAIL build: %s\n", built.error().c_str());
    return 1;
  }
  // This WebKitGTK's reduced motion is GTK's animations setting; set before
  // the first view.
  if (!options.animations) g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
  App app = *built;
  int bound = std::atoi(option(argc, argv, "bound", "60").c_str());
  if (bound > 10) {
    g_timeout_add_seconds(static_cast<guint>(bound - 5), [](gpointer) -> gboolean {
      std::printf("FAIL timeout: the page did not finish in time\n");
      std::fflush(stdout);
      _exit(124);
    }, nullptr);
  }
  app.run([](App&, RunEvent& e) {
    if (e.kind == RunEvent::Kind::exit) {
      if (!done.load()) check("page-done", false, "the window closed before the page said done");
      std::fflush(stdout);
      _exit(failures.load() > 0 ? 1 : 0);
    }
  });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tarvik_page_probe <page> [--theme=dark|light] [--animations=off] [--width=W] [--height=H] "
                         "[--out=<dir>] [--bound=<s>]\n");
    return 2;
  }
  if (std::getenv("TARVIK_PROBE_CHILD") == nullptr) {
    return probe::supervise(argc, argv, std::atoi(option(argc, argv, "bound", "60").c_str()));
  }
  return run_probe(argc, argv);
}

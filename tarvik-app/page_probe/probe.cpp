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
//     [--refuse-about]
// The small windows' real pages (settings, about) are served from ui/ with
// the harness and their cases added at the end of the body; their commands
// reach the application's own dispatcher and command bodies, the settings
// kept in a temporary file (TARVIK_SETTINGS).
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
#include "tarvik/app/commands/dispatch.hpp"
#include "tarvik/app/commands/settings_commands.hpp"
#include "tarvik/app/model/product.hpp"
#include "tarvik/app/shell/app.hpp"
#include "tarvik/app/shell/embedded.hpp"

std::span<const tarvik::app::shell::EmbeddedFile> page_probe_ui();
std::span<const tarvik::app::shell::EmbeddedFile> page_probe_pages();

namespace {

using namespace tarvik::app::shell;
using tarvik::app::calls::Args;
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
  std::string label = "main";
  bool refuse_about = false;
  std::string theme = "dark";
  bool animations = true;
  double width = 1100;
  double height = 760;
  std::filesystem::path out;
  std::filesystem::path fixtures;
};

Options options;

// ---- the small windows' commands ----

// The settings file's folder (removed at exit) and the file in it.
std::filesystem::path settings_root;
std::filesystem::path settings_folder() { return settings_root / "settings"; }
std::filesystem::path settings_file() { return settings_folder() / "settings.json"; }

// What "get_jobs" answers: the report the page last gave (the probe's
// machine is not the one the cases describe); "set_jobs" checks against its
// cores.
std::mutex jobs_mutex;
json jobs_report = json{{"setting", nullptr}, {"default", 2}, {"cores", 8}, {"by_cores", 2},
                        {"memory", 4},        {"share", 30},  {"env", nullptr}};

std::mutex links_mutex;
std::vector<std::string> links_opened;

std::shared_ptr<tarvik::app::model::AppHandle> app_handle;

const char* const about_refusal = "the build could not be read";

std::vector<tarvik::app::commands::Command> small_window_commands() {
  using namespace tarvik::app::commands;
  std::vector<Command> table;
  for (const Command& c : command_table()) {
    if (c.name != "get_jobs" && c.name != "set_jobs") table.push_back(c);
  }
  table.push_back({"get_jobs", Runs::main, [](const tarvik::app::model::AppHandle&, const Args&) -> Outcome {
                     std::lock_guard lock(jobs_mutex);
                     return Output{JsonText{jobs_report.dump()}};
                   }});
  // The real body, against the cores of the report the page sees.
  table.push_back({"set_jobs", Runs::main, [](const tarvik::app::model::AppHandle& app, const Args& args) -> Outcome {
                     auto jobs = args.optional_count("jobs");
                     if (!jobs) return std::unexpected(jobs.error());
                     unsigned cores = 0;
                     {
                       std::lock_guard lock(jobs_mutex);
                       const json c = jobs_report.value("cores", json());
                       if (c.is_number_integer() && c.get<long long>() >= 0) cores = static_cast<unsigned>(c.get<long long>());
                     }
                     return null_reply(tarvik::app::commands::set_jobs(*app.state, *jobs, cores));
                   }});
  table.push_back({"about_info", Runs::main, [](const tarvik::app::model::AppHandle&, const Args&) -> Outcome {
                     if (options.refuse_about) return std::unexpected(std::string(about_refusal));
                     return json_reply(tarvik::app::model::AboutJson{std::string(tarvik::app::model::product::version), "page probe"});
                   }});
  table.push_back({"open_link", Runs::main, [](const tarvik::app::model::AppHandle&, const Args& args) -> Outcome {
                     auto which = args.text("which");
                     if (!which) return std::unexpected(which.error());
                     std::lock_guard lock(links_mutex);
                     links_opened.push_back(*which);
                     return json_reply(*which);
                   }});
  return table;
}

// The small window's page from ui/ with the harness and its cases at the end
// of the body.
std::optional<Asset> with_cases(std::optional<Asset> page, const std::string& name) {
  if (!page) return page;
  const std::string tail = "<script src=\"harness.js\"></script>\n<script src=\"cases-util.js\"></script>\n<script src=\"" +
                           name + "-cases.js\"></script>\n";
  const auto at = page->bytes.rfind("</body>");
  if (at == std::string::npos) return std::nullopt;
  page->bytes.insert(at, tail);
  return page;
}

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
void snapshot(App app, std::string name, json points, tarvik::app::calls::Reply reply) {
  auto main = app.window(options.label);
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
void resize(App app, double width, double height, tarvik::app::calls::Reply reply) {
  auto main = app.window(options.label);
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

bool handle(App& app, tarvik::app::calls::Invoke& call) {
  const std::string& c = call.command;
  const json payload = std::holds_alternative<json>(call.payload) ? std::get<json>(call.payload) : json();
  tarvik::app::calls::Args args(c, call.payload);
  if (c == "probe_args") {
    call.reply.json(json{{"page", options.page},
                         {"theme", options.theme},
                         {"animations", options.animations},
                         {"refuse_about", options.refuse_about},
                         {"about_refusal", about_refusal}}
                        .dump());
  } else if (c == "jobs_report") {
    if (!payload.contains("report") || !payload["report"].is_object()) return call.reply.refuse("a report object"), true;
    std::lock_guard lock(jobs_mutex);
    jobs_report = payload["report"];
    call.reply.json("null");
  } else if (c == "links_opened") {
    std::lock_guard lock(links_mutex);
    call.reply.json(json(links_opened).dump());
  } else if (c == "settings_folder") {
    // "plain": the folder the settings file goes in becomes a plain file;
    // else a folder again.
    auto plain = args.flag("plain");
    if (!plain) return call.reply.refuse(plain.error()), true;
    std::error_code ec;
    std::filesystem::remove_all(settings_folder(), ec);
    if (*plain) {
      std::ofstream(settings_folder()) << "not a folder\n";
    } else {
      std::filesystem::create_directories(settings_folder(), ec);
    }
    call.reply.json("null");
  } else if (c == "settings_text") {
    std::ifstream in(settings_file(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    call.reply.json(json(text).dump());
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
  } else if (app_handle) {
    static const auto table = small_window_commands();
    return tarvik::app::commands::dispatch(*app_handle, call, table);
  } else {
    return false;
  }
  return true;
}

int run_probe(int argc, char** argv) {
  options.page = argv[1];
  // The small windows at their own sizes and labels.
  const bool settings = options.page == "settings";
  const bool about = options.page == "about";
  if (settings || about) options.label = options.page;
  options.theme = option(argc, argv, "theme", "dark");
  options.animations = option(argc, argv, "animations", "on") != "off";
  options.width = std::atof(option(argc, argv, "width", settings ? "400" : about ? "440" : "1100").c_str());
  options.height = std::atof(option(argc, argv, "height", settings || about ? "300" : "760").c_str());
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--refuse-about") options.refuse_about = true;
  }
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
  main.label = options.label;
  main.page = options.page + ".html";
  main.title = options.page;
  main.width = options.width;
  main.height = options.height;
  config.windows.push_back(main);
  auto ui = embedded_assets(page_probe_ui());
  auto own = embedded_assets(page_probe_pages());
  const std::string small_page = settings || about ? "/" + options.page + ".html" : std::string();
  config.assets = [ui, own, small_page](std::string_view key) -> std::optional<Asset> {
    if (!small_page.empty() && key == small_page) return with_cases(ui(key), options.page);
    if (auto a = own(key)) return a;
    return ui(key);
  };

  if (settings || about) {
    // A settings file of its own, in a folder the cases may break.
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvik-page-probe-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::printf("FAIL settings-folder: no temporary folder\n");
      return 1;
    }
    settings_root = pattern;
    std::filesystem::create_directories(settings_folder());
    setenv("TARVIK_SETTINGS", settings_file().c_str(), 1);
  }

  auto built = Builder()
                   .setup([settings, about](App& app) -> tarvik::core::Result<void> {
                     if (!settings && !about) return {};
                     auto handle = std::make_shared<tarvik::app::model::AppHandle>(tarvik::app::model::make_handle(
                         std::make_shared<tarvik::app::model::AppState>(),
                         [app](std::string_view event, std::string_view text) -> tarvik::core::Result<void> {
                           app.emit_json(event, std::string(text));
                           return {};
                         }));
                     tarvik::app::commands::load_settings(*handle);
                     app_handle = handle;
                     return {};
                   })
                   .invoke_handler(handle)
                   .build(config);
  if (!built) {
    std::printf("FAIL build: %s\n", built.error().c_str());
    return 1;
  }
  // This WebKitGTK's reduced motion is GTK's animations setting; set before
  // the first view.
  if (!options.animations) g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
  App app = *built;
  int bound = std::atoi(option(argc, argv, "bound", "180").c_str());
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
      if (!settings_root.empty()) std::filesystem::remove_all(settings_root);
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
    return probe::supervise(argc, argv, std::atoi(option(argc, argv, "bound", "180").c_str()));
  }
  return run_probe(argc, argv);
}

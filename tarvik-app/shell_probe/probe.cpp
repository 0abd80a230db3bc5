// The window shell's own test program. Each scenario opens real windows on a
// private Xvfb display, runs a page of its own (pages/) and the checks of one
// part of the shell, and prints one line per check:
//   ok <name> | FAIL <name>: <detail> | measure <name> <value>
// The exit status is 0 when every check held (other codes where a scenario
// is about the exit status itself).
//   tarvik_shell_probe <scenario> [--compositing=off] [--bytes=loopback] [--out=<file>] [--bound=<s>]
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include "tarvik/app/commands/apply.hpp"
#include "tarvik/app/commands/dispatch.hpp"
#include "tarvik/app/commands/settings_commands.hpp"
#include "tarvik/app/engine/targets.hpp"
#include "tarvik/app/model/model.hpp"
#include "tarvik/app/readout/readout_events.hpp"
#include "tarvik/app/runtime/json_writer.hpp"
#include "tarvik/app/shell/app.hpp"
#include "tarvik/app/shell/embedded.hpp"
#include "tarvik/app/shell/testing.hpp"

// Runs one scenario per process: main hands over to the supervisor unless the child variable is
// set, and run_probe then builds the shell, its windows and the handlers. The page drives the run
// by commands that handle() answers, and "done" or "page_ready" starts the backend's half of a
// scenario. That half runs on a worker thread, because it waits for work the main loop must do
// meanwhile. Handlers and workers meet in probe_state, and failed checks add up in one counter.
// That counter picks the code passed to app.exit, and the exit event ends the process with the
// stored status.
std::span<const tarvik::app::shell::EmbeddedFile> probe_pages();

namespace {

using namespace tarvik::app::shell;
using tarvik::app::calls::Args;
using nlohmann::json;
using namespace std::chrono_literals;

// Raised by fail() from whichever thread runs a check; the scenarios read it when they choose
// their exit code, so a check has to be made before that.
std::atomic<int> failures{0};
// The status the exit event ends the process with. An exit request that carries a code overwrites
// it; one without a code leaves what was stored here.
std::atomic<int> EXIT_CODE{0};
// Checks run on workers and in handlers at once; the lock keeps each printed line whole.
std::mutex out_mutex;

void ok(const std::string& name) {
  std::lock_guard lock(out_mutex);
  std::printf("ok %s\n", name.c_str());
  // Flushed line by line because the process ends through _exit, which does not write out what
  // stdio still holds.
  std::fflush(stdout);
}
void fail(const std::string& name, const std::string& detail) {
  failures++;
  std::lock_guard lock(out_mutex);
  std::printf("FAIL %s: %s\n", name.c_str(), detail.c_str());
  std::fflush(stdout);
}
void check(const std::string& name, bool good, const std::string& detail = "") {
  if (good) ok(name);
  else fail(name, detail);
}
// Prints a figure without judging it: the failure count is untouched, so a slow or large value
// does not change the exit status.
void measure(const std::string& name, double value) {
  std::lock_guard lock(out_mutex);
  std::printf("measure %s %.3f\n", name.c_str(), value);
  std::fflush(stdout);
}

// CLOCK_MONOTONIC is the same for all processes of a running system, so a start time that another
// process took from it and passed in TARVIK_PROBE_T0 can be subtracted here. The seconds are
// widened to 64 bits before the multiplication.
std::int64_t monotonic_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Looks from argv[2] on, since argv[1] is the scenario. The first match wins, and "--out=" gives
// an empty string, not the fallback.
std::string option(int argc, char** argv, const std::string& name, const std::string& fallback) {
  std::string prefix = "--" + name + "=";
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a.starts_with(prefix)) return a.substr(prefix.size());
  }
  return fallback;
}

// Bytes a receiver can work out from their index alone: 7, 38, 69 and so on, with index 8 giving
// 255 and index 9 wrapping to 30. As 31 is odd, 256 neighbouring bytes are all different, so a
// shifted or lost byte shows.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i * 31 + 7) & 255);
  return out;
}

// The thread is detached and nobody joins it, so the work must own what it uses: callers capture
// the App by value and move the reply in.
template <class F>
void spawn(F&& work) {
  std::thread(std::forward<F>(work)).detach();
}

// Waits on a worker for `ready`, polling every 20 ms up to `limit`.
bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit = 5000ms) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts, and a limit of zero still tests once.
  return ready();
}

// State shared by the command handler, the window and menu handlers and the workers. The scenario,
// the output path, the folder and the file list are written before the loop starts and only read
// afterwards; what changes during the run is atomic or under menu_mutex.
struct Probe {
  std::string scenario;
  std::string out;
  // Counts the "listening" calls; "burst" holds its events back until there are two.
  std::atomic<int> listening{0};
  // Stored before second_reported is raised, so whoever waits for the report reads the matching
  // result.
  std::atomic<bool> second_ok{false};
  std::atomic<bool> second_reported{false};
  // Counts second answers that a reply accepted; it stays 0 as long as they are refused.
  std::atomic<int> double_answers{0};
  // While set, the main window's close requests are prevented. Only close_checks sets it, so in
  // "lastwindow" the close goes through.
  std::atomic<bool> veto{false};
  std::atomic<int> close_requests{0};
  std::mutex menu_mutex;
  std::vector<std::string> menu_ids;
  std::filesystem::path dir;
  std::vector<std::string> files;
  std::atomic<bool> drawn{false};
};

Probe probe_state;

// The "commands" scenario: the application's dispatcher behind the probe's own
// commands, with one row of its own that sleeps on the pool.
std::shared_ptr<tarvik::app::model::AppHandle> app_handle;

// A short, valid 16-bit stereo WAV of silence, for the track list's commands.
void write_silent_wav(const std::filesystem::path& path) {
  // A tenth of a second: 4410 frames of two 16-bit samples make 17640 bytes of sound.
  const std::uint32_t rate = 44100, frames = 4410, channels = 2, bytes = frames * channels * 2;
  std::string data = "RIFF";
  // RIFF numbers are little-endian whatever the machine, so the bytes are taken out by shifts,
  // lowest first: 44100 (0xAC44) is written as 44 AC 00 00.
  auto u32 = [&data](std::uint32_t v) { for (int i = 0; i < 4; ++i) data += static_cast<char>((v >> (8 * i)) & 0xff); };
  auto u16 = [&data](std::uint16_t v) { data += static_cast<char>(v & 0xff); data += static_cast<char>(v >> 8); };
  // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the format chunk and 8 of the
  // data chunk's header make 36, and with the samples 17676.
  u32(36 + bytes);
  data += "WAVEfmt ";
  // The format chunk's 16 bytes: PCM, the channels, the rate, then bytes per second (176400) and
  // bytes per frame (4), which must agree with the 16 bits per sample at the end.
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(channels * 2);
  u16(16);
  data += "data";
  u32(bytes);
  data.append(bytes, '\0');
  std::ofstream(path, std::ios::binary) << data;
}

// Links two commands with a running apply: "hold_apply" raises the flag, the hook in the apply
// polls it, "release_apply" lowers it. It is atomic because the apply polls while a command
// writes.
struct ApplyGate {
  std::atomic<bool> held{false};
};
ApplyGate apply_gate;

std::vector<tarvik::app::commands::Command> probe_command_table() {
  using namespace tarvik::app::commands;
  // A copy, so that the probe's rows are added without touching the application's own table.
  auto table = std::vector<Command>(command_table().begin(), command_table().end());
  // Sleeps for the time the page asks, so a page can have a blocking command pending while it
  // makes other calls.
  table.push_back({"sleep", Runs::blocking, [](const tarvik::app::model::AppHandle&, const Args& args) -> Outcome {
                     auto ms = args.count("ms");
                     if (!ms) return std::unexpected(ms.error());
                     std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
                     return json_reply(std::string("slept"));
                   }});
  // The page holds an apply after its master render until it lets it go,
  // so that it can call while the apply runs (bounded: 30 s).
  table.push_back({"hold_apply", Runs::main, [](const tarvik::app::model::AppHandle&, const Args&) -> Outcome {
                     // Raised before the hook is installed, so an apply that meets the hook finds
                     // the gate already closed.
                     apply_gate.held = true;
                     tarvik::app::commands::set_apply_seam_for_tests([](tarvik::app::commands::ApplyPoint point) {
                       // The other points of an apply pass at once. The hook stays installed after
                       // the release, but with the flag down its loop ends immediately.
                       if (point != tarvik::app::commands::ApplyPoint::rendered) return;
                       const auto until = std::chrono::steady_clock::now() + 30s;
                       while (apply_gate.held.load() && std::chrono::steady_clock::now() < until)
                         std::this_thread::sleep_for(2ms);
                     });
                     return null_reply();
                   }});
  table.push_back({"release_apply", Runs::main, [](const tarvik::app::model::AppHandle&, const Args&) -> Outcome {
                     apply_gate.held = false;
                     return null_reply();
                   }});
  return table;
}

// The "make" and "export" scenarios' model: the tracks named by TARVIK_PROBE_TRACKS
// (paths joined by ':') and the streaming profile; empty for other scenarios.
tarvik::app::model::Model make_scenario_model() {
  tarvik::app::model::Model model;
  const char* tracks = std::getenv("TARVIK_PROBE_TRACKS");
  // An unset variable and an empty one both give the default model, without tracks and with no
  // profile chosen here.
  if (tracks == nullptr || *tracks == '\0') return model;
  model.profile = tarvik::app::engine::Profile{tarvik::app::engine::Profile::streaming};
  std::string rest = tracks;
  // For "a.wav:b.wav" the first pass finds the colon at 5 and adds a.wav, and the step leaves
  // "b.wav". The second pass finds none, adds the rest and empties the string, which ends the
  // loop. The colon is declared in the loop's head because the step needs what the body found. Two
  // colons in a row add a track with an empty path; a trailing one adds nothing.
  for (std::size_t colon; !rest.empty(); rest = colon == std::string::npos ? "" : rest.substr(colon + 1)) {
    colon = rest.find(':');
    model.tracks.emplace_back(rest.substr(0, colon));
  }
  // Named as adding them from the page names them.
  tarvik::app::model::Model::renumber_bases(model.tracks);
  return model;
}

WindowConfig window(std::string label, std::string page, double w, double h) {
  WindowConfig c;
  c.label = std::move(label);
  c.page = std::move(page);
  // Read from c.label, since the parameter was moved from two lines above.
  c.title = c.label;
  c.width = w;
  c.height = h;
  return c;
}

std::string size_text(const PhysicalSize& s) { return std::to_string(s.width) + " × " + std::to_string(s.height); }

void finish(const App& app) { app.exit(failures.load() > 0 ? 1 : 0); }

// ---- backend halves of the scenarios ----

void page_checks(App app) {
  // The early return leaves only this lambda, so a missing window fails its own check and the
  // others are still measured.
  auto expect_size = [&](const std::string& label, std::uint32_t w, std::uint32_t h) {
    auto win = app.window(label);
    if (!win) return fail("window-" + label, "no such window");
    auto size = win->inner_size();
    check("window-" + label + "-size", size && size->width == w && size->height == h,
          size ? size_text(*size) : size.error());
  };
  // These sizes repeat the ones run_probe and its setup give to window(); change them together.
  expect_size("main", 1100, 792);
  expect_size("settings", 400, 300);
  expect_size("about", 440, 300);
  auto main = app.window("main");
  if (main) {
    (void)main->set_inner_size(LogicalSize{600, 400});
    // The new size is read back after a fixed pause, because the window system applies a resize
    // later than the call.
    std::this_thread::sleep_for(300ms);
    auto size = main->inner_size();
    // 600 × 400 was asked for, below the window's minimum of 1100 × 760, so both sides must have
    // stayed at or above it. The next request, 1300 × 900, lies above the minimum and has to be
    // met exactly.
    check("window-main-minimum", size && size->width >= 1100 && size->height >= 760, size ? size_text(*size) : "");
    (void)main->set_inner_size(LogicalSize{1300, 900});
    std::this_thread::sleep_for(300ms);
    size = main->inner_size();
    check("window-main-grows", size && size->width == 1300 && size->height == 900, size ? size_text(*size) : "");
  }
  finish(app);
}

void event_checks(App app) {
  // Menu: a click and an accelerator reach the handler with the item's id.
  auto clicked = testing::click_menu_item(app, "main", "probe-click");
  check("menu-click-sent", clicked.has_value(), clicked ? "" : clicked.error());
  auto pressed = testing::press_accelerator(app, "main", "CmdOrCtrl+Shift+L");
  check("menu-accelerator-sent", pressed.has_value(), pressed ? "" : pressed.error());
  auto comma = testing::press_accelerator(app, "main", "CmdOrCtrl+,");
  check("menu-accelerator-comma-sent", comma.has_value(), comma ? "" : comma.error());
  // The three triggers only send; their ids arrive later through the menu handler, which takes the
  // same mutex.
  bool got = wait_for([] {
    std::lock_guard lock(probe_state.menu_mutex);
    return probe_state.menu_ids.size() >= 3;
  });
  {
    std::lock_guard lock(probe_state.menu_mutex);
    std::string ids;
    for (auto& i : probe_state.menu_ids) ids += i + " ";
    // The comparison is with the whole list, so a wrong order, a doubled id or an extra one fails
    // as well as a missing one.
    check("menu-handler-ids", got && probe_state.menu_ids == std::vector<std::string>{"probe-click", "probe-accel", "probe-comma"}, ids);
  }
  // A message dialog with custom buttons returns the one chosen.
  std::atomic<int> chosen{-2};
  // In `chosen`, -2 means no answer yet, -1 a dialog that ended without a choice, and anything
  // else the button's index. "Keep going" is the second of three, hence the 1 expected below.
  app.message(MessageDialog{"Quit Probe?", "Masters are being made.", DialogKind::warning, {"Quit", "Keep going", "Later"}, "main"},
              [&chosen](std::optional<std::size_t> i) { chosen = i ? static_cast<int>(*i) : -1; });
  bool open = wait_for([&] { return !testing::open_dialogs(app).empty(); });
  auto titles = testing::open_dialogs(app);
  check("dialog-open", open && titles.size() == 1 && titles[0] == "Quit Probe?", titles.empty() ? "" : titles[0]);
  auto answered = testing::answer_dialog(app, "Keep going");
  check("dialog-button-clicked", answered.has_value(), answered ? "" : answered.error());
  // The result can be ignored: if no answer came, the value is still -2 and the next check fails
  // and prints it.
  wait_for([&] { return chosen.load() != -2; });
  check("dialog-returns-chosen", chosen.load() == 1, std::to_string(chosen.load()));
  check("dialog-closed", testing::open_dialogs(app).empty());
  finish(app);
}

void close_checks(App app) {
  auto main = app.window("main");
  if (!main) return fail("close", "no main window");
  // Set before the close is sent, so the window event handler finds it when the request arrives.
  probe_state.veto = true;
  auto sent = main->close();
  check("close-request-sent", sent.has_value(), sent ? "" : sent.error());
  wait_for([] { return probe_state.close_requests.load() > 0; });
  // Leaves time for a second request or for the window to go, either of which would break the
  // check that follows.
  std::this_thread::sleep_for(300ms);
  check("close-vetoed", probe_state.close_requests.load() == 1 && app.window("main").has_value(),
        std::to_string(probe_state.close_requests.load()));
  // Queries and moves from this worker thread.
  auto scale = main->scale_factor();
  check("worker-scale", scale && *scale == 1.0);
  auto inner = main->inner_size();
  check("worker-inner-size", inner && inner->width == 1100 && inner->height == 792, inner ? size_text(*inner) : "");
  auto monitor = main->current_monitor();
  // Holds only on a display of 1600 × 1000 at scale 1, so the display's set-up and these numbers
  // belong together.
  check("worker-monitor", monitor && *monitor && (*monitor)->size.width == 1600 && (*monitor)->size.height == 1000 &&
                              (*monitor)->work_area_size.width > 0 && (*monitor)->scale == 1.0);
  auto moved = main->set_position(PhysicalPosition{120, 80});
  std::this_thread::sleep_for(300ms);
  auto at = main->outer_position();
  check("worker-move", moved && at && at->x == 120 && at->y == 80,
        at ? std::to_string(at->x) + "," + std::to_string(at->y) : at.error());
  auto inner_at = main->inner_position();
  // The content can lie no further left or up than the window's outer corner, which was just moved
  // to 120, 80; how much a frame adds is left open.
  check("worker-inner-position", inner_at && inner_at->x >= 120 && inner_at->y >= 80);
  auto hidden = main->hide();
  auto vis = main->is_visible();
  check("worker-hide", hidden && vis && !*vis);
  (void)main->show();
  vis = main->is_visible();
  check("worker-show", vis && *vis);
  auto top = main->set_always_on_top(true);
  check("worker-keep-in-front", top.has_value());
  auto gone = app.window("nowhere");
  check("unknown-label-none", !gone.has_value());
  // A window built, focused and destroyed from this worker.
  auto extra = app.build_window(window("extra", "small.html", 440, 300));
  check("worker-build", extra.has_value(), extra ? "" : extra.error());
  if (extra) {
    check("worker-focus", extra->focus().has_value());
    auto labels = app.window_labels();
    check("window-labels", labels == std::vector<std::string>{"main", "extra"});
    // The order counts: the window is destroyed first, and only then is its label looked up.
    check("worker-destroy", extra->destroy().has_value() && !app.window("extra").has_value());
    // The handle outlives its window; a query on it has to come back as an error naming the label.
    auto after = extra->inner_size();
    check("gone-window-fails", !after && after.error() == "the window extra is gone", after ? "" : after.error());
  }
  // Closures on the main thread, waited for from here; one posted from
  // inside another runs in place instead of waiting on itself.
  std::atomic<bool> on_main{false}, nested{false};
  // The closure may use this function's locals by reference because run_on_main returns only after
  // it has run.
  auto ran = app.run_on_main([&] {
    on_main = app.on_main_thread();
    nested = app.run_on_main([&] {}).has_value();
  });
  check("run-on-main-from-worker", ran.has_value() && on_main.load() && nested.load());
  std::vector<int> order;
  std::mutex order_mutex;
  // post() does not wait, and the closures use locals by reference. The empty run_on_main after
  // the loop is what waits: it comes behind the hundred in the queue, so the list is complete when
  // it is read.
  for (int i = 0; i < 100; ++i) app.post([&order, &order_mutex, i] {
    std::lock_guard lock(order_mutex);
    order.push_back(i);
  });
  (void)app.run_on_main([] {});
  {
    std::lock_guard lock(order_mutex);
    // The length is tested first, and the loop stops at the first mismatch, so a short list is
    // never indexed past its end.
    bool in_order = order.size() == 100;
    for (int i = 0; in_order && i < 100; ++i) in_order = order[i] == i;
    check("posted-closures-in-order", in_order, std::to_string(order.size()));
  }
  // The process is to end with 3; failures print above it.
  app.exit(failures.load() > 0 ? 1 : 3);
}

void snapshot_checks(App app) {
  // Gives the page time to be drawn before its picture is taken.
  std::this_thread::sleep_for(300ms);
  auto main = app.window("main");
  auto png = main->snapshot_png();
  if (!png) return fail("snapshot", png.error()), finish(app);
  if (!probe_state.out.empty()) {
    std::ofstream(probe_state.out, std::ios::binary) << *png;
  }
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  // The picture belongs to the loader, so the loader is released only after the last pixel has
  // been read. It is null when the bytes could not be decoded.
  GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
  auto inner = main->inner_size();
  if (image == nullptr || !inner) {
    fail("snapshot-decodes", "not a PNG");
  } else {
    int w = gdk_pixbuf_get_width(image), h = gdk_pixbuf_get_height(image);
    check("snapshot-window-size", static_cast<std::uint32_t>(w) == inner->width && static_cast<std::uint32_t>(h) == inner->height,
          std::to_string(w) + " × " + std::to_string(h));
    auto at = [&](int x, int y) {
      // Rows can be padded, so the step from row to row is the rowstride and not width times
      // channels.
      return gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image) + x * gdk_pixbuf_get_n_channels(image);
    };
    auto near = [](const guchar* p, int r, int g, int b) {
      // Each channel may be off by 2: for a red of 10, the values 8 to 12 pass and 13 does not.
      return std::abs(p[0] - r) <= 2 && std::abs(p[1] - g) <= 2 && std::abs(p[2] - b) <= 2;
    };
    auto rgb = [](const guchar* p) { return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]); };
    // The page's background in the middle and in the far corner (the page
    // fills the window below the menu bar), and the text its nonce style
    // colours green drawn in the top band.
    const guchar* middle = at(w / 2, h * 3 / 4);
    const guchar* corner = at(w - 2, h - 2);
    // Counts green pixels in the top left 400 × 120 at most; 50 are enough, so the check does not
    // depend on the exact shape of the letters.
    int green = 0;
    for (int y = 0; y < std::min(h, 120); ++y) {
      for (int x = 0; x < std::min(w, 400); ++x) {
        const guchar* p = at(x, y);
        green += p[1] > 150 && p[0] < 80 && p[2] < 120 ? 1 : 0;  // rgb(0, 200, 0) and its smoothed edges
      }
    }
    check("snapshot-shows-page", near(middle, 10, 120, 200) && near(corner, 10, 120, 200) && green >= 50,
          rgb(middle) + " " + rgb(corner) + " green " + std::to_string(green));
  }
  g_object_unref(loader);
  finish(app);
}

// Sends raw bytes to the loopback endpoint and returns what it answered.
std::string ask_endpoint(std::uint16_t port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // A receive that stays silent for 10 s ends the read, so an endpoint that neither answers nor
  // closes cannot hold the scenario.
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // Ends the sending side only: the endpoint sees that no more of the request will come, while
    // its answer can still be read.
    shutdown(fd, SHUT_WR);
    char buf[4096];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return answer;
}

void endpoint_checks(App app) {
  std::uint16_t port = testing::loopback_port(app);
  // The status line alone. Without a line end, find() gives npos and the whole answer is returned,
  // so an empty answer stays empty.
  auto status = [](const std::string& answer) { return answer.substr(0, answer.find("\r\n")); };
  struct Case {
    std::string name, request, want;
  };
  // An empty `want` means no answer at all is expected, as for the request whose headers never end
  // and the one with a path of 40000 letters.
  const std::vector<Case> cases = {
      {"endpoint-no-token", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 403 Forbidden"},
      {"endpoint-wrong-token", "GET /00000000000000000000000000000000/1-x HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden"},
      {"endpoint-no-id", "GET /abc HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden"},
      {"endpoint-post", "POST /x/y HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
      {"endpoint-garbage", std::string("\x01\x02\xff\r\n\r\n", 7), "HTTP/1.1 400 Bad Request"},
      {"endpoint-unfinished", "GET / HTTP/1.1\r\n", ""},
      {"endpoint-oversized", "GET /" + std::string(40000, 'a') + " HTTP/1.1\r\n\r\n", ""},
  };
  for (const Case& c : cases) {
    std::string got = status(ask_endpoint(port, c.request));
    check(c.name, got == c.want, got);
  }
}

// ---- commands of the probe page ----

bool handle(App& app, tarvik::app::calls::Invoke& call) {
  // The result says whether the command was known, not whether it succeeded: a refusal is an
  // answer too, hence the "refuse(...), true" returns. The reply must be moved into a worker that
  // answers later.
  const std::string& c = call.command;
  tarvik::app::calls::Args args(c, call.payload);
  auto answer_null = [&] { call.reply.json("null"); };
  // Answers once on either path: with the argument's own error, or through `then` with the value.
  auto pass = [&](auto result, auto then) {
    if (!result) call.reply.refuse(result.error());
    else then(*result);
  };
  if (c == "scenario") {
    call.reply.json(json(probe_state.scenario).dump());
  } else if (c == "window_label") {
    call.reply.json(json(call.window).dump());
  } else if (c == "report") {
    auto name = args.text("name");
    auto good = args.flag("ok");
    auto detail = args.optional_text("detail");
    // A detail may be left out, but one of the wrong kind refuses the report, as a missing name or
    // flag does.
    if (!name || !good || !detail) return call.reply.refuse("bad report"), true;
    check(*name, *good, detail->value_or(""));
    answer_null();
  } else if (c == "measure") {
    auto name = args.text("name");
    auto value = args.number("value");
    if (name && value) measure(*name, *value);
    answer_null();
  } else if (c == "done") {
    answer_null();
    // In these two scenarios the page's part is followed by the backend's, which calls finish()
    // itself; the others end here.
    if (probe_state.scenario == "page") spawn([app] { page_checks(app); });
    else if (probe_state.scenario == "events") spawn([app] { event_checks(app); });
    else finish(app);
  } else if (c == "page_ready") {
    answer_null();
    // Only the main window's page starts a scenario's backend half, whatever other windows load.
    if (call.window != "main") return true;
    if (probe_state.scenario == "close") spawn([app] { close_checks(app); });
    else if (probe_state.scenario == "snapshot") spawn([app] { snapshot_checks(app); });
    else if (probe_state.scenario == "lastwindow") {
      // A code stored earlier (as a verdict would store it) is the status
      // when the last window closes.
      EXIT_CODE = 7;
      // This close request is not vetoed, and an exit request without a code leaves the 7 in place
      // as the status.
      spawn([app] { (void)app.window("main")->close(); });
    } else if (probe_state.scenario == "hang") {
      // The main thread never comes back: only the outer bound ends this.
      for (;;) pause();
    }
  } else if (c == "echo") {
    const auto& payload = std::get<json>(call.payload);
    call.reply.json(payload.value("value", json()).dump());
  } else if (c == "sum") {
    auto a = args.number("a");
    auto b = args.number("b");
    if (!a) return call.reply.refuse(a.error()), true;
    if (!b) return call.reply.refuse(b.error()), true;
    call.reply.json(json(*a + *b).dump());
  } else if (c == "sum_or_zero") {
    call.reply.json("0");
  } else if (c == "index_of") {
    pass(args.index("index"), [&](std::uint64_t i) { call.reply.json(json(i).dump()); });
  } else if (c == "bytes") {
    pass(args.count("n"), [&](std::uint64_t n) { call.reply.bytes(pattern(n)); });
  } else if (c == "preview") {
    // 20 s of stereo at 44.1 kHz, both sides, 32-bit float: about 14 MB,
    // made once so that the bench times the journey, not the making.
    static const std::vector<std::uint8_t> preview = pattern(14 * 1024 * 1024);
    call.reply.bytes(preview);
  } else if (c == "bad_json") {
    call.reply.json("{not json");
  } else if (c == "emit_solo") {
    app.emit("solo", json{{"n", 1}});
    answer_null();
  } else if (c == "refuse") {
    call.reply.refuse("nothing to do here: the sentence comes back unchanged");
  } else if (c == "worker_echo" || c == "worker_bytes") {
    // Copied because the worker still reads it after this handler has returned.
    json payload = std::get<json>(call.payload);
    auto n = args.optional_count("n");
    spawn([reply = std::move(call.reply), payload, c, n = n ? n->value_or(0) : 0]() mutable {
      // Up to 19 ms at random, so answers to calls made together come back in another order than
      // the calls; each must still reach its own caller.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::rand() % 20));
      if (c == "worker_bytes") reply.bytes(pattern(n));
      else reply.json(payload.value("value", json()).dump());
      // A second answer is refused by the channel.
      if (reply.json("\"again\"")) probe_state.double_answers++;
    });
  } else if (c == "endpoint_checks") {
    // On a worker, since the checks block on sockets; the page gets its reply only when all cases
    // have been tried.
    spawn([app, reply = std::move(call.reply)]() mutable {
      endpoint_checks(app);
      reply.json("null");
    });
  } else if (c == "answer_counts") {
    call.reply.json(json{{"double_answers", probe_state.double_answers.load()}}.dump());
  } else if (c == "drop_reply") {
    // Moves the reply into a local that dies unanswered, which shows the page what a dropped reply
    // does to its call.
    spawn([reply = std::move(call.reply)]() mutable { tarvik::app::calls::Reply gone = std::move(reply); });
  } else if (c == "listening") {
    probe_state.listening++;
    answer_null();
  } else if (c == "second_seen") {
    auto good = args.flag("ok");
    probe_state.second_ok = good && *good;
    probe_state.second_reported = true;
    answer_null();
  } else if (c == "second_result") {
    spawn([reply = std::move(call.reply)]() mutable {
      // After 20 s without a report second_ok is still false, so the page gets "false" instead of
      // waiting on.
      wait_for([] { return probe_state.second_reported.load(); }, 20000ms);
      reply.json(probe_state.second_ok.load() ? "true" : "false");
    });
  } else if (c == "burst") {
    auto n = args.count("n");
    answer_null();
    std::uint64_t count = n ? *n : 0;
    spawn([app, count] {
      // Events sent before both windows listen would be missed, and the page's count would be
      // short.
      wait_for([] { return probe_state.listening.load() >= 2; });
      for (std::uint64_t i = 0; i < count; ++i) app.emit("tick", json{{"i", i}});
    });
  } else if (c == "burst_threads") {
    // Four threads at once, each numbering its own events.
    answer_null();
    spawn([app] {
      std::vector<std::thread> threads;
      for (int t = 0; t < 4; ++t) {
        threads.emplace_back([app, t] {
          for (int i = 0; i < 100; ++i) app.emit("multi", json{{"t", t}, {"i", i}});
        });
      }
      for (auto& th : threads) th.join();
    });
  } else if (c == "panel_files") {
    call.reply.json(json{{"dir", probe_state.dir.string()}, {"files", probe_state.files}}.dump());
  } else if (c == "arm_panel") {
    auto paths = std::get<json>(call.payload).value("paths", json());
    std::optional<std::vector<std::string>> chosen;
    // Without a list of paths `chosen` stays empty, which is not the same as a list with no
    // entries.
    if (paths.is_array()) chosen = paths.get<std::vector<std::string>>();
    answer_null();
    // The command is answered first, because the page opens the panel only after arming it; the
    // worker then waits for the panel to appear.
    spawn([app, chosen] {
      if (!wait_for([&] { return testing::open_panels(app) > 0; })) return fail("panel-opened", "no panel within 5 s");
      auto r = testing::answer_panel(app, chosen);
      if (!r) fail("panel-answered", r.error());
    });
  } else if (c == "drag") {
    auto drop = args.flag("drop");
    bool d = drop && *drop;
    spawn([app, d, reply = std::move(call.reply)]() mutable {
      auto r = testing::drag_files(app, "main", probe_state.files, d);
      if (r) reply.json("null");
      else reply.refuse(r.error());
    });
  } else if (c == "drawn") {
    answer_null();
    // The exchange lets only the first "drawn" of the main window measure and end the run; later
    // ones are just answered.
    if (call.window != "main" || probe_state.drawn.exchange(true)) return true;
    const char* t0 = std::getenv("TARVIK_PROBE_T0");
    // The start time is in nanoseconds, so dividing by 1e6 gives milliseconds; -1 marks a run that
    // was given none.
    double ms = t0 != nullptr ? (monotonic_ns() - std::atoll(t0)) / 1e6 : -1;
    measure("first-draw-ms", ms);
    // CPU time spent so far by this process and by the web processes: what
    // the first draw costs whatever else the machine is doing.
    auto cpu_ms = [](const std::string& stat_path) {
      std::ifstream stat(stat_path);
      std::string all((std::istreambuf_iterator<char>(stat)), {});
      // The second field of a /proc stat line is the program's name in parentheses and may itself
      // hold spaces or parentheses, so fields are counted from the last one.
      auto close = all.rfind(')');
      if (close == std::string::npos) return 0.0;
      std::istringstream rest(all.substr(close + 2));
      std::string field;
      double utime = 0, stime = 0;
      // After ") " comes field 3, the state, so the count starts there; 14 and 15 are user and
      // system time in clock ticks. At 100 ticks a second, 30 and 10 make 400 ms.
      for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::atof(field.c_str());
        if (i == 15) stime = std::atof(field.c_str());
      }
      return (utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    };
    measure("ui-cpu-ms", cpu_ms("/proc/self/stat"));
    double web = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::string name = entry.path().filename().string();
      // Only the folders whose names are all digits are processes. One that ends during the walk
      // leaves an empty text and is skipped below.
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string all((std::istreambuf_iterator<char>(stat)), {});
      auto close = all.rfind(')');
      if (close == std::string::npos) continue;
      // In ") S 123" the parent's id starts four characters after the parenthesis. Only direct
      // children of this process are added up.
      int ppid = std::atoi(all.c_str() + close + 4);
      if (ppid == getpid()) web += cpu_ms((entry.path() / "stat").string());
    }
    measure("web-cpu-ms", web);
    spawn([app] {
      std::this_thread::sleep_for(500ms);
      auto m = testing::memory();
      measure("ui-process-mib", m.ui_kib / 1024.0);
      measure("web-processes-mib", m.web_kib / 1024.0);
      measure("web-processes", m.web_processes);
      finish(app);
    });
  } else if (c == "track_folder") {
    // Two readable tracks in a folder of their own.
    const auto folder = probe_state.dir / "tracks";
    std::filesystem::create_directories(folder);
    for (const char* name : {"first.wav", "second.wav"}) write_silent_wav(folder / name);
    call.reply.json(json(folder.string()).dump());
  } else if (c == "export_folder") {
    // An empty folder of its own to export into.
    const auto folder = probe_state.dir / "export";
    std::filesystem::create_directories(folder);
    call.reply.json(json(folder.string()).dump());
  } else if (c == "emit_readout" && app_handle) {
    tarvik::app::readout::emit_readout(*app_handle);
    answer_null();
  } else if (app_handle) {
    // Built at the first command that gets this far and kept. The names tested above come first,
    // so a probe command hides an application command of the same name.
    static const auto table = probe_command_table();
    return tarvik::app::commands::dispatch(*app_handle, call, table);
  } else {
    return false;
  }
  return true;
}

int run_probe(int argc, char** argv) {
  probe_state.scenario = argv[1];
  probe_state.out = option(argc, argv, "out", "");
  bool compositing = option(argc, argv, "compositing", "on") != "off";
  std::string s = probe_state.scenario;
  // Covers the worker threads too: an exception that leaves one becomes a FAIL line and status 1.
  std::set_terminate([] {
    std::printf("FAIL terminate: the probe ended on an uncaught exception\n");
    std::fflush(stdout);
    _exit(1);
  });

  // In the temporary folder the supervisor gives the probe, which holds
  // nothing else: the panel's listing of its parent stays short.
  std::string tmpl = (std::filesystem::temp_directory_path() / "tarvik-probe-XXXXXX").string();
  // mkdtemp writes the final name over the X's in the string itself. If it fails, the folder and
  // the file list stay empty, and the exit handler then has nothing to remove.
  if (mkdtemp(tmpl.data()) != nullptr) {
    probe_state.dir = tmpl;
    for (const char* name : {"one.wav", "two.wav"}) {
      // Four bytes are no readable sound; these files serve as names for the panel and the drag.
      // The readable ones come from "track_folder".
      std::ofstream(probe_state.dir / name) << "RIFF";
      probe_state.files.push_back((probe_state.dir / name).string());
    }
  }

  ShellConfig config;
  config.product_name = "Probe";
  config.version = "1.0.0";
  config.identifier = "org.halvane.shell-probe";
  // The bench replaces the entry at index 1, so connect-src has to stay second.
  config.csp = {"default-src 'self'", "connect-src ipc:", "style-src 'self' 'unsafe-inline'"};
  // The bench compares with the page scheme, which needs 'self' to connect.
  if (s == "bench") config.csp[1] = "connect-src ipc: 'self'";
  config.compositing = compositing;
  if (option(argc, argv, "bytes", "shared") == "loopback") config.byte_route = ShellConfig::ByteRoute::loopback;
  WindowConfig main = window("main", "index.html", 1100, 792);
  main.min_width = 1100;
  main.min_height = 760;
  config.windows.push_back(main);
  auto pages = embedded_assets(probe_pages());
  config.assets = [pages](std::string_view key) -> std::optional<Asset> {
    // As many bytes as the "preview" command answers, so the two routes carry the same load.
    if (key == "/big.bin") return Asset{std::string(14 * 1024 * 1024, 'x'), "application/octet-stream"};
    return pages(key);
  };
  // The engine's refusal of a profile name it does not know, for the page's
  // check of a refused command: its words follow the table of profiles.
  config.page_start_script = [] {
    tarvik::app::json::Writer w;
    // The JSON writer adds the quotes and escapes, so the sentence can stand in the script as a
    // string literal.
    w.string(tarvik::app::engine::profile_refusal("Streaming", tarvik::app::engine::profile_table()));
    return "globalThis.PROBE_PROFILE_REFUSAL = " + w.take() + ";\n";
  };

  auto built = Builder()
                   .dialogs()
                   .manage(std::make_shared<Probe*>(&probe_state))
                   .menu([](App& app) -> tarvik::core::Result<Menu> {
                     Menu menu = default_menu(app.config().product_name);
                     // Relies on the default menu's third entry being a submenu; std::get throws
                     // on anything else.
                     auto view = std::get<std::shared_ptr<Submenu>>(menu.bar[2]);
                     for (auto [id, text, key] : {std::tuple{"probe-click", "Click me", ""},
                                                  std::tuple{"probe-accel", "Log", "CmdOrCtrl+Shift+L"},
                                                  std::tuple{"probe-comma", "Settings…", "CmdOrCtrl+,"}}) {
                       MenuItem item;
                       item.id = id;
                       item.text = text;
                       // An empty key means no accelerator. The ids and keys here are the ones
                       // event_checks triggers and expects.
                       if (*key != '\0') item.accelerator = std::string(key);
                       view->entries.emplace_back(std::in_place_type<MenuItem>, std::move(item));
                     }
                     return menu;
                   })
                   .on_menu_event([](App&, std::string_view id) {
                     std::lock_guard lock(probe_state.menu_mutex);
                     probe_state.menu_ids.emplace_back(id);
                   })
                   .on_window_event([](Window& w, WindowEvent& e) {
                     if (e.kind == WindowEvent::Kind::close_requested && w.label() == "main") {
                       // Counted whether or not the close is vetoed; close_checks expects exactly
                       // one.
                       probe_state.close_requests++;
                       if (probe_state.veto) e.prevent_close();
                     }
                   })
                   .setup([s](App& app) -> tarvik::core::Result<void> {
                     if (const char* t0 = std::getenv("TARVIK_PROBE_T0")) measure("setup-ms", (monotonic_ns() - std::atoll(t0)) / 1e6);
                     if (s == "page") {
                       if (auto r = app.build_window(window("settings", "small.html", 400, 300)); !r) return std::unexpected(r.error());
                       if (auto r = app.build_window(window("about", "small.html", 440, 300)); !r) return std::unexpected(r.error());
                       // The label is already taken by the window just built, so this second one
                       // has to be refused.
                       auto again = app.build_window(window("about", "small.html", 440, 300));
                       check("label-unique", !again.has_value(), again ? "" : again.error());
                     }
                     if (s == "commands" || s == "make" || s == "export") {
                       auto handle = std::make_shared<tarvik::app::model::AppHandle>(tarvik::app::model::make_handle(
                           std::make_shared<tarvik::app::model::AppState>(make_scenario_model()),
                           [app](std::string_view event, std::string_view text) -> tarvik::core::Result<void> {
                             app.emit_json(event, std::string(text));
                             return {};
                           }));
                       tarvik::app::commands::load_settings(*handle);
                       // From here on handle() passes commands it does not know to the
                       // application's dispatcher; in scenarios without this handle they stay
                       // unknown.
                       app_handle = handle;
                     }
                     if (s == "events") {
                       // Loads the same page as the main window, which gives the event scenario a
                       // second listener.
                       if (auto r = app.build_window(window("second", "index.html", 400, 300)); !r) return std::unexpected(r.error());
                     }
                     return {};
                   })
                   .invoke_handler(handle)
                   .build(config);
  if (!built) {
    std::printf("FAIL build: %s\n", built.error().c_str());
    return 1;
  }
  App app = *built;
  if (const char* t0 = std::getenv("TARVIK_PROBE_T0")) measure("built-ms", (monotonic_ns() - std::atoll(t0)) / 1e6);
  // A check that waits on the page longer than this has hung.
  int bound = std::atoi(option(argc, argv, "bound", "120").c_str());
  // (Short bounds are left to the supervisor alone.)
  if (bound > 10) {
    // Five seconds before the supervisor's bound, 115 s of the usual 120, so that the run still
    // prints its own FAIL line. The timer needs the main loop, so a blocked main thread is left to
    // the supervisor.
    g_timeout_add_seconds(static_cast<guint>(bound - 5), [](gpointer) -> gboolean {
      std::printf("FAIL timeout: the scenario did not finish in time\n");
      std::fflush(stdout);
      _exit(124);
    }, nullptr);
  }
  app.run([](App&, RunEvent& e) {
    if (e.kind == RunEvent::Kind::exit_requested) {
      if (e.code) EXIT_CODE = *e.code;
      else ok("exit-requested-without-code");
    }
    if (e.kind == RunEvent::Kind::exit) {
      // The folder is removed here because _exit runs no destructors; detached workers may still
      // be running and simply end with the process.
      if (!probe_state.dir.empty()) std::filesystem::remove_all(probe_state.dir);
      std::fflush(stdout);
      _exit(EXIT_CODE.load());
    }
  });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tarvik_shell_probe <scenario> [--compositing=off] [--out=<file>] [--bound=<s>]\n");
    return 2;
  }
  // Only the variable's presence counts, so an empty value also selects the child's path. The
  // default bound of 120 here and in run_probe must stay the same, or the inner timer no longer
  // comes first.
  if (std::getenv("TARVIK_PROBE_CHILD") == nullptr) {
    return probe::supervise(argc, argv, std::atoi(option(argc, argv, "bound", "120").c_str()));
  }
  return run_probe(argc, argv);
}

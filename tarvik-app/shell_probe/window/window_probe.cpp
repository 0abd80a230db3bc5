// The window's start-up in a real window: the program's own start-up
// (build_window_app, run_window_app) with pages of this probe, on a private
// Xvfb display. A driver thread sends calls to the pages, which make them
// through the bridge and the window's commands, and checks the answers, the
// windows and the clipboard. One line per check:
//   ok <name> | FAIL <name>: <detail> | measure <name> <value>
// Most scenarios end through the `quit` command; its code is the status.
//   tarvik_window_probe <scenario> [--bound=<s>] [-- <file or folder> ...]
// ("opened" starts the window with the files after "--" as its arguments).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <csignal>
#include <unistd.h>

#include "../supervise.hpp"
#include "strokes.hpp"
#include "tarvik/app/model/model.hpp"
#include "tarvik/app/readout/readout_events.hpp"
#include "tarvik/app/shell/testing.hpp"
#include "tarvik/app/startup/app_menu.hpp"
#include "tarvik/app/startup/quit.hpp"
#include "tarvik/app/startup/system_quit.hpp"
#include "tarvik/app/runtime/priority.hpp"
#include "tarvik/app/selftest/placement_log.hpp"
#include "tarvik/app/shell/app.hpp"
#include "tarvik/app/shell/embedded.hpp"
#include "tarvik/app/startup/process_values.hpp"
#include "tarvik/app/startup/small_windows.hpp"
#include "tarvik/app/startup/window_app.hpp"
#include "tarvik/app/startup/window_config.hpp"
#include "tarvik/app/startup/window_events.hpp"

// Runs one named scenario against the real application and prints a verdict for each check. The
// first process only supervises; with TARVIK_PROBE_CHILD set, run builds the application with
// probe_commands tried ahead of the window's own commands, then gives the main thread to the event
// loop. A detached thread runs drive, which waits for the main page and picks the scenario. The
// two sides meet in pages and requests, which the command handler fills under a mutex and the
// driver thread waits on. Failed checks add up in failures, which many scenarios turn into the
// code they quit with.
std::span<const tarvik::app::shell::EmbeddedFile> window_probe_pages();

namespace {

using namespace tarvik::app;
using tarvik::app::model::AppHandle;
using tarvik::app::model::AppState;
using tarvik::app::model::TrackState;
using tarvik::app::model::lock;
using tarvik::app::readout::emit_readout;
using nlohmann::json;
using namespace std::chrono_literals;

// Atomic because failures are counted both by the driver thread and by the command handler that
// reads the pages' log lines. A scenario reads it when it builds the arguments of its last quit,
// so a failure counted after that moment is not in the code sent.
std::atomic<int> failures{0};
// Held over the print and its flush together, so that lines of different threads never run into
// each other.
std::mutex out_mutex;

void line(const std::string& text) {
  std::lock_guard lock(out_mutex);
  std::printf("%s\n", text.c_str());
  // Flushed line by line, since a run ends from inside the event loop or through _exit, and text
  // still in the buffer of a piped stdout could be lost with the process.
  std::fflush(stdout);
}
// The detail is printed for a failure only, but callers build it either way, so it has to be
// computable when the check is good too. A failure is counted and the scenario goes on: the later
// checks still report.
void check(const std::string& name, bool good, const std::string& detail = "") {
  if (!good) failures++;
  line(good ? "ok " + name : "FAIL " + name + ": " + detail);
}
// Three decimals in a fixed form: 12.3456 goes out as "measure <name> 12.346".
void measure(const std::string& name, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", value);
  line("measure " + name + " " + buf);
}

// Nanoseconds of CLOCK_MONOTONIC, which the processes of one machine share, so a start time handed
// in through TARVIK_PROBE_T0 can be subtracted from it. 2 s and 5 ns give 2000000005.
std::int64_t monotonic_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Polls on the calling thread every 20 ms. No lock is held here, so a condition that reads pages
// takes the mutex itself. The limit is looked at between tries: a condition that blocks, such as
// one that makes a call to a page, can run past it.
bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit = 5000ms) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One more look after the deadline, so a condition that came true during the last sleep still
  // counts, and a limit of 0 still tries once.
  return ready();
}

// What the pages have said: each window's page size once it was ready, and
// the answers to the driver's calls by number.
// When each "readout" event left the engine, by its seq (wall clock, ms):
// the page tells when it drew them.
struct ReadoutEmits {
  // Guards sent, which the sink wrapper in run appends to on whichever thread emits, while perform
  // reads and empties it on the driver thread.
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, double>> sent;
};
ReadoutEmits readout_emits;

// The largest text each event has carried to the page (bytes), by event.
struct EventSizes {
  std::mutex mutex;
  // A high-water mark for the whole run: reading it through "event_sizes" leaves it as it is,
  // unlike the readout times, which are emptied when read.
  std::map<std::string, std::size_t> largest;
};
EventSizes event_sizes;

// The system clock and not the steady one, because these times are set beside times of day taken
// by the page in another process.
double wall_ms_now() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The seq of a readout's JSON, read without parsing the whole text.
std::optional<std::uint64_t> seq_of(std::string_view json_text) {
  // Matches the compact form only: {"seq":42,"x":1} gives 42, while a blank after the colon gives
  // no number at all. The first "seq" in the text is the one taken, wherever it is nested.
  const auto at = json_text.find("\"seq\":");
  if (at == std::string_view::npos) return std::nullopt;
  std::uint64_t seq = 0;
  // Six characters are skipped: the quoted key and its colon.
  std::size_t i = at + 6;
  // Tells a seq of 0 from a key with no digits after it, which would otherwise both leave seq at
  // 0.
  bool any = false;
  for (; i < json_text.size() && json_text[i] >= '0' && json_text[i] <= '9'; ++i, any = true) {
    seq = seq * 10 + static_cast<std::uint64_t>(json_text[i] - '0');
  }
  return any ? std::optional(seq) : std::nullopt;
}

// Written by probe_commands and read by the driver thread. The one mutex covers all members, and
// changed is notified after each write to ready, answers, drawn or lines, so a waiter on any of
// them wakes and looks again.
struct Pages {
  std::mutex mutex;
  std::condition_variable changed;
  // By window label. An entry stays when its window closes, so whoever waits for a reopened window
  // has to erase the label first, as close_main_checks does.
  std::map<std::string, std::pair<double, double>> ready;
  // By call number. Numbers are not used twice, so an answer that comes after its call gave up is
  // kept here but is never taken for the answer to another call.
  std::map<std::uint64_t, std::pair<bool, json>> answers;
  // Starts at 1: an answer that carries no id is filed under 0, which no call waits for.
  std::uint64_t next_id = 1;
  // Set by the main window's first "probe_drawn"; a small window's drawing does not set it.
  bool drawn = false;
  std::vector<std::pair<std::string, std::string>> lines;  // (window, line) the pages logged
};
Pages pages;

// What the main page's scenario asks the probe to do (a PNG, an event as
// the menu sends it, the clipboard, the windows), answered by "probe:done".
struct Requests {
  std::mutex mutex;
  std::condition_variable changed;
  // First in, first out: "probe_do" appends, and main_page takes one request at a time and answers
  // it before the next.
  std::vector<json> queue;
};
Requests requests;

struct Answer {
  // False for the probe's own troubles too: a missing window and a call without an answer in time
  // look like refusals, with the sentence in value.
  bool ok = false;
  json value;  // the reply, or the refusal sentence
};

// The value stays in its JSON form, so an empty string shows as reply "" and can be told from
// reply null in a failure line.
std::string text_of(const Answer& a) { return (a.ok ? "reply " : "refused ") + a.value.dump(); }

// Has the page of `window` make `command` with `args`; waits up to 15 s.
Answer call(const shell::App& app, const std::string& window, const std::string& command, json args,
            std::optional<std::uint64_t> lines = std::nullopt) {
  // Ties the page's "probe_answer" to this call. It is drawn in a scope of its own so that the
  // mutex is free again during emit, when the handler may need it to store an answer.
  std::uint64_t id;
  {
    std::lock_guard lock(pages.mutex);
    id = pages.next_id++;
  }
  json payload = {{"id", id}, {"command", command}, {"args", std::move(args)}};
  // Left out unless asked for. The large copy check gives 10240 here with empty args, so the big
  // text is no part of the payload sent to the page.
  if (lines) payload["lines"] = *lines;
  // A window that is gone is reported at once instead of after the full wait for an answer nobody
  // can send.
  auto target = app.window(window);
  if (!target) return Answer{false, "no window " + window};
  target->emit("probe:call", payload);
  std::unique_lock lock(pages.mutex);
  // The condition is tested before the first sleep, so an answer stored between the emit and this
  // lock is found and not waited for in vain.
  if (!pages.changed.wait_for(lock, 15s, [&] { return pages.answers.contains(id); })) {
    return Answer{false, "no answer within 15 s"};
  }
  auto [ok, value] = pages.answers[id];
  return Answer{ok, value};
}

// Returns at once for a page that has reported before, even if its window has closed since,
// because ready keeps the label.
bool wait_ready(const std::string& label, std::chrono::milliseconds limit = 10000ms) {
  std::unique_lock lock(pages.mutex);
  return pages.changed.wait_for(lock, limit, [&] { return pages.ready.contains(label); });
}

// ---- the X server's view of the windows ----

struct XWindowFacts {
  std::string name;
  // With res_class, the two halves of the window's WM_CLASS; both stay empty when the window has
  // none.
  std::string res_name;
  std::string res_class;
};

// Every top-level window on the screen that has a name, as the X server
// holds it (GDK's unmapped group leader carries the program's name too).
std::vector<XWindowFacts> x_windows() {
  // Each call opens its own connection and asks the server afresh. A display that cannot be
  // opened, or a tree that cannot be read, gives an empty list, so the name lookups that follow
  // fail their checks.
  std::vector<XWindowFacts> out;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return out;
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  // Zero means the query failed and there is no child list to walk or free. On success root is
  // overwritten with the same root window.
  if (XQueryTree(display, root, &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
      char* name = nullptr;
      if (XFetchName(display, children[i], &name) == 0 || name == nullptr) continue;
      // The name is copied into a std::string here, before the buffer Xlib allocated for it is
      // freed.
      XWindowFacts facts{name, "", ""};
      XFree(name);
      XClassHint hint{};
      // A window without WM_CLASS is still listed, with both halves empty. Xlib allocates the two
      // strings separately, and each is freed after it has been copied.
      if (XGetClassHint(display, children[i], &hint) != 0) {
        facts.res_name = hint.res_name != nullptr ? hint.res_name : "";
        facts.res_class = hint.res_class != nullptr ? hint.res_class : "";
        XFree(hint.res_name);
        XFree(hint.res_class);
      }
      out.push_back(facts);
    }
    XFree(children);
  }
  XCloseDisplay(display);
  return out;
}

// The pointer leads into the given vector and lives only as long as its contents: after xs is
// filled again in windows_checks, the names are looked up anew. With equal names the first in the
// server's order is returned.
const XWindowFacts* named(const std::vector<XWindowFacts>& all, const std::string& name) {
  for (const auto& w : all)
    if (w.name == name) return &w;
  return nullptr;
}

std::string size_text(const shell::PhysicalSize& s) { return std::to_string(s.width) + " × " + std::to_string(s.height); }

bool inner_is(const shell::App& app, std::uint32_t w, std::uint32_t h) {
  auto main = app.window("main");
  // A closed window becomes a failed Result, so the comparison is simply false and can be polled
  // while windows come and go.
  auto size = main ? main->inner_size() : tarvik::core::Result<shell::PhysicalSize>(std::unexpected("gone"));
  return size && size->width == w && size->height == h;
}
// The text behind a failed inner_is: the size the window really has, or the reason why it could
// not be read.
std::string inner_text(const shell::App& app) {
  auto main = app.window("main");
  auto size = main ? main->inner_size() : tarvik::core::Result<shell::PhysicalSize>(std::unexpected("gone"));
  return size ? size_text(*size) : size.error();
}

// A file that does not exist reads as empty. The link checks lean on that: before any tool has
// written, the list of received addresses is empty and no error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Standard output of a command, up to its end (the command carries its own
// time bound).
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  // Appended by count and not as a C string, so zero bytes in the output are kept; the loop ends
  // at end of file, when the command has closed its side.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  // Also waits for the command to finish, so no child is left behind.
  pclose(pipe);
  return out;
}

// ---- scenarios ----

// The process ends from inside the loop before the page can answer: the
// status is the check.
void quit_with(const shell::App& app, json args) {
  // Printed before the call, because the process may be gone before the call returns; the line
  // shows that the run got as far as asking.
  line("ok quit-sent " + args.dump());
  (void)call(app, "main", "quit", std::move(args));
  // Reaching this line is the failure itself: the call came back, with an answer or by running out
  // of time, in a process that should have ended.
  check("quit-ended-the-process", false, "still running 15 s after quit");
  app.exit(1);
}

// The steps share one window and build on each other. The first page_size sets the frame to 0 ×
// 32, the refusals after it are checked against that same frame, and the least size is lifted only
// once it has been shown to hold.
void windows_checks(const shell::App& app) {
  // The program's main window as configured, with the product's WM_CLASS.
  auto xs = x_windows();
  const XWindowFacts* main_x = named(xs, "Halvane");
  check("main-title-and-class", main_x && main_x->res_name == "Halvane" && main_x->res_class == "Halvane",
        main_x ? main_x->res_name + "/" + main_x->res_class : "no window named Halvane");
  // A page of 1100 × 760 with 32 above it: the same 32 that page_size has to find below.
  check("main-size", inner_is(app, 1100, 792), inner_text(app));

  // About first, asked twice; then Settings through the page's command.
  auto about = startup::show_small_window(app, "about");
  check("about-opened", about.has_value(), about ? "" : about.error());
  check("about-page-ready", wait_ready("about"));
  // Asking for a window that is already open has to succeed as well.
  auto again = startup::show_small_window(app, "about");
  check("about-again-focused", again.has_value(), again ? "" : again.error());
  Answer settings = call(app, "main", "open_settings", json::object());
  check("open-settings-null", settings.ok && settings.value.is_null(), text_of(settings));
  check("settings-page-ready", wait_ready("settings"));
  {
    std::lock_guard lock(pages.mutex);
    // Called with pages.mutex already held, by the two checks in this block; it must not lock
    // again.
    auto size = [&](const std::string& l) {
      auto it = pages.ready.find(l);
      return it == pages.ready.end() ? std::string("none")
                                     : tarvik::core::text::format("{} × {}", it->second.first, it->second.second);
    };
    check("settings-page-400x300", size("settings") == "400 × 300", size("settings"));
    check("about-page-440x300", size("about") == "440 × 300", size("about"));
  }
  // Fetched again: the first list was taken before the small windows existed.
  xs = x_windows();
  const XWindowFacts* s = named(xs, "Settings");
  const XWindowFacts* a = named(xs, "About Halvane");
  check("small-titles-and-class", s && a && s->res_class == "Halvane" && a->res_class == "Halvane");
  auto labels = startup::open_windows(app);
  // About was opened before Settings, yet Settings comes first here: the order is fixed and does
  // not follow the opening.
  check("open-windows-fixed-order", labels == std::vector<std::string>{"main", "settings", "about"},
        json(labels).dump());
  // Closing About: Halvane runs on with its other windows.
  if (auto w = app.window("about")) (void)w->close();
  // The close is carried out by the event loop, so its effect is waited for and not read right
  // after the request.
  check("about-closed", wait_for([&] { return !app.window("about"); }));
  // Time for an unwanted end of the program to happen: if closing About took everything with it,
  // the next lines would not be printed.
  std::this_thread::sleep_for(200ms);
  labels = startup::open_windows(app);
  check("halvane-runs-after-about", labels == std::vector<std::string>{"main", "settings"}, json(labels).dump());

  // page_size on the real window.
  Answer fit = call(app, "main", "page_size", {{"width", 1100}, {"height", 760}});
  // The frame is the window less the page: 1100 − 1100 = 0 wide and 792 − 760 = 32 high.
  check("page-size-frame", fit.ok && fit.value == json::array({0, 32}), text_of(fit));
  // A fixed pause, since "nothing changed" cannot be polled for: wait_for would be content with
  // the very first look.
  std::this_thread::sleep_for(300ms);
  check("page-size-no-resize", inner_is(app, 1100, 792), inner_text(app));
  if (auto w = app.window("main")) (void)w->set_inner_size(shell::LogicalSize{900, 600});
  std::this_thread::sleep_for(300ms);
  // 900 × 600 was asked for, and the least size set on the window holds it at 1100 × 792.
  check("page-size-never-smaller", inner_is(app, 1100, 792), inner_text(app));
  // Read after each refusal to show that the refused numbers did not reach the stored frame.
  auto frame_is = [](double w, double h) {
    return startup::PAGE_FRAME.width.load() == w && startup::PAGE_FRAME.height.load() == h;
  };
  struct Bad {
    std::string name;
    double width, height;
    std::string sentence;
  };
  // Against the window of 1100 × 792 these pages would mean frames of 1001 × 32, −1 × 32 and 0 ×
  // 201. Each is refused, and the frame stays 0 × 32.
  for (const Bad& b : {Bad{"page-99-wide", 99, 760, "the page says 99 × 760 in a window of 1100 × 792: not a frame"},
                       Bad{"frame-minus-1", 1101, 760, "the page says 1101 × 760 in a window of 1100 × 792: not a frame"},
                       Bad{"frame-201", 1100, 591, "the page says 1100 × 591 in a window of 1100 × 792: not a frame"}}) {
    Answer r = call(app, "main", "page_size", {{"width", b.width}, {"height", b.height}});
    check(b.name, !r.ok && r.value == b.sentence && frame_is(0, 32), text_of(r));
  }
  Answer huge = call(app, "main", "page_size", {{"width", 1e308}, {"height", 760}});
  // Only the end of the sentence is compared, which leaves open how such a large number is written
  // out.
  check("page-1e308-not-a-frame", !huge.ok && huge.value.get<std::string>().ends_with(": not a frame") && frame_is(0, 32),
        text_of(huge));
  Answer word = call(app, "main", "page_size", {{"width", "wide"}, {"height", 760}});
  // A value of the wrong type is refused while the arguments are read. The check stops at the
  // colon, so the wording of the type error after it is free to change.
  check("page-size-string-invalid-args",
        !word.ok && word.value.get<std::string>().starts_with("invalid args `width` for command `page_size`: "),
        text_of(word));
  // A smaller window whose page is below the least page grows to fit it.
  if (auto w = app.window("main")) {
    (void)w->set_min_inner_size(std::nullopt);
    (void)w->set_inner_size(shell::LogicalSize{1000, 732});
  }
  // The shrinking has to be seen before the page reports its size: page_size works from the window
  // as it is, and a late resize would give another frame.
  check("window-shrunk-to-1000x732", wait_for([&] { return inner_is(app, 1000, 732); }), inner_text(app));
  Answer grow = call(app, "main", "page_size", {{"width", 1000}, {"height", 700}});
  // 732 − 700 is 32 again, so the page is accepted, but it lies below the least page and the
  // window is taken back to 1100 × 792.
  check("page-size-grows-frame", grow.ok && grow.value == json::array({0, 32}), text_of(grow));
  check("page-size-grown-to-1100x792", wait_for([&] { return inner_is(app, 1100, 792); }), inner_text(app));

  // copy_text: the count, and the bytes as another X client reads them.
  struct Copy {
    std::string text;
    int lines;
  };
  // A last line without a line feed counts, and a final line feed adds no empty line: "a\nb\n" and
  // "a\nb" are both 2, an empty text is 0 and a lone line feed is 1.
  for (const Copy& c : {Copy{"a\nb\n", 2}, Copy{"a\nb", 2}, Copy{"", 0}, Copy{"\n", 1}}) {
    Answer r = call(app, "main", "copy_text", {{"text", c.text}});
    check("copy-count " + json(c.text).dump(), r.ok && r.value == c.lines, text_of(r));
  }
  // Holds a minus sign of three UTF-8 bytes and an accented letter of two, so a loss of encoding
  // on the way to the clipboard would show.
  const std::string words = "\u221214.0 LUFS, \u00e9";
  Answer copied = call(app, "main", "copy_text", {{"text", words}});
  check("copy-words-one-line", copied.ok && copied.value == 1, text_of(copied));
  // Read by another process, so the bytes travel through the X selection and do not come from this
  // program's own memory. Errors of the tool are joined to its output and appear in the failure
  // line.
  const std::string read_back = output_of("timeout 10 xclip -selection clipboard -o 2>&1");
  check("xclip-reads-bytes", read_back == words, read_back);
  // The text is named by its count of lines, with empty args; the reply must give the same 10240
  // back.
  Answer big = call(app, "main", "copy_text", json::object(), 10240);
  check("copy-10-mb-counted", big.ok && big.value == 10240, text_of(big));

  // open_link: a stand-in xdg-open first on PATH receives the address.
  const char* opened_file = std::getenv("WINDOW_PROBE_OPENED");
  const std::string opened = opened_file != nullptr ? opened_file : "";
  struct Link {
    std::string which, address;
  };
  for (const Link& l : {Link{"site", std::string(startup::window_config::site_address)},
                        Link{"download", std::string(startup::window_config::download_address)},
                        Link{"mail", std::string(startup::window_config::mail_address)}}) {
    Answer r = call(app, "main", "open_link", {{"which", l.which}});
    check("open-link-reply " + l.which, r.ok && r.value == l.address, text_of(r));
  }
  // Three tools run side by side: their lines may come in any order.
  const auto received = [&] {
    // A multiset keeps repeats, so an address opened twice makes the comparison fail just as a
    // missing one does.
    std::multiset<std::string> lines;
    std::istringstream in(read_file(opened));
    for (std::string l; std::getline(in, l);) lines.insert(l);
    return lines;
  };
  const std::multiset<std::string> addresses = {std::string(startup::window_config::site_address),
                                                std::string(startup::window_config::download_address),
                                                std::string(startup::window_config::mail_address)};
  // The tools are processes of their own and may write after the commands have answered, hence the
  // polling and its longer limit.
  check("open-link-received", wait_for([&] { return received() == addresses; }, 15000ms), read_file(opened));
  check("site-is-https", startup::window_config::site_address.starts_with("https://") &&
                             startup::window_config::download_address.starts_with(startup::window_config::site_address) &&
                             startup::window_config::mail_address.starts_with("mailto:"));
  // The quotation mark inside the name has to come back escaped in the sentence. The pause after
  // the call gives a tool started by mistake the time to write its line.
  Answer odd = call(app, "main", "open_link", {{"which", "si\"te"}});
  std::this_thread::sleep_for(300ms);
  check("open-link-unknown", !odd.ok && odd.value == "no link named \"si\\\"te\"" &&
                                 read_file(opened).find("si") == std::string::npos,
        text_of(odd));
  // Copied into a string first: setenv may change or free the memory that getenv pointed to, and
  // the value is needed to put PATH back.
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  // With no such folder the search for the tool finds nothing, and the command has to answer with
  // the system's own reason.
  setenv("PATH", "/nonexistent-tarvik", 1);
  Answer none = call(app, "main", "open_link", {{"which", "site"}});
  setenv("PATH", path.c_str(), 1);
  check("open-link-no-tool", !none.ok && none.value == std::string(startup::window_config::site_address) +
                                                           " could not be opened: No such file or directory",
        text_of(none));

  // about_info and js_log.
  Answer about_info = call(app, "main", "about_info", json::object());
  // What the build calls itself is told from outside; without the variable the "?" matches no real
  // description, and the check fails and does not pass unseen.
  const std::string described = std::getenv("WINDOW_PROBE_BUILD") != nullptr ? std::getenv("WINDOW_PROBE_BUILD") : "?";
  check("about-info", about_info.ok && about_info.value.dump() == json{{"build", described}, {"version", "1.0.0"}}.dump(),
        text_of(about_info));
  // Read before and after the call because the second may turn over in between: with 100 before
  // and 101 after, a stamp of either passes.
  const std::uint64_t before = startup::whole_wall_seconds();
  Answer logged = call(app, "main", "js_log", {{"line", "#1 hi"}});
  const std::uint64_t after = startup::whole_wall_seconds();
  const std::uint64_t last = startup::LAST_PAGE_LINE.load();
  check("js-log-second", logged.ok && last >= before && last <= after,
        text_of(logged) + " " + std::to_string(last));
  quit_with(app, {{"code", failures.load() > 0 ? 1 : 0}});
}

void self_test_checks(const shell::App& app, std::uint64_t start_second_from, std::uint64_t start_second_to) {
  const std::uint64_t first = startup::LAST_PAGE_LINE.load();
  // The bounds are the seconds run read just before and just after building the application. The
  // stamp must lie between them, as nothing in this scenario has been logged before this point.
  check("last-page-line-start-second", first >= start_second_from && first <= start_second_to, std::to_string(first));
  // Looked at here and again at the end, so that neither opening a window nor asking for a link
  // has let go of the activity or taken a second one.
  check("activity-held", runtime::priority::Activity::held() == 1, std::to_string(runtime::priority::Activity::held()));
  // About centred over the main window, inside the work area.
  auto about = startup::show_small_window(app, "about");
  check("about-opened", about.has_value(), about ? "" : about.error());
  check("about-page-ready", wait_ready("about"));
  auto main = app.window("main");
  auto at = main->outer_position();
  auto size = main->outer_size();
  auto monitor = main->current_monitor();
  auto about_at = app.window("about") ? app.window("about")->outer_position()
                                       : tarvik::core::Result<shell::PhysicalPosition>(std::unexpected("gone"));
  // The position and size queries can each fail on their own, and the monitor can also be absent
  // from a successful answer, which is why it is tested twice.
  if (at && size && monitor && *monitor && about_at) {
    // The sizes are made signed before the subtraction, so a main window narrower than 440 gives a
    // negative offset and not a huge unsigned one. With the main window at 100 and 1100 wide: 100
    // + 660 / 2 = 430.
    const std::int32_t x = at->x + (static_cast<std::int32_t>(size->width) - 440) / 2;
    const std::int32_t y = at->y + (static_cast<std::int32_t>(size->height) - 300) / 2;
    // The centred point is passed through the same placement function the program offers, because
    // a centred window need not lie inside the work area.
    auto want = startup::inside_work_area(440, 300, **monitor, {x, y});
    check("about-centred-over-main", about_at->x == want.position.x && about_at->y == want.position.y && want.fits,
          tarvik::core::text::format("{},{} wanted {},{}", about_at->x, about_at->y, want.position.x, want.position.y));
  } else {
    check("about-centred-over-main", false, "a position could not be read");
  }
  const char* opened_file = std::getenv("WINDOW_PROBE_OPENED");
  Answer r = call(app, "main", "open_link", {{"which", "site"}});
  std::this_thread::sleep_for(300ms);
  // Under the self-test the address is still the reply, but no tool is started: the file the tool
  // would write to has to stay empty.
  check("open-link-self-test", r.ok && r.value == std::string(startup::window_config::site_address) &&
                                   (opened_file == nullptr || read_file(opened_file).empty()),
        text_of(r));
  check("activity-held-at-end", runtime::priority::Activity::held() == 1, std::to_string(runtime::priority::Activity::held()));
  quit_with(app, {{"code", failures.load() > 0 ? 1 : 0}});
}

void plain_checks(const shell::App& app) {
  // The opposite of the self-test start: no second has been stamped yet, and no activity is held.
  check("last-page-line-zero", startup::LAST_PAGE_LINE.load() == 0, std::to_string(startup::LAST_PAGE_LINE.load()));
  check("no-activity", runtime::priority::Activity::held() == 0, std::to_string(runtime::priority::Activity::held()));
  quit_with(app, {{"code", failures.load() > 0 ? 1 : 0}});
}

// ---- menu and quit roads ----

std::size_t page_lines(const std::string& window, const std::string& text) {
  // Compares window and text exactly. Lines are never removed, so the count only grows, and checks
  // that follow each other expect 1, then 2, then 3.
  std::lock_guard lock(pages.mutex);
  return static_cast<std::size_t>(std::count_if(pages.lines.begin(), pages.lines.end(), [&](const auto& l) {
    return l.first == window && l.second == text;
  }));
}

// Puts the model in a state: making with one track analysing and one made,
// or an export writing, or at rest.
enum class Work { none, making, exporting };
// Writes the state into the model directly, with no real work behind it. The quit logic sees work
// that lasts until the next call here, which lets a dialog stand as long as a check needs.
void set_work(const shell::App& app, Work work) {
  auto state = app.state<AppState>();
  // Kept until the function returns, so that the flags, the tracks and the count change together
  // and no reader sees half of the new state.
  auto model = lock(*state);
  model->making = work == Work::making;
  model->exporting = work == Work::exporting;
  // Emptied first, so repeated calls do not pile up tracks from an earlier state.
  model->tracks.clear();
  model->made = 0;
  if (work == Work::making) {
    model->tracks.emplace_back("a.wav");
    model->tracks.emplace_back("b.wav");
    model->tracks[0].state = TrackState::analysing;
    model->tracks[1].state = TrackState::done;
    // Agrees with the one track marked done above; the question then speaks of 1 still being made
    // and 1 already made.
    model->made = 1;
  }
}

std::vector<std::string> dialogs(const shell::App& app) {
  return shell::testing::open_dialogs(app);
}

// The whole list is compared: no dialog, two of them or one with another title are all false.
bool one_quit_dialog(const shell::App& app) { return dialogs(app) == std::vector<std::string>{"Quit Halvane?"}; }

// Each own item by click and by accelerator acts once; the accelerators
// also act from the Settings window, which has no menu bar.
void menu_checks(const shell::App& app) {
  // Checked first because the rest of the scenario counts on Ctrl+Q asking and not ending the
  // program outright.
  check("quit-replaced", startup::QUIT_REPLACED.load());
  struct Act {
    // line is the exact text the main page logs when the event arrives, and what page_lines
    // searches for.
    std::string id, accelerator, line;
  };
  std::vector<Act> acts;
  for (const auto& row : startup::view_rows) {
    // The view is quoted as JSON, since the page logs the payload in that form: the view release
    // gives event show-view "release".
    acts.push_back({std::string(row.id), std::string(row.accelerator),
                    "event show-view " + json(std::string(row.view)).dump()});
  }
  acts.push_back({"tarvik-log", "CmdOrCtrl+Shift+L", "event toggle-log null"});
  for (const Act& a : acts) {
    auto clicked = shell::testing::click_menu_item(app, "main", a.id);
    // Polled for exactly 1 after the click and exactly 2 after the key. An action that fires twice
    // may pass through the right number on its way, which is why the totals are looked at again
    // after a pause.
    check("click " + a.id, clicked.has_value() && wait_for([&] { return page_lines("main", a.line) == 1; }),
          clicked ? std::to_string(page_lines("main", a.line)) : clicked.error());
    auto pressed = shell::testing::press_accelerator(app, "main", a.accelerator);
    check("accelerator " + a.id, pressed.has_value() && wait_for([&] { return page_lines("main", a.line) == 2; }),
          pressed ? std::to_string(page_lines("main", a.line)) : pressed.error());
  }
  (void)app.run_on_main([&] {
    // An id that belongs to no item is given straight to the handler, on the main thread where
    // menu events arrive. The counts that follow must be the same as without it.
    shell::App handle = app;
    startup::on_menu_event(handle, "tarvik-nothing");
  });
  std::this_thread::sleep_for(300ms);
  // After 300 ms each count must still be 2: a late second event, or one set off by the unknown
  // id, would show here.
  for (const Act& a : acts) check("once-each " + a.id, page_lines("main", a.line) == 2, std::to_string(page_lines("main", a.line)));

  auto about = shell::testing::click_menu_item(app, "main", "tarvik-about");
  check("about-by-menu", about.has_value() && wait_ready("about"), about ? "" : about.error());
  auto settings = shell::testing::press_accelerator(app, "main", "CmdOrCtrl+,");
  check("settings-by-accelerator", settings.has_value() && wait_ready("settings"), settings ? "" : settings.error());
  // From the Settings window: Log by its accelerator, Settings again, and
  // Ctrl+Q with work running asks.
  auto log_there = shell::testing::press_accelerator(app, "settings", "CmdOrCtrl+Shift+L");
  // The third one: the loop above has already logged this line once by click and once by key.
  check("log-from-settings", log_there.has_value() && wait_for([&] { return page_lines("main", "event toggle-log null") == 3; }),
        log_there ? "" : log_there.error());
  auto again = shell::testing::press_accelerator(app, "settings", "CmdOrCtrl+,");
  check("settings-from-settings", again.has_value() && app.window("settings").has_value(), again ? "" : again.error());
  // Set before the key is pressed: with nothing running, Ctrl+Q would have nothing to ask about.
  set_work(app, Work::making);
  auto ask = shell::testing::press_accelerator(app, "settings", "CmdOrCtrl+Q");
  check("quit-from-settings-asks", ask.has_value() && wait_for([&] { return one_quit_dialog(app); }),
        ask ? json(dialogs(app)).dump() : ask.error());
  auto kept = shell::testing::answer_dialog(app, "Keep going");
  // Waits for the flag as well as for the dialog to go, so that the next request to quit does not
  // meet a question still counted as open.
  check("keep-going", kept.has_value() && wait_for([&] { return dialogs(app).empty() && !startup::QUIT_ASKING.load(); }));
  set_work(app, Work::none);
  quit_with(app, {{"code", failures.load() > 0 ? 1 : 0}});
}

// Every road while work would be lost holds at one dialog.
void held_checks(const shell::App& app) {
  set_work(app, Work::making);
  auto first = shell::testing::press_accelerator(app, "main", "CmdOrCtrl+Q");
  check("ctrl-q-dialog", first.has_value() && wait_for([&] { return one_quit_dialog(app); }),
        first ? json(dialogs(app)).dump() : first.error());
  // Counts the dialogs raised over the whole run, while dialogs() lists those open now. It stays
  // at 1 through the extra requests and reaches 2 only after the first has been answered and the
  // program asked again.
  check("dialogs-1", startup::QUIT_DIALOGS.load() == 1, std::to_string(startup::QUIT_DIALOGS.load()));
  (void)shell::testing::press_accelerator(app, "main", "CmdOrCtrl+Q");
  // The second of three further requests while the dialog stands: Ctrl+Q again, the main window's
  // close, and SIGTERM to this very process. Each must be held by the dialog already there.
  if (auto main = app.window("main")) (void)main->close();
  ::kill(::getpid(), SIGTERM);
  // The counter rises when the hook has dealt with a signal, which makes it the sign that the
  // request was received and held.
  check("sigterm-held", wait_for([] { return startup::system_quit::CALLS.load() == 1; }),
        std::to_string(startup::system_quit::CALLS.load()));
  std::this_thread::sleep_for(300ms);
  check("still-one-dialog", one_quit_dialog(app), json(dialogs(app)).dump());
  check("still-dialogs-1", startup::QUIT_DIALOGS.load() == 1, std::to_string(startup::QUIT_DIALOGS.load()));
  check("main-open", app.window("main").has_value());
  auto last = startup::system_quit::last();
  // The words follow from set_work: one track analysing and one done. would_quit must be false,
  // since the request was answered with a question.
  check("last-question", last && last->question &&
                             *last->question == "1 master is still being made. Quit now and it is lost, and so is the 1 already made?" &&
                             !last->would_quit);
  auto kept = shell::testing::answer_dialog(app, "Keep going");
  check("keep-going", kept.has_value() && wait_for([&] { return dialogs(app).empty() && !startup::QUIT_ASKING.load(); }));
  check("running-after-keep-going", app.window("main").has_value());
  (void)shell::testing::press_accelerator(app, "main", "CmdOrCtrl+Q");
  check("dialogs-2", wait_for([&] { return startup::QUIT_DIALOGS.load() == 2 && one_quit_dialog(app); }),
        std::to_string(startup::QUIT_DIALOGS.load()));
  // A burst of system requests, each after the previous one was held.
  for (std::uint32_t n = 2; n <= 50; ++n) {
    ::kill(::getpid(), SIGTERM);
    // Each signal is waited for before the next is sent, since pending signals of one kind merge
    // into one and a fast burst would be counted too low. On a time-out the loop stops and the
    // next check reports the number reached.
    if (!wait_for([&] { return startup::system_quit::CALLS.load() == n; })) break;
  }
  check("calls-50", startup::system_quit::CALLS.load() == 50, std::to_string(startup::system_quit::CALLS.load()));
  check("burst-one-dialog", one_quit_dialog(app) && startup::QUIT_DIALOGS.load() == 2, json(dialogs(app)).dump());
  check("running-after-burst", app.window("main").has_value());
  // Printed before the answer is given, as the process may end before another line can be written.
  line("ok quit-answered");
  (void)shell::testing::answer_dialog(app, "Quit");
  // Only this thread sleeps; the event loop carries out the quit meanwhile, and in a good run the
  // lines below are never reached.
  std::this_thread::sleep_for(15s);
  check("quit-ended-the-process", false, "still running 15 s after Quit");
  app.exit(1);
}

// The work a quit dialog asked about changes and ends while it stands: its
// words follow it, and it waits for its answer.
void premise_ended_checks(const shell::App& app, Work work) {
  set_work(app, work);
  auto first = shell::testing::press_accelerator(app, "main", "CmdOrCtrl+Q");
  check("quit-dialog", first.has_value() && wait_for([&] { return one_quit_dialog(app); }),
        first ? json(dialogs(app)).dump() : first.error());
  const auto texts = [&] { return shell::testing::open_dialog_texts(app); };
  const auto saying = [&](const std::optional<std::string>& words) {
    // With no question to compare with it is false at once. Otherwise the list of texts must be
    // exactly this one, which also shows that no second dialog has joined it.
    return words && wait_for([&] { return texts() == std::vector<std::string>{*words}; });
  };
  // The wanted words come from the program's own question for the state of the model now, so the
  // check is that the dialog shows them, whatever the work is.
  check("asks-what-is-lost", saying(startup::quit_question_now(app)), json(texts()).dump());
  if (work == Work::making) {
    // One more master made while the question stands: the words count it.
    {
      // In a block of its own, so that the model is unlocked again before the new question is
      // worked out from it.
      auto state = app.state<AppState>();
      auto model = lock(*state);
      model->tracks.emplace_back("c.wav");
      model->tracks.back().state = TrackState::done;
      // Two tracks are now done and the first is still analysing; the count has to match, as the
      // question is put together from this state.
      model->made = 2;
    }
    const auto now = startup::quit_question_now(app);
    check("follows-the-work", saying(now), json(texts()).dump() + " against " + now.value_or("none"));
  }
  line("ok work-ending");
  // The work ends while the dialog stands. The dialog must change its words and stay, and the
  // check below gives it 1.5 s to vanish wrongly.
  set_work(app, Work::none);
  check("says-nothing-runs", saying(std::string(startup::nothing_running_words)), json(texts()).dump());
  std::this_thread::sleep_for(1500ms);
  check("still-waits", one_quit_dialog(app), json(dialogs(app)).dump());
  line("ok quit-answered");
  (void)shell::testing::answer_dialog(app, "Quit");
  std::this_thread::sleep_for(15s);
  check("quit-ended-the-process", false, "still running 15 s after Quit");
  app.exit(1);
}

void export_close_checks(const shell::App& app) {
  set_work(app, Work::exporting);
  // A request to close and not a forced end: with an export writing, it must lead to the dialog
  // and leave the window open.
  if (auto main = app.window("main")) (void)main->close();
  check("close-dialog", wait_for([&] { return one_quit_dialog(app); }), json(dialogs(app)).dump());
  check("main-kept-open", app.window("main").has_value());
  line("ok quit-answered");
  (void)shell::testing::answer_dialog(app, "Quit");
  std::this_thread::sleep_for(15s);
  check("quit-ended-the-process", false, "still running 15 s after Quit");
  app.exit(1);
}

// Nothing running: closing Settings alone leaves Halvane running; closing
// the main window takes the small windows along and ends with 0.
void close_main_checks(const shell::App& app) {
  (void)startup::show_small_window(app, "settings");
  check("settings-ready", wait_ready("settings"));
  if (auto s = app.window("settings")) (void)s->close();
  check("settings-closed", wait_for([&] { return !app.window("settings"); }));
  // The program gets time to end if the close of Settings had wrongly been taken for its last
  // window.
  std::this_thread::sleep_for(300ms);
  check("runs-after-settings", app.window("main").has_value());
  {
    std::lock_guard lock(pages.mutex);
    // Without this the entry of the first Settings page would satisfy the wait below before the
    // second page has loaded. It is erased before the window is opened again, so the new page's
    // report cannot be lost.
    pages.ready.erase("settings");
  }
  (void)startup::show_small_window(app, "settings");
  (void)startup::show_small_window(app, "about");
  // Both small windows are up before the main one closes, so the close has something to take
  // along.
  check("small-ready", wait_ready("settings") && wait_ready("about"));
  line("ok main-closing");
  if (auto main = app.window("main")) (void)main->close();
  std::this_thread::sleep_for(15s);
  check("close-ended-the-process", false, "still running 15 s after the main window's close");
  app.exit(1);
}

void quit_probe_checks(const shell::App& app) {
  // While this is set, a system quit is worked out and recorded but not carried out: SIGTERM with
  // nothing running leaves the process alive, and last() tells what would have happened.
  startup::QUIT_PROBE.store(true);
  ::kill(::getpid(), SIGTERM);
  check("probe-idle-held", wait_for([] { return startup::system_quit::CALLS.load() == 1; }));
  auto last = startup::system_quit::last();
  // With nothing running there is no question, and the answer recorded is that the program would
  // quit.
  check("probe-idle-would-quit", last && !last->question && last->would_quit);
  set_work(app, Work::making);
  ::kill(::getpid(), SIGTERM);
  check("probe-making-held", wait_for([] { return startup::system_quit::CALLS.load() == 2; }));
  std::this_thread::sleep_for(300ms);
  // The count is 1 with no dialog on the screen: in this mode the question is counted where it
  // would have been shown.
  check("probe-no-dialog", dialogs(app).empty() && !startup::QUIT_ASKING.load() && startup::QUIT_DIALOGS.load() == 1,
        json(dialogs(app)).dump());
  // Starts as a success, so the check below also fails if the call on the main thread never filled
  // it in.
  tarvik::core::Result<void> second;
  (void)app.run_on_main([&] { second = startup::system_quit::install(app); });
  check("second-install-fails", !second && second.error() == "\"SIGTERM\" already has a quit hook",
        second ? "installed" : second.error());
  check("installed", startup::system_quit::installed());
  set_work(app, Work::none);
  ::kill(::getpid(), SIGTERM);
  // The refused second installation must not have disturbed the first: the next signal is still
  // counted, as the third.
  check("first-hook-answers", wait_for([] { return startup::system_quit::CALLS.load() == 3; }));
  startup::QUIT_PROBE.store(false);
  set_work(app, Work::none);
  quit_with(app, {{"code", failures.load() > 0 ? 1 : 0}});
}

// ---- the self-test's window commands ----

bool outer_width_is(const shell::App& app, std::uint32_t width) {
  auto main = app.window("main");
  auto size = main ? main->outer_size() : tarvik::core::Result<shell::PhysicalSize>(std::unexpected("gone"));
  return size && size->width == width;
}

bool outer_at(const shell::App& app, std::int32_t x, std::int32_t y) {
  auto main = app.window("main");
  auto at = main ? main->outer_position() : tarvik::core::Result<shell::PhysicalPosition>(std::unexpected("gone"));
  return at && at->x == x && at->y == y;
}

bool refused_with(const Answer& a, const std::string& sentence) { return !a.ok && a.value == sentence; }
// For sentences whose end varies. The type is tested before the text is taken out, because reading
// a string from another JSON type throws.
bool refused_starting(const Answer& a, const std::string& start) {
  return !a.ok && a.value.is_string() && a.value.get<std::string>().starts_with(start);
}

// Under the self-test (TARVIK_AUTOTEST set): the menu by command, the
// clipboard read back, the page resized and placed, small windows read back,
// the main window hidden. The placement lines are checked in the output.
void self_test_command_checks(const shell::App& app) {
  // A fresh display: nobody owns the clipboard, so it holds no text.
  Answer nothing = call(app, "main", "autotest_clipboard", json::object());
  // An empty clipboard is an answer with an empty text and no refusal. This has to come before the
  // copies below, which fill it.
  check("clipboard-empty", nothing.ok && nothing.value == "", text_of(nothing));
  Answer view = call(app, "main", "autotest_menu_view", {{"id", "tarvik-view-release"}});
  check("menu-view", view.ok && view.value.is_null() &&
                         wait_for([] { return page_lines("main", "event show-view \"release\"") == 1; }),
        text_of(view));
  // Differs from the id above only in its first letter: ids are matched with their case.
  Answer wrong = call(app, "main", "autotest_menu_view", {{"id", "Tarvik-view-release"}});
  check("menu-view-case", refused_with(wrong, "the menu has no item \u201cTarvik-view-release\u201d"), text_of(wrong));
  Answer number = call(app, "main", "autotest_menu_view", {{"id", 3}});
  check("menu-view-invalid-args", refused_starting(number, "invalid args `id` for command `autotest_menu_view`: "),
        text_of(number));
  Answer log = call(app, "main", "autotest_menu_log", json::object());
  check("menu-log", log.ok && wait_for([] { return page_lines("main", "event toggle-log null") == 1; }), text_of(log));
  std::this_thread::sleep_for(200ms);
  // Looked at again after a pause, so an event sent twice is found; the two refused calls must not
  // have added one either.
  check("menu-once", page_lines("main", "event show-view \"release\"") == 1 &&
                         page_lines("main", "event toggle-log null") == 1);

  // The second text ends with a line feed and has characters outside ASCII: nothing may be trimmed
  // or re-encoded between copying and reading back.
  for (const std::string& text : {std::string("a\nb"), std::string("\u221214.0 LUFS, \u00e9\n")}) {
    Answer copied = call(app, "main", "copy_text", {{"text", text}});
    Answer read = call(app, "main", "autotest_clipboard", json::object());
    check("clipboard " + json(text).dump(), copied.ok && read.ok && read.value == text, text_of(read));
  }

  // The page resized: the window is its page plus the frame, placed at the
  // work area's margin.
  const double fw = startup::PAGE_FRAME.width.load(), fh = startup::PAGE_FRAME.height.load();
  Answer resized = call(app, "main", "autotest_window_size", {{"width", 1400}, {"height", 900}});
  check("size-1400x900", resized.ok && resized.value.is_null() &&
                             wait_for([&] { return outer_width_is(app, static_cast<std::uint32_t>(1400 + fw)); }) &&
                             wait_for([&] { return outer_at(app, 16, 16); }, 3000ms),
        text_of(resized));
  line(tarvik::core::text::format("ok frame {} × {}", fw, fh));
  std::this_thread::sleep_for(300ms);
  struct Bad {
    std::string name;
    json args;
    // Only the beginning is compared: a type error, or a number with a great many digits, follows
    // it in some of the sentences.
    std::string start;
  };
  for (const Bad& b : {Bad{"size-word", {{"width", "wide"}, {"height", 900}},
                           "invalid args `width` for command `autotest_window_size`: "},
                       Bad{"size-zero", {{"width", 0}, {"height", 900}},
                           "the window could not be resized to a page of 0 × 900: a page side must be more than 0"},
                       Bad{"size-negative", {{"width", 1400}, {"height", -1}},
                           "the window could not be resized to a page of 1400 × -1: a page side must be more than 0"},
                       Bad{"size-huge", {{"width", 1e308}, {"height", 900}},
                           "the window could not be resized to a page of 1000000000000000"}}) {
    Answer r = call(app, "main", "autotest_window_size", b.args);
    std::this_thread::sleep_for(200ms);
    // Besides the sentence, the window must still have the width of the last size accepted, so a
    // refusal has changed nothing.
    check(b.name, refused_starting(r, b.start) && outer_width_is(app, static_cast<std::uint32_t>(1400 + fw)),
          text_of(r));
  }
  Answer huge = call(app, "main", "autotest_window_size", {{"width", 1e308}, {"height", 900}});
  // The end of the same refusal carries the height the shell was given, page plus frame: with a
  // frame of 32 it reads 932.
  check("size-huge-shell-reason",
        !huge.ok && huge.value.get<std::string>().ends_with(tarvik::core::text::format(" × {} is not a window size", 900 + fh)),
        text_of(huge));
  // Wider than the work area: at its left edge, and said not to fit.
  Answer wide = call(app, "main", "autotest_window_size", {{"width", 1700}, {"height", 760}});
  // The left edge is 0 and not the margin of 16 as before, because this width leaves no room for
  // it; the top keeps its margin.
  check("size-1700-wide", wide.ok && wait_for([&] { return outer_width_is(app, static_cast<std::uint32_t>(1700 + fw)); }) &&
                              wait_for([&] { return outer_at(app, 0, 16); }, 3000ms),
        text_of(wide));
  std::this_thread::sleep_for(300ms);
  // A move undone while it is read back.
  // The undone move has landed before the read-back begins.
  selftest::set_placement_seam_for_tests([](const shell::Window& w) {
    (void)w.set_position({300, 200});
    // Without this wait the read-back could still find the first position, and the undone move
    // would go unnoticed.
    wait_for([&] {
      auto at = w.outer_position();
      return at && at->x == 300 && at->y == 200;
    }, 1000ms);
  });
  Answer undone = call(app, "main", "autotest_window_size", {{"width", 1200}, {"height", 800}});
  check("size-move-undone", undone.ok, text_of(undone));
  // The placement is read back after the command has answered, so the hook has to stay in place
  // until that is over; only then is it taken out.
  std::this_thread::sleep_for(3000ms);
  selftest::set_placement_seam_for_tests({});
  line("ok placements-done");

  // Small windows over the main one: Settings read back; About gone before
  // its worker looked.
  Answer settings = call(app, "main", "open_settings", json::object());
  check("settings-opened", settings.ok && wait_ready("settings"), text_of(settings));
  (void)app.run_on_main([&] {
    shell::App handle = app;
    (void)startup::show_small_window(handle, "about");
    // Destroyed in the same turn of the main loop that opened it, so work queued for later finds
    // the window already gone.
    if (auto about = handle.window("about")) (void)about->destroy();
  });
  std::this_thread::sleep_for(2500ms);

  // Hidden: asked through the Settings page, which stays shown.
  Answer visible = call(app, "settings", "autotest_main_visible", json::object());
  check("main-visible", visible.ok && visible.value == true, text_of(visible));
  // Visibility is asked before and after through the Settings page, whose own window stays shown
  // and can still answer.
  Answer hidden = call(app, "main", "autotest_hide_main", json::object());
  Answer after = call(app, "settings", "autotest_main_visible", json::object());
  check("main-hidden", hidden.ok && hidden.value.is_null() && after.ok && after.value == false,
        text_of(hidden) + " " + text_of(after));
  quit_with(app, {{"code", failures.load() > 0 ? 1 : 0}});
}

// Outside the self-test each of its commands answers only its refusal: no
// file, window, clipboard or menu event is touched.
void self_test_refusal_checks(const shell::App& app) {
  // The fallback names a folder that does not exist. Its listing is empty, and the check below
  // demands a listing with something in it, so a missing folder cannot pass as unchanged.
  const std::string dir = std::getenv("WINDOW_PROBE_DIR") != nullptr ? std::getenv("WINDOW_PROBE_DIR") : "/nonexistent";
  // Paths below the folder, not the files' contents. The error code keeps an unreadable folder
  // from throwing; the walk then just ends early.
  const auto listing = [&] {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      names.push_back(it->path().string());
    }
    // The order of a directory walk is not fixed, so two listings can be compared only once they
    // are sorted.
    std::sort(names.begin(), names.end());
    return names;
  };
  // Taken before any of the commands is tried, as the state they must leave behind.
  const auto before = listing();
  (void)call(app, "main", "copy_text", {{"text", "kept"}});
  struct Refusal {
    std::string command;
    json args;
    std::string sentence;
  };
  // The arguments are well formed, so that each refusal can only come from the mode and not from
  // reading them.
  const std::vector<Refusal> refusals = {
      {"autotest_read_delay", {{"ms", 1500}}, "only the self-test may slow reads down"},
      {"autotest_make_hold", {{"on", true}}, "only the self-test may hold the make"},
      {"autotest_list_dir", {{"dir", dir}}, "only the self-test lists its own export folder"},
      {"autotest_menu_log", json::object(), "only the self-test runs the menu's item by command"},
      {"autotest_menu_view", {{"id", "tarvik-view-release"}}, "only the self-test runs the menu's item by command"},
      {"autotest_clipboard", json::object(), "only the self-test reads the clipboard back"},
      {"autotest_hide_main", json::object(), "only the self-test hides the main window"},
      {"autotest_main_visible", json::object(), "only the self-test asks"},
      {"autotest_read_text", {{"path", dir + "/r.txt"}}, "only the self-test reads its own report back"},
      {"autotest_audio_seconds", {{"path", dir + "/a.wav"}}, "only the self-test measures its own exports"},
      {"autotest_make_unfinished", {{"dir", dir + "/x (writing\u2026)"}}, "only the self-test leaves an unfinished folder"},
      {"autotest_window_size", {{"width", 1400}, {"height", 900}}, "only the self-test resizes the window"},
      {"clear_exported", {{"dir", dir}}, "only the self-test clears its own exports"},
      {"autotest_thread_times", json::object(), "only the self-test reads its threads' times"},
      {"autotest_snapshot", {{"state", "a"}, {"html", "<html data-tvs-viewport=\"1 1\">"}},
       "only the self-test writes a snapshot"},
      {"autotest_close_window", {{"label", "settings"}}, "only the self-test closes a window this way"},
      {"autotest_system_quit", json::object(), "only the self-test sends the system's quit"},
      {"autotest_close_main", json::object(), "only the close-main leg closes the main window this way"},
  };
  for (const Refusal& r : refusals) {
    Answer a = call(app, "main", r.command, r.args);
    check("refused " + r.command, refused_with(a, r.sentence), text_of(a));
  }
  // The exception among these commands: it answers outside the self-test too, and with nothing
  // running it has no question and no track states.
  Answer question = call(app, "main", "autotest_quit_question", json::object());
  check("quit-question-in-any-mode",
        question.ok && question.value == json{{"question", nullptr}, {"menu_replaced", true}, {"states", json::array()}},
        text_of(question));
  // Effects that would come late, such as a file, a window or a menu event, get half a second to
  // appear before the checks that nothing happened.
  std::this_thread::sleep_for(500ms);
  check("listing-unchanged", listing() == before && !before.empty(), json(listing()).dump());
  check("no-window-opened", startup::open_windows(app) == std::vector<std::string>{"main"},
        json(startup::open_windows(app)).dump());
  check("no-menu-event", page_lines("main", "event show-view \"release\"") == 0 &&
                             page_lines("main", "event toggle-log null") == 0);
  // Worked out in place; a window that is gone counts as not shown.
  check("main-still-shown", [&] {
    auto main = app.window("main");
    auto shown = main ? main->is_visible() : tarvik::core::Result<bool>(false);
    return shown && *shown;
  }());
  check("size-unchanged", inner_is(app, 1100, 792), inner_text(app));
  const std::string clip = output_of("timeout 10 xclip -selection clipboard -o 2>&1");
  check("clipboard-kept", clip == "kept", clip);
  quit_with(app, {{"code", failures.load() > 0 ? 1 : 0}});
}

// ---- the self-test's snapshots and pictures ----

void snapshot_checks(const shell::App& app) {
  // The scenario has to be started with this variable set. It is copied because the variable is
  // changed and put back further down.
  const std::string dir = std::getenv("TARVIK_AUTOTEST");
  // The picture is of what the screen shows: the page drawn first.
  check("page-drawn", wait_for([] {
    std::lock_guard lock(pages.mutex);
    return pages.drawn;
  }, 10000ms));
  std::this_thread::sleep_for(500ms);
  // Two elements carry data-tvs-i, which is the count the answer must give, and the root carries
  // the viewport the command insists on.
  const std::string html = "<!doctype html>\n<html data-tvs-i=\"0\" data-tvs-viewport=\"1100 792\"><body data-tvs-i=\"1\"></body></html>";
  Answer one = call(app, "main", "autotest_snapshot", {{"state", "shot-one"}, {"html", html}, {"theme", "dark"}});
  // The answer is compared whole: the file named after the state, the exact length of the text and
  // the 2 elements.
  check("snapshot-answered", one.ok && one.value == json{{"state", "shot-one"},
                                                         {"path", dir + "/snapshots/shot-one.html"},
                                                         {"bytes", html.size()},
                                                         {"elements", 2}},
        text_of(one));
  auto main = app.window("main");
  auto size = main ? main->outer_size() : tarvik::core::Result<shell::PhysicalSize>(std::unexpected("gone"));
  // The outer size is printed so that the picture written can be measured against it. Both lines
  // go through one call, so no other output can come between them.
  if (size) line(tarvik::core::text::format("measure outer-width {}\nmeasure outer-height {}", size->width, size->height));
  Answer light = call(app, "main", "autotest_snapshot", {{"state", "shot-null"}, {"html", html}, {"theme", nullptr}});
  check("snapshot-theme-null", light.ok, text_of(light));
  // A theme that is no plain word must not stop the snapshot from being answered.
  Answer escape = call(app, "main", "autotest_snapshot", {{"state", "shot-two"}, {"html", html}, {"theme", "../x"}});
  check("snapshot-bad-theme-answered", escape.ok && escape.value["state"] == "shot-two", text_of(escape));
  // A file where the shots folder should be: the snapshot still answers.
  const std::string shots = std::getenv("TARVIK_AUTOTEST_SHOTS");
  std::ofstream(dir + "/blocker") << "x";
  // The parent of this folder is a plain file, so the folder cannot be created and the picture has
  // nowhere to go; the snapshot itself is still expected.
  setenv("TARVIK_AUTOTEST_SHOTS", (dir + "/blocker/shots").c_str(), 1);
  Answer blocked = call(app, "main", "autotest_snapshot", {{"state", "shot-three"}, {"html", html}, {"theme", "dark"}});
  check("snapshot-shots-blocked-answered", blocked.ok && blocked.value["state"] == "shot-three", text_of(blocked));
  setenv("TARVIK_AUTOTEST_SHOTS", shots.c_str(), 1);
  struct Bad {
    std::string name;
    json args;
    // Empty for the case whose refusal is checked by its beginning alone; the loop below chooses
    // the comparison by that.
    std::string sentence;
  };
  for (const Bad& b :
       {Bad{"snapshot-bad-name", {{"state", "Shot"}, {"html", html}},
            "\"Shot\" is not a state name (lower-case letters, digits and hyphens, at most 40)"},
        Bad{"snapshot-not-a-snapshot", {{"state", "plain"}, {"html", "<!doctype html><html></html>"}},
            "the text for plain is not a snapshot: no data-tvs-viewport= on its root"},
        Bad{"snapshot-html-number", {{"state", "plain"}, {"html", 3}}, ""}}) {
    Answer r = call(app, "main", "autotest_snapshot", b.args);
    const bool sentence_ok = b.sentence.empty()
                                 ? refused_starting(r, "invalid args `html` for command `autotest_snapshot`: ")
                                 : refused_with(r, b.sentence);
    check(b.name, sentence_ok, text_of(r));
  }
  // Set but empty must count as no self-test, and the command refuses. The folder is put back
  // before the scenario leaves.
  setenv("TARVIK_AUTOTEST", "", 1);
  Answer empty = call(app, "main", "autotest_snapshot", {{"state", "shot-four"}, {"html", html}, {"theme", "dark"}});
  check("snapshot-refused-unnamed", refused_with(empty, "only the self-test writes a snapshot"), text_of(empty));
  setenv("TARVIK_AUTOTEST", dir.c_str(), 1);
  quit_with(app, {{"code", failures.load() > 0 ? 1 : 0}});
}

// ---- the self-test's quit and close legs ----

std::string reading_text(const Answer& a) { return text_of(a); }

// The close and quit probes with nothing running, then during a real make
// of the mixes named in WINDOW_PROBE_MIXES (":" between them).
void quit_leg_checks(const shell::App& app) {
  Answer q = call(app, "main", "autotest_quit_question", json::object());
  // The state before anything runs: no question and no tracks. The same command is asked again
  // during the make, when both must have changed.
  check("idle-question", q.ok && q.value == json{{"question", nullptr}, {"menu_replaced", true}, {"states", json::array()}},
        text_of(q));
  Answer settings = call(app, "main", "autotest_close_window", {{"label", "settings"}});
  check("idle-close-settings", settings.ok && settings.value == json{{"closed", true}, {"dialogs", 0}, {"question", nullptr}} &&
                                   !app.window("settings"),
        text_of(settings));
  (void)app.run_on_main([&] { (void)startup::show_small_window(app, "about"); });
  check("about-open", wait_for([&] { return app.window("about").has_value(); }));
  Answer about = call(app, "main", "autotest_close_window", {{"label", "about"}});
  check("idle-close-open-about", about.ok && about.value["closed"] == true && !app.window("about"), text_of(about));
  // Settings refuses to close: false after about 3 s, then destroyed.
  startup::set_close_veto_for_tests([](std::string_view label) { return label == "settings"; });
  // The veto keeps Settings from closing, and the time the command takes is measured: it must wait
  // about 3 s before it gives up and answers false. 2.9 leaves a little room for timing.
  const auto began = std::chrono::steady_clock::now();
  Answer vetoed = call(app, "main", "autotest_close_window", {{"label", "settings"}});
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // Taken out before the check, so later closes of this window are not held back by it.
  startup::set_close_veto_for_tests({});
  check("vetoed-close", vetoed.ok && vetoed.value["closed"] == false && waited > 2.9 && waited < 10 &&
                            wait_for([&] { return !app.window("settings"); }),
        text_of(vetoed) + tarvik::core::text::format(" after {:.3} s", waited));
  Answer sys = call(app, "main", "autotest_system_quit", json::object());
  // The command tells what a system quit would do and must not carry it out; the next check finds
  // the program alive and the probe flag cleared again.
  check("idle-system-quit", sys.ok && sys.value == json{{"installed", true}, {"calls", 1}, {"would_quit", true},
                                                         {"question", nullptr}, {"dialogs", 0}},
        text_of(sys));
  std::this_thread::sleep_for(300ms);
  check("idle-alive", app.window("main").has_value() && !startup::QUIT_PROBE.load());

  // A real make.
  std::vector<std::string> mixes;
  {
    // Split at each colon: "a:b:c" gives three paths, an unset variable gives none, and the check
    // below asks for three.
    std::istringstream in(std::getenv("WINDOW_PROBE_MIXES") != nullptr ? std::getenv("WINDOW_PROBE_MIXES") : "");
    for (std::string m; std::getline(in, m, ':');) mixes.push_back(m);
  }
  Answer added = call(app, "main", "add_tracks", {{"paths", mixes}});
  check("mixes-added", added.ok && mixes.size() == 3, text_of(added));
  Answer profile = call(app, "main", "set_profile", {{"name", "streaming"}});
  Answer made = call(app, "main", "make_release", json::object());
  check("make-started", made.ok, text_of(profile) + " " + text_of(made));
  // Kept outside the polling condition, so that the last answer seen is there for the checks after
  // it.
  Answer mq;
  // A make needs time to start, so the question is asked until there is one. Each try is a whole
  // call to the page and can itself take a while.
  const bool making = wait_for([&] {
    mq = call(app, "main", "autotest_quit_question", json::object());
    return mq.ok && mq.value["question"].is_string();
  }, 30000ms);
  check("making-question", making && mq.value["menu_replaced"] == true && mq.value["states"].size() == 3, text_of(mq));
  const json question = mq.value["question"];
  line("ok make-question " + question.dump());
  Answer ms = call(app, "main", "autotest_close_window", {{"label", "settings"}});
  check("making-close-settings", ms.ok && ms.value["closed"] == true && ms.value["dialogs"] == 0 &&
                                     ms.value["question"].is_string(),
        text_of(ms));
  Answer mm = call(app, "main", "autotest_close_window", {{"label", "main"}});
  // The question in the expected object is taken from the answer itself, since its words change as
  // the make goes on; that it is a text is tested apart. One dialog is counted, but none may be
  // left open.
  check("making-close-main", mm.ok && mm.value == json{{"closed", false}, {"dialogs", 1}, {"question", mm.value["question"]}} &&
                                 mm.value["question"].is_string() && dialogs(app).empty() && app.window("main").has_value(),
        text_of(mm) + " " + json(dialogs(app)).dump());
  Answer msys = call(app, "main", "autotest_system_quit", json::object());
  // calls is 1 although the idle part sent a system quit as well: the command reports its own
  // request and no running total.
  check("making-system-quit", msys.ok && msys.value["installed"] == true && msys.value["calls"] == 1 &&
                                  msys.value["would_quit"] == false && msys.value["question"].is_string() &&
                                  msys.value["dialogs"] == 1,
        text_of(msys));
  std::this_thread::sleep_for(300ms);
  check("making-alive", app.window("main").has_value() && dialogs(app).empty() && !startup::QUIT_PROBE.load() &&
                            !startup::QUIT_ASKING.load());
  (void)call(app, "main", "stop_release", json::object());
  // The make is stopped and then waited for until no question is left, so the final quit comes
  // when nothing is running. This wait is no check: the quit follows even if it runs out.
  wait_for([&] {
    Answer r = call(app, "main", "autotest_quit_question", json::object());
    return r.ok && r.value["question"].is_null();
  }, 120000ms);
  quit_with(app, {{"code", failures.load() > 0 ? 1 : 0}});
}

// The close-main leg: as it runs, refused while something runs, or with
// About refusing to close.
void close_main_checks_leg(const shell::App& app, const std::string& variant) {
  // Here the command has to refuse, so the process stays and leaves through an ordinary quit. In
  // the other variants the close itself must end it.
  if (variant == "busy") {
    set_work(app, Work::making);
    Answer r = call(app, "main", "autotest_close_main", json::object());
    std::this_thread::sleep_for(500ms);
    // The beginning and the end are compared, and the part in brackets that tells what runs is
    // left open. The list of windows shows that the main one is still there.
    check("close-main-refused", refused_starting(r, "something is running (") &&
                                    r.value.get<std::string>().ends_with("): the close would ask, not close") &&
                                    startup::open_windows(app) == std::vector<std::string>{"main"},
          text_of(r));
    set_work(app, Work::none);
    quit_with(app, {{"code", failures.load() > 0 ? 1 : 0}});
    return;
  }
  // About refuses to close, and the main window's close must end the program all the same.
  if (variant == "veto") startup::set_close_veto_for_tests([](std::string_view label) { return label == "about"; });
  // Printed first, because in a good run nothing after the command is reached.
  line("ok close-main-sent");
  (void)call(app, "main", "autotest_close_main", json::object());
  std::this_thread::sleep_for(20s);
  check("close-main-ended-the-process", false, "still running 20 s after the close-main leg");
  app.exit(1);
}

// ---- the main page, driven by its scenario script ----

// Whatever the page's scenario asks, done from this thread; the answer goes
// back to the page as "probe:done" {id, ok, value}.
// Two 32-bit hashes of a stretch of a file (FNV-1a over its bytes, and the
// sum of its little-endian 32-bit words), as the page computes them over
// the samples it unpacked: a sample that differs in one bit changes both.
json f32_hash(const json& args, bool& ok) {
  const std::string path = args.value("path", std::string());
  const std::uint64_t from = args.value("from", std::uint64_t{0});
  const std::uint64_t bytes = args.value("bytes", std::uint64_t{0});
  std::ifstream in(path, std::ios::binary);
  std::string data(bytes, '\0');
  // A stretch that reaches past the end of the file makes the read fail, so a hash is never made
  // of fewer bytes than were asked for.
  if (!in || !in.seekg(static_cast<std::streamoff>(from)) || !in.read(data.data(), static_cast<std::streamsize>(bytes))) {
    ok = false;
    return "cannot read " + std::to_string(bytes) + " bytes at " + std::to_string(from) + " of " + path;
  }
  std::uint32_t fnv = 2166136261u;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(data[i]);
    // The byte goes in before the multiplication, which is what makes it the 1a form. The product
    // wraps at 32 bits on purpose; the page has to wrap in the same way to get the same number.
    fnv = (fnv ^ byte) * 16777619u;
    // Adds each byte at its place in a little-endian word: 01 02 00 00 adds 1 + 2 × 256 = 513. A
    // tail of fewer than four bytes counts as if filled up with zeros.
    sum += static_cast<std::uint32_t>(byte) << (8 * (i % 4));
  }
  return json{{"fnv", fnv}, {"sum", sum}};
}

// Success is assumed first, and a branch that fails turns ok to false and returns the reason as
// the value. It runs on the driver thread, so a slow action holds up the requests behind it but
// not the event loop.
json perform(const shell::App& app, const json& request, bool& ok) {
  const std::string action = request.value("action", std::string());
  const json args = request.value("args", json::object());
  auto main = app.window("main");
  ok = true;
  if (!main) {
    ok = false;
    return "no main window";
  }
  if (action == "png") {
    // The page at the asked size: the window's inner size less its frame.
    const double w = args.value("width", 1100.0), h = args.value("height", 760.0);
    (void)main->set_min_inner_size(std::nullopt);
    (void)main->set_inner_size(shell::LogicalSize{w + startup::PAGE_FRAME.width.load(), h + startup::PAGE_FRAME.height.load()});
    // The resize and the page's new drawing happen on the event loop; a picture taken at once
    // could still show the old size.
    std::this_thread::sleep_for(600ms);
    auto png = main->snapshot_png();
    if (!png) {
      ok = false;
      return png.error();
    }
    const char* dir = std::getenv("WINDOW_PROBE_PNG");
    std::string path = (dir != nullptr ? std::string(dir) : std::filesystem::temp_directory_path().string()) + "/" +
                       args.value("name", std::string("page")) + ".png";
    // The unnamed stream is closed at the end of this statement, so the file is complete on disk
    // before the page hears of it.
    std::ofstream(path, std::ios::binary) << *png;
    return json{{"path", path}, {"bytes", png->size()}};
  }
  if (action == "emit") {
    main->emit(args.value("event", std::string()), args.value("payload", json()));
    return nullptr;
  }
  if (action == "inner") {
    auto size = main->inner_size();
    if (!size) {
      ok = false;
      return size.error();
    }
    return json::array({size->width, size->height});
  }
  if (action == "key") {
    // Keys through the X server, as a person presses them.
    // The main scenario names them "keys", the Tracks view's "accelerator".
    const std::string keys = args.value("keys", args.value("accelerator", std::string()));
    auto pressed = shell::testing::press_accelerator(app, "main", keys);
    if (!pressed) {
      ok = false;
      return pressed.error();
    }
    return nullptr;
  }
  if (action == "menu") {
    auto clicked = shell::testing::click_menu_item(app, "main", args.value("id", std::string()));
    if (!clicked) {
      ok = false;
      return clicked.error();
    }
    return nullptr;
  }
  if (action == "windows") return json(startup::open_windows(app));
  if (action == "dialogs") return json(dialogs(app));
  if (action == "panel") {
    // Answers the file panel the page opened, as a person picking `paths`.
    std::optional<std::vector<std::string>> paths;
    // Without a list the panel is answered with no value at all, which is not the same as an empty
    // list.
    if (args.contains("paths") && args["paths"].is_array()) paths = args["paths"].get<std::vector<std::string>>();
    auto answered = shell::testing::answer_panel(app, paths);
    if (!answered) {
      ok = false;
      return answered.error();
    }
    return nullptr;
  }
  if (action == "opened") {
    const char* opened = std::getenv("WINDOW_PROBE_OPENED");
    return opened != nullptr ? read_file(opened) : std::string();
  }
  // The Export view's files all at once; a named variable is the action below.
  if (action == "env" && !args.contains("name")) {
    const auto value = [](const char* name) {
      const char* v = std::getenv(name);
      return std::string(v != nullptr ? v : "");
    };
    return json{{"mixes", value("WINDOW_PROBE_MIXES")}, {"out1", value("WINDOW_PROBE_OUT1")}, {"out3", value("WINDOW_PROBE_OUT3")}};
  }
  if (action == "list") {
    // A folder as the file system holds it, read apart from the page and
    // the engine: each entry's name, kind, size and modification time.
    json entries = json::array();
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(args.value("dir", std::string()), ec)) {
      // The link itself is looked at, not what it leads to, so a symbolic link is listed with file
      // false and size 0.
      const auto status = e.symlink_status();
      const bool file = std::filesystem::is_regular_file(status);
      const auto size = file ? e.file_size() : 0;
      const auto when = e.last_write_time().time_since_epoch().count();
      // The time is sent as text: a count of such fine ticks can exceed 2^53, beyond which a
      // script's numbers are no longer exact, and two different times could look alike.
      entries.push_back({{"name", e.path().filename().string()}, {"file", file}, {"size", size}, {"time", std::to_string(when)}});
    }
    if (ec) {
      ok = false;
      return ec.message();
    }
    std::sort(entries.begin(), entries.end(), [](const json& a, const json& b) { return a["name"] < b["name"]; });
    return entries;
  }
  if (action == "readout-timed") {
    // A readout sent as the engine sends it; the wall clock (ms) just before.
    auto handle = app.state<AppHandle>();
    // Read before the readout is sent, so the page's delay includes the cost of building and
    // sending it.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const double at = std::chrono::duration<double, std::milli>(now).count();
    emit_readout(*handle);
    return at;
  }
  if (action == "readout-emits") {
    // [seq, wall ms] of every readout sent since the last ask.
    std::scoped_lock hold(readout_emits.mutex);
    json sent = json::array();
    for (const auto& [seq, at] : readout_emits.sent) sent.push_back({seq, at});
    // Emptied under the same lock as the copy, so a readout sent meanwhile belongs to this answer
    // or to the next, never to both or neither.
    readout_emits.sent.clear();
    return sent;
  }
  if (action == "mode") return std::getenv("WINDOW_PROBE_REFUSE") != nullptr ? "refuse" : "plain";
  if (action == "clipboard") return output_of("timeout 10 xclip -selection clipboard -o 2>&1");
  if (action == "env") {
    // Only the probe's own variables: the files a scenario was given.
    const std::string name = args.value("name", std::string());
    const char* value = name.starts_with("WINDOW_PROBE_") ? std::getenv(name.c_str()) : nullptr;
    // null for a variable that is not set and for a name outside the probe's own, so the page can
    // tell both from an empty value.
    return value != nullptr ? json(value) : json();
  }
  if (action == "f32_hash") return f32_hash(args, ok);
  if (action == "cpu") {
    // CPU time (ms) used so far by this process and by its web processes.
    const auto used_ms = [](const std::string& stat_path, std::string* comm, long* parent) {
      std::ifstream in(stat_path);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      // The process name stands in brackets and may itself hold blanks or brackets, so the fields
      // are counted from the last closing one.
      const auto open = text.find('('), close = text.rfind(')');
      if (open == std::string::npos || close == std::string::npos) return 0.0;
      if (comm != nullptr) *comm = text.substr(open + 1, close - open - 1);
      // Starts behind the bracket and its blank, so fields[0] is the state, fields[1] the parent,
      // and fields[11] and fields[12] the user and system time.
      std::istringstream rest(text.substr(close + 2));
      std::string field;
      std::vector<std::string> fields;
      while (rest >> field) fields.push_back(field);
      if (fields.size() < 13) return 0.0;
      if (parent != nullptr) *parent = std::atol(fields[1].c_str());
      // Clock ticks to milliseconds: at 100 ticks a second, 150 user and 100 system ticks make
      // 2500 ms.
      return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) * 1000.0 / sysconf(_SC_CLK_TCK);
    };
    double web = 0, web_main = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = e.path().filename().string();
      // Only names made of digits are processes; /proc holds other entries too.
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string comm;
      long parent = 0;
      const double ms = used_ms(e.path().string() + "/stat", &comm, &parent);
      // The kernel keeps 15 characters of a process name, hence the cut word. Only direct children
      // count, so the web processes of another run on the machine are left out.
      if (parent != getpid() || !comm.starts_with("WebKitWebProces")) continue;
      web += ms;
      // The main thread alone runs the page's script: its time is what a
      // script's work costs, whoever else holds the cores meanwhile.
      web_main += used_ms(e.path().string() + "/task/" + name + "/stat", nullptr, nullptr);
    }
    return json{{"ui_ms", used_ms("/proc/self/stat", nullptr, nullptr)}, {"web_ms", web}, {"web_main_ms", web_main}};
  }
  if (action == "memory") {
    // Resident memory (bytes) of this process and of its web processes:
    // the most held at once since the last reset ("hwm") and now ("rss").
    // With "reset", each high-water mark starts again from what is held now
    // (clear_refs 5), so that the next reading is the peak of one phase.
    const auto status_of = [](const std::string& dir) {
      double hwm = 0, rss = 0;
      std::ifstream in(dir + "/status");
      for (std::string l; std::getline(in, l);) {
        // The file gives kB after the six characters of the label: "VmHWM: 2048 kB" becomes
        // 2097152 bytes. The padding between them is skipped by atof.
        if (l.rfind("VmHWM:", 0) == 0) hwm = std::atof(l.c_str() + 6) * 1024.0;
        if (l.rfind("VmRSS:", 0) == 0) rss = std::atof(l.c_str() + 6) * 1024.0;
      }
      return std::pair{hwm, rss};
    };
    // This process is put first, and the loop below relies on it: index 0 is "ui", and any other
    // is added to "web".
    std::vector<std::string> dirs{"/proc/self"};
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = e.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(e.path() / "stat");
      std::string text((std::istreambuf_iterator<char>(in)), {});
      const auto open = text.find('('), close = text.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      if (!text.substr(open + 1, close - open - 1).starts_with("WebKitWebProces")) continue;
      // Four characters on from the closing bracket, past a blank, the one-letter state and
      // another blank, stands the parent's id.
      if (std::atol(text.c_str() + close + 4) != getpid()) continue;
      dirs.push_back(e.path().string());
    }
    json answer = {{"ui_hwm", 0.0}, {"ui_rss", 0.0}, {"web_hwm", 0.0}, {"web_rss", 0.0}};
    for (std::size_t i = 0; i < dirs.size(); ++i) {
      const auto [hwm, rss] = status_of(dirs[i]);
      const std::string who = i == 0 ? "ui" : "web";
      // Summed over the web processes, whose peaks need not have come at the same moment; the
      // total can be higher than what they ever held together.
      answer[who + "_hwm"] = answer[who + "_hwm"].get<double>() + hwm;
      answer[who + "_rss"] = answer[who + "_rss"].get<double>() + rss;
      // Reset only after the values were read, so the answer still holds the peak of the phase
      // that has just ended.
      if (args.value("reset", false)) std::ofstream(dirs[i] + "/clear_refs") << "5";
    }
    return answer;
  }
  if (action == "event_sizes") {
    std::scoped_lock hold(event_sizes.mutex);
    return json(event_sizes.largest);
  }
  if (action == "threads_cpu") {
    // CPU time (ms, to the nanosecond) used so far by each thread of this
    // process, by thread id.
    json threads = json::object();
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
      std::ifstream in(e.path() / "schedstat");
      double ns = 0;
      // The first number of schedstat is the time spent running, in nanoseconds. A thread that
      // ended since the folder was listed cannot be read and is left out.
      if (in >> ns) threads[e.path().filename().string()] = ns / 1e6;
    }
    return json{{"threads", threads}};
  }
  if (action == "strokes") {
    // Typing and clicks through the X server at a person's pace, timed by
    // grabs of where the page said the text is drawn.
    json answer = strokes::run(args);
    // The typing run reports trouble inside its answer; here that becomes a refusal with the bare
    // sentence, like the other actions.
    ok = !answer.contains("error");
    return ok ? answer : answer["error"];
  }
  // The Tracks view's scenario: files dragged from another window, the file
  // panel answered as a person would, a key pressed through the X server,
  // and the files its test made.
  auto result = [&ok](const tarvik::core::Result<void>& r) -> json {
    // Turns a result without a value into the two things perform owes: ok, and null or the reason.
    ok = r.has_value();
    return ok ? json(nullptr) : json(r.error());
  };
  if (action == "drag") {
    return result(shell::testing::drag_files(app, "main", args.value("paths", std::vector<std::string>{}), args.value("drop", true)));
  }
  if (action == "panel") {
    std::optional<std::vector<std::string>> paths;
    if (args.contains("paths") && args["paths"].is_array()) paths = args["paths"].get<std::vector<std::string>>();
    return result(shell::testing::answer_panel(app, paths));
  }
  if (action == "panels") return shell::testing::open_panels(app);
  if (action == "files") {
    const char* files = std::getenv("WINDOW_PROBE_FILES");
    return files != nullptr ? json::parse(files, nullptr, false) : json(nullptr);
  }
  ok = false;
  // A misspelt action comes back to the page with its name, so the scenario gets an answer and
  // does not wait for one.
  return "no action " + action;
}

void main_page(const shell::App& app) {
  // The page ends the run through `quit`; this thread only serves it.
  for (;;) {
    // Declared outside the locked block so that the action runs with the queue unlocked; otherwise
    // a slow action would block the handler of "probe_do" until it was done.
    json request;
    {
      std::unique_lock lock(requests.mutex);
      requests.changed.wait(lock, [] { return !requests.queue.empty(); });
      request = requests.queue.front();
      requests.queue.erase(requests.queue.begin());
    }
    bool ok = false;
    json value = perform(app, request, ok);
    // The id sends the answer to the request it belongs to. With the main window gone there is
    // nobody to tell, and the answer is dropped.
    if (auto main = app.window("main")) main->emit("probe:done", {{"id", request.value("id", 0)}, {"ok", ok}, {"value", value}});
  }
}

void drive(const shell::App& app, const std::string& scenario, std::uint64_t from, std::uint64_t to) {
  // Nothing can be asked before the page has reported, since a call sent earlier would find no
  // listener; 20 s is a longer wait than small windows get.
  if (!wait_ready("main", 20000ms)) {
    check("main-page-ready", false, "no page within 20 s");
    app.exit(1);
    return;
  }
  if (scenario == "quit3") return quit_with(app, {{"code", 3}});
  if (scenario == "quit-none") return quit_with(app, json::object());
  // 256 does not fit the eight bits of an exit status, so it stands apart from the plain code 3
  // and from the call without a code.
  if (scenario == "quit256") return quit_with(app, {{"code", 256}});
  if (scenario == "windows") return windows_checks(app);
  if (scenario == "self-test") return self_test_checks(app, from, to);
  if (scenario == "plain") return plain_checks(app);
  if (scenario == "menu") return menu_checks(app);
  if (scenario == "held") return held_checks(app);
  if (scenario == "export-close") return export_close_checks(app);
  if (scenario == "premise-making") return premise_ended_checks(app, Work::making);
  if (scenario == "premise-export") return premise_ended_checks(app, Work::exporting);
  if (scenario == "close-main") return close_main_checks(app);
  if (scenario == "quit-probe") return quit_probe_checks(app);
  if (scenario == "self-test-commands") return self_test_command_checks(app);
  if (scenario == "self-test-refusals") return self_test_refusal_checks(app);
  if (scenario == "self-test-snapshots") return snapshot_checks(app);
  if (scenario == "self-test-quit") return quit_leg_checks(app);
  if (scenario == "close-main-leg") return close_main_checks_leg(app, "");
  if (scenario == "close-main-busy") return close_main_checks_leg(app, "busy");
  if (scenario == "close-main-veto") return close_main_checks_leg(app, "veto");
  // Quits by command while the model says work is running; the outcome is told by how the process
  // ends.
  if (scenario == "quit-making") {
    set_work(app, Work::making);
    return quit_with(app, json::object());
  }
  // The signal goes to this process with nothing running, so it must end without asking. Only this
  // thread waits, and the lines after the wait are the failure.
  if (scenario == "sigterm-idle") {
    line("ok sigterm-sent");
    ::kill(::getpid(), SIGTERM);
    std::this_thread::sleep_for(15s);
    check("sigterm-ended-the-process", false, "still running 15 s after SIGTERM");
    app.exit(1);
    return;
  }
  // These are led by the script put into the main page: from here on this thread only serves its
  // requests and never comes back.
  if (scenario == "main" || scenario == "sound" || scenario == "export" || scenario == "tracks" || scenario == "controls" || scenario == "arrival" ||
      scenario == "opened" || scenario == "long" || scenario == "typing" || scenario == "typing-floor") {
    return main_page(app);
  }
  if (scenario == "startup") {
    // The first frame is measured by the page; then leave.
    wait_for([] {
      std::lock_guard lock(pages.mutex);
      return pages.drawn;
    });
    // Leaves whether or not the frame came within the wait; a start without a first frame shows by
    // its missing measure line.
    return quit_with(app, json::object());
  }
  check("scenario", false, "unknown scenario " + scenario);
  app.exit(1);
}

// The probe's own commands, tried ahead of the window's.
bool probe_commands(shell::App&, calls::Invoke& call) {
  // True means the command was answered here, false passes it on to the window's own commands. A
  // payload that is no JSON object is read as an empty one, so each value below falls back to its
  // default.
  const json* payload = std::get_if<json>(&call.payload);
  static const json none = json::object();
  if (payload == nullptr || !payload->is_object()) payload = &none;
  if (call.command == "probe_ready") {
    std::lock_guard lock(pages.mutex);
    pages.ready[call.window] = {payload->value("width", 0.0), payload->value("height", 0.0)};
    // Wakes every waiter, as several may be waiting on this variable for different things and each
    // tests its own condition.
    pages.changed.notify_all();
  } else if (call.command == "probe_answer") {
    std::lock_guard lock(pages.mutex);
    // Stored by number for call, which looks for its own. What the page's command refused arrives
    // here too, with ok false and the sentence as the value.
    pages.answers[payload->value("id", std::uint64_t{0})] = {payload->value("ok", false),
                                                             payload->value("value", json())};
    pages.changed.notify_all();
  } else if (call.command == "probe_do") {
    std::lock_guard lock(requests.mutex);
    // Only queued: the handler answers at once, and the result follows as "probe:done" when the
    // driver thread has done the work.
    requests.queue.push_back(*payload);
    requests.changed.notify_all();
  } else if (call.command == "js_log") {
    // The main page's scenario reports through its log: "#{n} ok …".
    const std::string text = payload->value("line", std::string());
    {
      // Seen here, then made by the window's command as usual.
      std::lock_guard lock(pages.mutex);
      pages.lines.emplace_back(call.window, text);
      pages.changed.notify_all();
    }
    // The page numbers its lines, and the number is cut off at the first blank: "#12 ok name" is
    // printed as "ok name". A line without a blank gives nothing to print.
    const auto blank = text.find(' ');
    const std::string said = blank == std::string::npos ? std::string() : text.substr(blank + 1);
    if (said.starts_with("ok ") || said.starts_with("FAIL ") || said.starts_with("measure ")) {
      // Counted here and printed as it stands, since the page has already put the line into its
      // final form.
      if (said.starts_with("FAIL ")) failures++;
      line(said);
    }
    // Only the line that asks for it is refused; other lines are logged as usual, so the scenario
    // can go on reporting in this mode.
    if (std::getenv("WINDOW_PROBE_REFUSE") != nullptr && said == "refuse js_log") {
      call.reply.refuse("the log is refused");
      return true;
    }
    // Passed on although it was read: the window's own command must still run, as it stamps the
    // second of the last page line.
    return false;
  } else if (std::getenv("WINDOW_PROBE_REFUSE") != nullptr && (call.command == "get_theme" || call.command == "page_size")) {
    call.reply.refuse(call.command + " is refused by the probe");
    return true;
  } else if (call.command == "probe_drawn") {
    std::lock_guard lock(pages.mutex);
    // Only the first report of the main window counts, so the time of the first frame is measured
    // once even if the page reports again.
    if (call.window == "main" && !pages.drawn) {
      pages.drawn = true;
      if (const char* t0 = std::getenv("TARVIK_PROBE_T0")) measure("first-draw-ms", (monotonic_ns() - std::atoll(t0)) / 1e6);
    }
    pages.changed.notify_all();
  } else {
    return false;
  }
  // Shared by the probe's own commands that get this far; the refusals and the commands passed on
  // have returned before.
  call.reply.json("null");
  return true;
}

int run(int argc, char** argv) {
  const std::string scenario = argv[1];
  // An exception nobody catches, on any thread, becomes a FAIL line and status 1 and not an abort.
  // _exit leaves without running destructors while other threads are still at work.
  std::set_terminate([] {
    line("FAIL terminate: the probe ended on an uncaught exception");
    _exit(1);
  });
  const std::int64_t config_start = monotonic_ns();
  auto config = startup::window_config::shell_config();
  measure("config-ms", (monotonic_ns() - config_start) / 1e6);
  if (!config) {
    line("FAIL config: " + config.error());
    return 1;
  }
  std::vector<std::string> args = {argv[0]};
  // By hand: the web view drawn with or without accelerated compositing,
  // to weigh what it costs against what it saves.
  if (const char* compositing = std::getenv("WINDOW_PROBE_COMPOSITING")) config->compositing = std::string_view(compositing) == "on";
  if (scenario == "typing-floor") {
    // The window and shell as the program makes them, with a page of two
    // plain text fields in place of the main page.
    auto real = config->assets;
    auto own = shell::embedded_assets(window_probe_pages());
    // By hand (WINDOW_PROBE_FLOOR_REAL): the main page's markup and style
    // without its scripts, the Export view shown, typed into the same way.
    const bool markup = std::getenv("WINDOW_PROBE_FLOOR_REAL") != nullptr;
    // The two sources are held by value, because this function lives on in the configuration after
    // the block has ended.
    config->assets = [real, own, markup](std::string_view key) -> std::optional<shell::Asset> {
      if (key == "/index.html" && markup) {
        auto page = real(key);
        if (!page) return page;
        std::string& b = page->bytes;
        // Cuts from each opening to the end of its closing tag, whose 9 characters are added:
        // "a<script>x</script>b" becomes "ab". It needs a closing tag for each opening one.
        for (auto at = b.find("<script"); at != std::string::npos; at = b.find("<script")) {
          b.erase(at, b.find("</script>", at) + 9 - at);
        }
        // Put in after the loop, which would otherwise have removed these scripts as well.
        b.insert(b.rfind("</body>"), "<script src=\"scenario_base.js\"></script><script src=\"typing_floor.js\"></script>");
        return page;
      }
      if (key == "/index.html") return own("/typing_floor.html");
      auto page = own(key);
      // The probe's own files win here and the program's fill the gaps, the reverse of the order
      // used with the real pages below.
      return page ? page : real(key);
    };
  }
  if (scenario == "main" || scenario == "sound" || scenario == "export" || scenario == "tracks" || scenario == "controls" || scenario == "arrival" ||
      scenario == "opened" || scenario == "long" || scenario == "typing") {
    // The real pages, the main page with the scenario at the end of its body.
    auto real = config->assets;
    auto own = shell::embedded_assets(window_probe_pages());
    const std::string script = scenario + "_scenario.js";
    config->assets = [real, own, script](std::string_view key) -> std::optional<shell::Asset> {
      auto page = real(key);
      if (key == "/index.html" && page) {
        // The last closing tag, so the scripts run when the page's own markup and the scripts
        // before them are there.
        const auto at = page->bytes.rfind("</body>");
        // A page with no place for the scenario is not served at all, so the run fails visibly and
        // does not wait for a script that never came.
        if (at == std::string::npos) return std::nullopt;
        // The shared part comes first because scripts run in the order they are written and the
        // scenario builds on it.
        page->bytes.insert(at, "<script src=\"scenario_base.js\"></script>\n<script src=\"" + script + "\"></script>\n");
      }
      return page ? page : own(key);
    };
    // The mix named at start, as a person's "open with".
    if (const char* mix = std::getenv("WINDOW_PROBE_MIX")) args.push_back(mix);
    // The files a desktop's "open with" names, as bytes: every argument
    // after "--" becomes one of the program's arguments.
    for (int i = 2; i < argc; ++i) {
      if (std::string_view(argv[i]) != "--") continue;
      // Taken over unread, even if they look like options or like another "--": "opened -- a.wav
      // b.wav" gives the program its path, a.wav and b.wav, after the mix if one was named.
      args.insert(args.end(), argv + i + 1, argv + argc);
      break;
    }
  } else if (scenario != "typing-floor") {
    // The remaining scenarios use the probe's pages alone, with none of the program's own.
    config->assets = shell::embedded_assets(window_probe_pages());
  }
  // Otherwise the program's arguments are its path only: nothing is opened.
  const std::uint64_t from = startup::whole_wall_seconds();
  // The configuration is moved in and must not be used afterwards. The probe's handler goes along,
  // so it sees each command before the window does.
  auto app = startup::build_window_app(args, std::move(*config), probe_commands);
  const std::uint64_t to = startup::whole_wall_seconds();
  if (!app) {
    line("FAIL build: " + app.error());
    return 1;
  }
  if (const char* t0 = std::getenv("TARVIK_PROBE_T0")) measure("built-ms", (monotonic_ns() - std::atoll(t0)) / 1e6);
  // A second handle to the same application: the original is moved into the event loop at the end,
  // while the driver thread needs one of its own.
  shell::App handle = *app;
  // Every readout's time of sending noted, before anything runs that sends.
  if (auto app_handle = handle.state<AppHandle>()) {
    // Wraps the sink that is there and passes each event on to it unchanged. This is done before
    // the driver thread and the event loop start, so no sender meets a sink that is being
    // exchanged.
    app_handle->sink = std::make_shared<const model::EventSink>(
        [send = app_handle->sink](std::string_view event, std::string_view json_text) {
          {
            std::scoped_lock hold(event_sizes.mutex);
            std::size_t& most = event_sizes.largest[std::string(event)];
            most = std::max(most, json_text.size());
          }
          if (event == "readout") {
            // A readout without a readable seq is passed on but not noted, since the page could
            // not match its time to anything.
            if (const auto seq = seq_of(json_text)) {
              std::scoped_lock hold(readout_emits.mutex);
              readout_emits.sent.emplace_back(*seq, wall_ms_now());
            }
          }
          // Both locks are released by now, so a slow delivery does not hold up other senders or
          // the driver's reading.
          return (*send)(event, json_text);
        });
  }
  // Detached because the process ends from inside the event loop and nobody would join it. What it
  // needs is captured by value, so it does not depend on this function's variables.
  std::thread([handle, scenario, from, to] { drive(handle, scenario, from, to); }).detach();
  // Runs on the main thread until a scenario ends the process.
  startup::run_window_app(std::move(*app));
}

std::string option(int argc, char** argv, const std::string& name, const std::string& fallback) {
  std::string prefix = "--" + name + "=";
  // Starts behind the scenario's name. The first match is taken: "--bound=60" gives "60", and the
  // fallback is used when there is none.
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a.starts_with(prefix)) return a.substr(prefix.size());
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tarvik_window_probe <scenario> [--bound=<s>]\n");
    // Apart from 1, the status of a failed run, so a wrong call of the program can be told from a
    // failed check.
    return 2;
  }
  // Tells the two lives of this program apart: without the variable it only supervises, and the
  // run it starts again comes back here with the variable set and goes on to the scenario.
  if (std::getenv("TARVIK_PROBE_CHILD") == nullptr) {
    return probe::supervise(argc, argv, std::atoi(option(argc, argv, "bound", "180").c_str()));
  }
  return run(argc, argv);
}

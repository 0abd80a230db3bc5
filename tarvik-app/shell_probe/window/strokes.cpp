#include "strokes.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace strokes {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The code points of UTF-8 text (a malformed byte stands for itself).
std::vector<unsigned> code_points(const std::string& text) {
  std::vector<unsigned> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    unsigned cp = n == 1 ? b : b & (0x7f >> n);
    for (int k = 1; k < n && i + k < text.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    out.push_back(cp);
    i += static_cast<std::size_t>(n);
  }
  return out;
}

// A key of the keyboard: its code and whether Shift gives the symbol.
struct Key {
  unsigned code = 0;
  bool shift = false;
};

// The keyboard as the test needs it: a symbol the layout lacks (an accent,
// a Hebrew letter) is put on a key no symbol uses, as a person's own layout
// would have it, and the keys are put back at the end.
class Keyboard {
 public:
  explicit Keyboard(Display* d) : d_(d) {
    XDisplayKeycodes(d_, &min_, &max_);
    KeySym* map = XGetKeyboardMapping(d_, static_cast<KeyCode>(min_), max_ - min_ + 1, &per_);
    for (int code = min_; code <= max_ && map != nullptr; ++code) {
      bool empty = true;
      for (int k = 0; k < per_; ++k) empty = empty && map[(code - min_) * per_ + k] == NoSymbol;
      if (empty) spare_.push_back(code);
    }
    if (map != nullptr) XFree(map);
  }
  ~Keyboard() {
    std::vector<KeySym> none(static_cast<std::size_t>(per_), NoSymbol);
    for (unsigned code : used_) XChangeKeyboardMapping(d_, static_cast<int>(code), per_, none.data(), 1);
    XSync(d_, False);
  }
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  std::optional<Key> of(KeySym sym) {
    if (auto it = made_.find(sym); it != made_.end()) return Key{it->second, false};
    const KeyCode code = XKeysymToKeycode(d_, sym);
    if (code != 0) return Key{code, XkbKeycodeToKeysym(d_, code, 0, 0) != sym};
    if (spare_.empty()) return std::nullopt;
    const unsigned free_code = static_cast<unsigned>(spare_.back());
    spare_.pop_back();
    std::vector<KeySym> syms(static_cast<std::size_t>(per_), sym);
    XChangeKeyboardMapping(d_, static_cast<int>(free_code), per_, syms.data(), 1);
    used_.push_back(free_code);
    made_[sym] = free_code;
    return Key{free_code, false};
  }
  bool changed() const { return !used_.empty(); }

 private:
  Display* d_;
  int min_ = 8, max_ = 255, per_ = 1;
  std::vector<int> spare_;
  std::vector<unsigned> used_;
  std::map<KeySym, unsigned> made_;
};

KeySym symbol_of(unsigned cp) {
  if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) return cp;
  return 0x01000000 | cp;
}

struct Box {
  int x = 0, y = 0, w = 0, h = 0;  // on the root window
  // A right-aligned field grows to the left: its newest ink is its leftmost.
  bool right_aligned = false;
};

// How far the ink in `box` reaches from the side its text starts at: the
// rightmost inked column of a left-aligned box, the leftmost of a
// right-aligned one. Ink is a pixel far from the colour the box's far edge
// (the side no measured character reaches) has most: the field's ground.
// -1 with none.
int ink_reach(Display* d, const Box& box) {
  if (box.w < 4 || box.h < 2) return -1;
  XImage* image = XGetImage(d, DefaultRootWindow(d), box.x, box.y, static_cast<unsigned>(box.w), static_cast<unsigned>(box.h),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return -1;
  const int far_edge = box.right_aligned ? 0 : box.w - 1;
  std::map<unsigned long, int> edge;
  for (int y = 0; y < box.h; ++y) edge[XGetPixel(image, far_edge, y)]++;
  unsigned long ground = 0;
  int most = -1;
  for (const auto& [p, n] : edge) {
    if (n > most) {
      most = n;
      ground = p;
    }
  }
  const auto channel = [](unsigned long p, int shift) { return static_cast<int>((p >> shift) & 0xff); };
  const auto inked = [&](int x) {
    for (int y = 0; y < box.h; ++y) {
      const unsigned long p = XGetPixel(image, x, y);
      const int far = std::abs(channel(p, 16) - channel(ground, 16)) + std::abs(channel(p, 8) - channel(ground, 8)) +
                      std::abs(channel(p, 0) - channel(ground, 0));
      if (far > 96) return true;
    }
    return false;
  };
  int reach = -1;
  if (box.right_aligned) {
    for (int x = 0; x < box.w && reach < 0; ++x)
      if (inked(x)) reach = x;
  } else {
    for (int x = box.w - 1; x >= 0 && reach < 0; --x)
      if (inked(x)) reach = x;
  }
  XDestroyImage(image);
  return reach < 0 ? -1 : box.x + reach;
}

// One key down and up; the time the X server had the press.
Clock::time_point press(Display* d, const Key& key, unsigned shift_code) {
  if (key.shift) XTestFakeKeyEvent(d, shift_code, True, CurrentTime);
  XTestFakeKeyEvent(d, key.code, True, CurrentTime);
  XSync(d, False);
  const auto at = Clock::now();
  XTestFakeKeyEvent(d, key.code, False, CurrentTime);
  if (key.shift) XTestFakeKeyEvent(d, shift_code, False, CurrentTime);
  XFlush(d);
  return at;
}

struct Pending {
  std::size_t box;
  int x;  // root x the ink must reach
  Clock::time_point sent;
  bool sent_yet = false;
};

// By hand (WINDOW_PROBE_DAMAGE set): what the screen redrew while the keys
// went in, as the X server's damage reports of the root window, so that a
// key's costly frame can be told by its size (the whole window, or only the
// field). Its own connection, so that its events wait for nobody.
class DamageWatch {
 public:
  DamageWatch() {
    if (std::getenv("WINDOW_PROBE_DAMAGE") == nullptr) return;
    d_ = XOpenDisplay(nullptr);
    int error_base = 0;
    if (d_ == nullptr || !XDamageQueryExtension(d_, &event_base_, &error_base)) return;
    damage_ = XDamageCreate(d_, DefaultRootWindow(d_), XDamageReportRawRectangles);
    XSync(d_, False);
  }
  ~DamageWatch() {
    if (damage_ != 0) XDamageDestroy(d_, damage_);
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  DamageWatch(const DamageWatch&) = delete;
  DamageWatch& operator=(const DamageWatch&) = delete;

  // The reports come so far, each with the time it was read.
  void drain() {
    if (damage_ == 0) return;
    while (XPending(d_) > 0) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type != event_base_ + XDamageNotify) continue;
      const auto& n = reinterpret_cast<const XDamageNotifyEvent&>(e);
      rects_.push_back({Clock::now(), n.area.x, n.area.y, n.area.width, n.area.height});
    }
  }
  // Between each time of `from` and the next (the last: to now), the
  // rectangles' count, their summed area and their bounding box.
  json between(const std::vector<Clock::time_point>& from) {
    drain();
    json out = json::array();
    if (damage_ == 0) return out;
    for (std::size_t i = 0; i < from.size(); ++i) {
      const auto end = i + 1 < from.size() ? from[i + 1] : Clock::now();
      long area = 0;
      int n = 0, x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
      for (const Rect& r : rects_) {
        if (r.at < from[i] || r.at >= end) continue;
        ++n;
        area += static_cast<long>(r.w) * r.h;
        x0 = std::min(x0, r.x);
        y0 = std::min(y0, r.y);
        x1 = std::max(x1, r.x + r.w);
        y1 = std::max(y1, r.y + r.h);
      }
      out.push_back(n == 0 ? json{{"n", 0}} : json{{"n", n}, {"area", area}, {"box", {x0, y0, x1 - x0, y1 - y0}}});
    }
    return out;
  }

 private:
  struct Rect {
    Clock::time_point at;
    int x, y, w, h;
  };
  Display* d_ = nullptr;
  Damage damage_ = 0;
  int event_base_ = 0;
  std::vector<Rect> rects_;
};

enum class Kind { click, key, chord, hold };

// One thing a person does, at one beat of the pace (a hold takes longer).
struct Step {
  Kind kind;
  int x = 0, y = 0;                 // a click's root point
  Key key;                          // a key of the text, or the held key
  std::vector<unsigned> chord;      // a chord's codes, modifiers first
  int hold_ms = 0;
  std::optional<std::size_t> mark;  // into the marks awaited
};

// The steps at the pace, the marked boxes grabbed between the beats.
json timed(Display* d, const std::vector<Step>& steps, const std::vector<Box>& boxes, std::vector<Pending>& pending,
           Clock::duration interval, Clock::duration bound, unsigned shift_code) {
  std::vector<double> latency(pending.size(), -1);
  std::size_t open = pending.size();
  double late = 0;
  int keys = 0;
  // The wall-clock time (ms) each key and chord was pressed, in order: the
  // page sets its own times for each beside them.
  std::vector<double> pressed_wall;
  DamageWatch damage;
  std::vector<Clock::time_point> pressed_at;
  const auto wall_now = [] {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  const auto look = [&] {
    damage.drain();
    std::map<std::size_t, int> reach;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      Pending& p = pending[i];
      if (!p.sent_yet || latency[i] >= 0) continue;
      if (!reach.contains(p.box)) reach[p.box] = ink_reach(d, boxes[p.box]);
      const int r = reach[p.box];
      if (boxes[p.box].right_aligned ? r >= 0 && r <= p.x : r >= p.x) {
        latency[i] = ms_between(p.sent, Clock::now());
        --open;
      }
    }
  };
  const auto wait_until = [&](Clock::time_point when) {
    while (Clock::now() < when) {
      look();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  };
  auto next = Clock::now() + std::chrono::milliseconds(50);
  for (const Step& step : steps) {
    wait_until(next);
    late = std::max(late, ms_between(next, Clock::now()));
    switch (step.kind) {
      case Kind::click:
        XTestFakeMotionEvent(d, -1, step.x, step.y, CurrentTime);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XFlush(d);
        break;
      case Kind::key: {
        pressed_wall.push_back(wall_now());
        const auto at = press(d, step.key, shift_code);
        pressed_at.push_back(at);
        ++keys;
        if (step.mark) {
          pending[*step.mark].sent = at;
          pending[*step.mark].sent_yet = true;
        }
        break;
      }
      case Kind::chord:
        pressed_wall.push_back(wall_now());
        pressed_at.push_back(Clock::now());
        for (unsigned code : step.chord) XTestFakeKeyEvent(d, code, True, CurrentTime);
        for (auto it = step.chord.rbegin(); it != step.chord.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
        XFlush(d);
        ++keys;
        break;
      case Kind::hold:
        // Held as a person holds it: the server repeats it by itself.
        XTestFakeKeyEvent(d, step.key.code, True, CurrentTime);
        XFlush(d);
        wait_until(Clock::now() + std::chrono::milliseconds(step.hold_ms));
        XTestFakeKeyEvent(d, step.key.code, False, CurrentTime);
        XFlush(d);
        next = Clock::now();
        ++keys;
        break;
    }
    next += interval;
  }
  const auto end = Clock::now() + bound;
  while (open > 0 && Clock::now() < end) {
    look();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  json answer{{"latency_ms", latency}, {"keys", keys}, {"late_ms", late}, {"pressed_wall_ms", pressed_wall}};
  if (std::getenv("WINDOW_PROBE_DAMAGE") != nullptr) answer["damage"] = damage.between(pressed_at);
  return answer;
}

// The top-level window named `name` and its page's origin on the root
// window: the page fills the window's bottom `page_height` pixels.
std::optional<std::tuple<Window, int, int>> page_origin(Display* d, const std::string& name, int page_height) {
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned count = 0;
  std::optional<std::tuple<Window, int, int>> found;
  if (XQueryTree(d, root, &root, &parent, &children, &count) == 0) return found;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, children[i], &a) == 0 || a.map_state != IsViewable) continue;
    char* title = nullptr;
    if (XFetchName(d, children[i], &title) == 0 || title == nullptr) continue;
    const bool same = name == title;
    XFree(title);
    if (!same) continue;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, children[i], root, 0, 0, &x, &y, &child);
    found = std::tuple{children[i], x, y + a.height - page_height};
  }
  XFree(children);
  return found;
}

}  // namespace

json run(const json& args) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return json{{"error", "the display cannot be opened"}};
  const auto origin = page_origin(d, args.value("window", std::string("Halvane")), args.value("page_height", 0));
  if (!origin) {
    XCloseDisplay(d);
    return json{{"error", "no window " + args.value("window", std::string("Halvane")) + " on the screen"}};
  }
  const auto [window, origin_x, origin_y] = *origin;
  const double rate = args.value("rate", 30.0);
  const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
  const auto bound = std::chrono::milliseconds(args.value("bound_ms", 5000));
  const unsigned shift_code = XKeysymToKeycode(d, XK_Shift_L);
  json result;
  {
    // Everything the run presses, prepared before the clock starts.
    Keyboard keyboard(d);
    std::vector<Step> steps;
    std::vector<Box> boxes;
    std::vector<Pending> pending;
    std::string error;
    for (const json& s : args.value("strokes", json::array())) {
      const json box = s.value("box", json::array({0, 0, 0, 0}));
      boxes.push_back(Box{origin_x + box[0].get<int>(), origin_y + box[1].get<int>(), box[2].get<int>(), box[3].get<int>(),
                          s.value("align", std::string("left")) == "right"});
      std::map<int, int> marks;
      for (const json& m : s.value("marks", json::array())) marks[m[0].get<int>()] = origin_x + m[1].get<int>();
      if (s.contains("click")) {
        steps.push_back(Step{Kind::click, origin_x + s["click"][0].get<int>(), origin_y + s["click"][1].get<int>()});
      }
      std::vector<std::string> chords = s.value("chords", std::vector<std::string>{});
      if (s.contains("chord")) chords.insert(chords.begin(), s["chord"].get<std::string>());
      for (const std::string& chord : chords) {
        Step step{Kind::chord};
        for (std::size_t start = 0; start <= chord.size();) {
          const std::size_t plus = chord.find('+', start);
          const std::string name = chord.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
          const KeySym sym = XStringToKeysym(name.c_str());
          const unsigned code = sym != NoSymbol ? XKeysymToKeycode(d, sym) : 0;
          if (code == 0) error = "no key gives " + name;
          step.chord.push_back(code);
          if (plus == std::string::npos) break;
          start = plus + 1;
        }
        steps.push_back(step);
      }
      if (s.contains("hold")) {
        const KeySym sym = XStringToKeysym(s["hold"].get<std::string>().c_str());
        auto key = sym != NoSymbol ? keyboard.of(sym) : std::nullopt;
        if (!key) error = "no key gives " + s["hold"].get<std::string>();
        steps.push_back(Step{Kind::hold, 0, 0, key.value_or(Key{}), {}, s.value("hold_ms", 1000)});
      }
      int k = 0;
      for (unsigned cp : code_points(s.value("text", std::string()))) {
        ++k;
        auto key = keyboard.of(symbol_of(cp));
        if (!key) {
          error = "no key is free for U+" + std::to_string(cp);
          continue;
        }
        Step step{Kind::key};
        step.key = *key;
        if (auto m = marks.find(k); m != marks.end()) {
          step.mark = pending.size();
          pending.push_back(Pending{boxes.size() - 1, m->second, {}});
        }
        steps.push_back(step);
      }
    }
    if (!error.empty()) {
      result = json{{"error", error}};
    } else {
      if (keyboard.changed()) {
        // GTK reads the new keys from the MappingNotify the server sends.
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
      }
      XSetInputFocus(d, window, RevertToParent, CurrentTime);
      XSync(d, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      result = timed(d, steps, boxes, pending, interval, bound, shift_code);
    }
    // The keys lent to other symbols are put back here, before the display closes.
  }
  XCloseDisplay(d);
  return result;
}

}  // namespace strokes

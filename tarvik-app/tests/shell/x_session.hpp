#pragma once
// A program under a private Xvfb display, for the tests that run the real
// Halvane program: the display, the program's output as it comes, its exit
// status, and the X server's view of its windows. Every wait is bounded.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tarvik/app/selftest/page_picture.hpp"

struct _XDisplay;

namespace xsession {

// XOpenDisplay with errors ignored: a window listed a moment ago may be gone.
_XDisplay* open_display(const std::string& name);

// A private Xvfb (1600 × 1000 × 24) on a free display; killed when destroyed.
class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  // ":N", empty when Xvfb could not start.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A program started with extra environment entries ("NAME=value"; "NAME"
// alone removes it); its standard output and error go to one pipe. Killed
// with its process group when destroyed.
class Program {
 public:
  Program(const std::vector<std::string>& argv, const std::vector<std::string>& environment);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Reads output until `text` appears or the bound passes; true when it did.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds bound);
  // Waits for the exit; its status, or none when the bound passed.
  std::optional<int> wait_exit(std::chrono::milliseconds bound);
  // Everything read so far.
  const std::string& output() const { return output_; }
  // Sends a signal to the program itself (not its group).
  bool signal(int number) const;

 private:
  void read_available(int timeout_ms);
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string output_;
  std::optional<int> status_;
};

// A top-level window as the X server sees it.
struct XWindow {
  unsigned long id = 0;
  std::string name;       // WM_NAME
  std::string res_name;   // WM_CLASS, first part
  std::string res_class;  // WM_CLASS, second part
  int x = 0;  // on the root window (there is no window manager to move it)
  int y = 0;
  int width = 0;
  int height = 0;
};

// The named top-level windows on `display` that are on the screen.
std::vector<XWindow> windows_on(const std::string& display);
// Waits for a window named `name`.
std::optional<XWindow> wait_for_window(const std::string& display, const std::string& name,
                                       std::chrono::milliseconds bound);
// Sends WM_DELETE_WINDOW, as a window manager's close button does.
bool send_delete(const std::string& display, unsigned long window);
// Gives `window` the keyboard focus and presses each chord in turn through
// the X server (XTest), as a person's keyboard would; a chord is keysym
// names joined by "+", modifiers first ("Control_L+q", "F10", "Up").
bool press_keys(const std::string& display, unsigned long window, const std::vector<std::string>& chords);
// Moves the pointer to (x, y) on the root window and clicks the first button
// there through XTest, as a person's mouse would.
bool click_at(const std::string& display, int x, int y);
// The root window's pixels, as a screen grab shows them; empty when the
// display cannot be read.
tarvik::app::selftest::page_picture::Picture grab_root(const std::string& display);
// The same for a rectangle of the root window only (quicker, for grabs in
// quick succession); empty when it is not all on the screen.
tarvik::app::selftest::page_picture::Picture grab_area(const std::string& display, int x, int y, int width, int height);
// Sets a top-level window's size, as a person dragging its corner would.
bool resize_window(const std::string& display, unsigned long window, int width, int height);

}  // namespace xsession

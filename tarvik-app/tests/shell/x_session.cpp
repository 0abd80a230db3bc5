/*
 * Starts a private X server and a program as child processes, then watches and drives the
 * program's windows from outside. Both children report through pipes: the server writes its
 * display number, the program its output, which is gathered only while one of the Program's waits
 * runs. The window functions know the display by name alone; they open a connection for one call
 * and close it again, so nothing of Xlib's is carried between calls except the error handler.
 */
#include "x_session.hpp"

#include "../../shell_probe/end_x_server.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace xsession {

namespace {

// A window may go between listing it and asking about it; Xlib's own
// handler would then end the whole test binary (and leave its Xvfb behind).
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

Display* open_display(const std::string& name) {
  // Installed once, before the first connection, and for the whole process; the comma expression
  // only gives the static something to hold.
  static const bool installed = (XSetErrorHandler(ignore_x_error), true);
  (void)installed;
  return XOpenDisplay(name.c_str());
}

Xvfb::Xvfb() {
  int fds[2];
  // Without a pipe pid_ stays -1 and the display name empty, so the destructor has nothing to end.
  if (pipe(fds) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    // Reached when exec failed; _exit keeps the forked copy from running the test binary's exit
    // handlers.
    _exit(127);
  }
  // With the parent's copy of the write end open, an Xvfb that died would never show as end of
  // file below.
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // Only patience: the display number comes as soon as Xvfb accepts
  // clients, and an Xvfb that dies ends the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (poll(&p, 1, 100) > 0) {
      char c;
      if (read(fds[0], &c, 1) <= 0 || c == '\n') break;
      number += c;
    }
  }
  close(fds[0]);
  if (!number.empty()) display_ = ":" + number;
}

Xvfb::~Xvfb() {
  // Bounded: a server that missed its SIGTERM would sleep out its screen
  // saver's 600 s (end_x_server.hpp).
  if (pid_ > 0) probe::end_x_server(pid_, std::chrono::seconds(10));
}

Program::Program(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  int fds[2];
  if (pipe(fds) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    // Done on both sides of the fork, here and in the parent, so the group exists whichever runs
    // first; the destructor's kill(-pid_) depends on it.
    setpgid(0, 0);
    close(fds[0]);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    for (const std::string& e : environment) {
      // Split at the first '=' only: A=b=c sets A to b=c, A= sets it empty, and A alone unsets it.
      auto eq = e.find('=');
      if (eq == std::string::npos) unsetenv(e.c_str());
      else setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so the first argument must be a path to the program.
    execv(args[0], args.data());
    _exit(127);
  }
  setpgid(pid_, pid_);
  close(fds[1]);
  fd_ = fds[0];
}

Program::~Program() {
  if (pid_ > 0) {
    // The negative pid reaches the whole group, children of the program included; the wait is
    // skipped when wait_exit has already reaped it.
    kill(-pid_, SIGKILL);
    if (!status_) waitpid(pid_, nullptr, 0);
  }
  if (fd_ >= 0) close(fd_);
}

// Takes at most one buffer per call. End of file closes the pipe and sets fd_ to -1, which the
// waiting functions read as no more output.
void Program::read_available(int timeout_ms) {
  if (fd_ < 0) return;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return;
  char buf[4096];
  ssize_t n = read(fd_, buf, sizeof buf);
  if (n > 0) output_.append(buf, static_cast<std::size_t>(n));
  else if (n == 0) {
    close(fd_);
    fd_ = -1;
  }
}

bool Program::wait_for_output(const std::string& text, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  // Searches everything read so far, so text from before the call counts and text split over two
  // reads is still found.
  while (output_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (fd_ < 0) return false;
    read_available(50);
  }
  return output_.find(text) != std::string::npos;
}

std::optional<int> Program::wait_exit(std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!status_ && std::chrono::steady_clock::now() < deadline) {
    // Reading goes on during the wait, because a program blocked on a full pipe would never get to
    // its exit.
    read_available(20);
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // An exit code is given as it is, a death by signal as 128 plus its number: SIGKILL, 9,
      // gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  // What it wrote last.
  for (int i = 0; i < 20 && fd_ >= 0; ++i) read_available(10);
  return status_;
}

std::vector<XWindow> windows_on(const std::string& display_name) {
  std::vector<XWindow> out;
  Display* display = open_display(display_name);
  if (display == nullptr) return out;
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  // With no window manager to put frames around them, the root's direct children are the programs'
  // own top-level windows.
  if (XQueryTree(display, root, &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count; ++i) {
      // Only windows on the screen: GDK's unmapped group leader carries the
      // program's name too.
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
      char* name = nullptr;
      if (XFetchName(display, children[i], &name) == 0 || name == nullptr) continue;
      XWindow w;
      w.id = children[i];
      w.name = name;
      XFree(name);
      XClassHint hint{};
      if (XGetClassHint(display, children[i], &hint) != 0) {
        w.res_name = hint.res_name != nullptr ? hint.res_name : "";
        w.res_class = hint.res_class != nullptr ? hint.res_class : "";
        XFree(hint.res_name);
        XFree(hint.res_class);
      }
      w.x = attributes.x;
      w.y = attributes.y;
      w.width = attributes.width;
      w.height = attributes.height;
      out.push_back(w);
    }
    XFree(children);
  }
  XCloseDisplay(display);
  return out;
}

std::optional<XWindow> wait_for_window(const std::string& display, const std::string& name,
                                       std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  // Lists afresh every 50 ms; a bound of zero gives none without looking.
  while (std::chrono::steady_clock::now() < deadline) {
    for (const XWindow& w : windows_on(display))
      if (w.name == name) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

bool send_delete(const std::string& display_name, unsigned long window) {
  Display* display = open_display(display_name);
  if (display == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  Status sent = XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  // Nonzero says only that the event could be encoded, not that the window was still there to get
  // it.
  return sent != 0;
}

// The guard matters: kill with pid -1 would signal every process the user may reach.
bool Program::signal(int number) const { return pid_ > 0 && ::kill(pid_, number) == 0; }

bool press_keys(const std::string& display_name, unsigned long window, const std::vector<std::string>& chords) {
  Display* display = open_display(display_name);
  if (display == nullptr) return false;
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  bool good = true;
  for (const std::string& chord : chords) {
    std::vector<unsigned> codes;
    std::size_t start = 0;
    // Control_L+q is cut at index 9, then read on from 10; <= lets a trailing + yield an empty
    // name, which counts as unknown.
    while (start <= chord.size()) {
      std::size_t plus = chord.find('+', start);
      const std::string name = chord.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
      const KeySym sym = XStringToKeysym(name.c_str());
      // Finds the key and not its shift level, so a capital letter needs its Shift named in the
      // chord.
      const unsigned code = sym != NoSymbol ? XKeysymToKeycode(display, sym) : 0;
      if (code == 0) good = false;
      else codes.push_back(code);
      if (plus == std::string::npos) break;
      start = plus + 1;
    }
    // Pressed in order and released in reverse, so the modifiers are down for as long as the last
    // key is.
    for (unsigned code : codes) XTestFakeKeyEvent(display, code, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(display, *it, False, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  XCloseDisplay(display);
  return good;
}

bool click_at(const std::string& display_name, int x, int y) {
  Display* display = open_display(display_name);
  if (display == nullptr) return false;
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

tarvik::app::selftest::page_picture::Picture grab_root(const std::string& display_name) {
  return grab_area(display_name, 0, 0, -1, -1);
}

// width or height < 0: the whole root window.
tarvik::app::selftest::page_picture::Picture grab_area(const std::string& display_name, int x, int y, int width,
                                                       int height) {
  tarvik::app::selftest::page_picture::Picture picture;
  Display* display = open_display(display_name);
  if (display == nullptr) return picture;
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, root, &attributes);
  if (width < 0 || height < 0) {
    x = 0;
    y = 0;
    width = attributes.width;
    height = attributes.height;
  }
  // Refuses rather than clips: x 1500 with width 200 ends at 1700 on a 1600 wide screen and gives
  // an empty picture.
  if (x < 0 || y < 0 || width == 0 || height == 0 || x + width > attributes.width || y + height > attributes.height) {
    XCloseDisplay(display);
    return picture;
  }
  XImage* image = XGetImage(display, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                            ZPixmap);
  if (image != nullptr) {
    picture.width = width;
    picture.height = height;
    picture.rgb.reserve(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 3);
    // The usual 24-bit screen, read straight from the image's rows: XGetPixel
    // per pixel costs a grab in quick succession more than the server does.
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
                        image->green_mask == 0xff00 && image->blue_mask == 0xff;
    for (int row = 0; direct && row < picture.height; ++row) {
      // Rows are bytes_per_line apart, which may be more than four bytes times the width.
      const auto* line = reinterpret_cast<const std::uint8_t*>(image->data) + static_cast<std::ptrdiff_t>(row) * image->bytes_per_line;
      for (int col = 0; col < picture.width; ++col) {
        const std::uint8_t* p = line + static_cast<std::ptrdiff_t>(col) * 4;
        // Least significant byte first, 0x112233 lies in memory as 33 22 11, so red is the third
        // byte.
        picture.rgb.insert(picture.rgb.end(), {p[2], p[1], p[0]});
      }
    }
    for (int row = 0; !direct && row < picture.height; ++row) {
      for (int col = 0; col < picture.width; ++col) {
        const unsigned long p = XGetPixel(image, col, row);
        picture.rgb.push_back(static_cast<std::uint8_t>((p & image->red_mask) >> 16));
        picture.rgb.push_back(static_cast<std::uint8_t>((p & image->green_mask) >> 8));
        picture.rgb.push_back(static_cast<std::uint8_t>(p & image->blue_mask));
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return picture;
}

bool resize_window(const std::string& display_name, unsigned long window, int width, int height) {
  Display* display = open_display(display_name);
  if (display == nullptr) return false;
  XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  // Waits for the server to take the request, not for the program to lay itself out again; a
  // window already gone still gives true.
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

}  // namespace xsession

/*
 * Writes progress lines to stdout whole, one mutex keeping concurrent callers' text apart, and
 * turns export events into such lines.
 */
#include "tarvik/app/headless/say.hpp"

#include <cstdio>
#include <mutex>

#include "tarvik/core/text.hpp"

namespace tarvik::app::headless {
namespace {

std::mutex say_lock;
std::function<void(const std::string&)> say_watch;  // under say_lock

}  // namespace

void say(const std::string& line) {
  std::scoped_lock hold(say_lock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  // Called with say_lock held, so a watch must not call say or replace itself: the mutex is not
  // recursive.
  if (say_watch) say_watch(line);
}

void set_say_watch_for_tests(std::function<void(const std::string&)> watch) {
  std::scoped_lock hold(say_lock);
  say_watch = std::move(watch);
}

// Files and covers not written, and other kinds of event, print nothing.
void say_written(const engine::ExportEvent& event) {
  if (const auto* file = std::get_if<engine::ExportEvent::File>(&event.event)) {
    if (file->written) say(core::text::format("  wrote {}", file->name));
  } else if (const auto* cover = std::get_if<engine::ExportEvent::Cover>(&event.event)) {
    if (cover->written) say(core::text::format("  wrote {}", cover->name));
  }
}

}  // namespace tarvik::app::headless

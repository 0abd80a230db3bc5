#pragma once
// The worker guard. Every long job runs as a named worker; a fault of the
// program inside it (a thrown exception, this system's panic) is caught,
// logged as one line on standard error and handed to the worker's own
// clean-up, instead of ending the process. What "its state is cleared" means
// is up to each worker's handler.
//
// Worker names are short static texts ("scan", "make", "load", "export",
// "ticker", …); they appear only in the log line and in the comparison with
// TARVIK_PANIC_THREAD.
#include <cxxabi.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarvik::app::runtime::guard {

// What run_guarded returns: the work's value (std::monostate for work that
// returns nothing), or none after a panic.
template <class R>
using Guarded = std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>>;

// The words of a caught panic: the text of a thrown std::string, the what()
// of a std::exception, a thrown C string; "no message" for any other payload
// (and for an empty one).
std::string panic_words(std::exception_ptr payload);

// Self-test fault injection: when TARVIK_PANIC_THREAD holds exactly `name`
// (same bytes), throws "TARVIK_PANIC_THREAD={name}: this worker panicked on
// purpose". Unset, different, or not valid UTF-8: returns.
void inject(std::string_view name);

namespace detail {
// "[thread] the {name} worker panicked: {words}; its state is cleared" and a
// line feed, written to standard error in one write.
void log_panic(std::string_view name, std::string_view words);
}  // namespace detail

// Runs `work` on the calling thread and returns its value. When it throws,
// logs the guard's line, calls `on_panic` with the words and returns none.
// A throw from `on_panic` itself is not caught.
template <class Work, class OnPanic>
auto run_guarded(std::string_view name, Work&& work, OnPanic&& on_panic) -> Guarded<std::invoke_result_t<Work&>> {
  using R = std::invoke_result_t<Work&>;
  std::string words;
  try {
    if constexpr (std::is_void_v<R>) {
      std::invoke(work);
      return Guarded<R>(std::in_place);
    } else {
      return Guarded<R>(std::invoke(work));
    }
  } catch (const abi::__forced_unwind&) {
    throw;  // thread cancellation must unwind on
  } catch (...) {
    words = panic_words(std::current_exception());
  }
  detail::log_panic(name, words);
  std::invoke(on_panic, std::as_const(words));
  return std::nullopt;
}

}  // namespace tarvik::app::runtime::guard

namespace tarvik::app::runtime {

namespace detail {
// Starts `body` on a new detached, unnamed thread with the default stack
// size. A throw escaping `body` is logged and ends only that thread. Returns
// the system's reason when no thread could be started (`body` never ran).
std::optional<std::string> start_detached(std::string_view name, std::function<void()> body);
}  // namespace detail

// Runs `work` (no arguments, no result) under run_guarded on a new detached
// thread and returns at once; `on_panic(app, words)` is the worker's handler.
// The thread owns a copy of `app` and releases it as its last act.
//
// When no thread can be started, the worker fails as if it had panicked at
// its first step: the guard's line with "failed to spawn thread: {reason}",
// then `on_panic` on the calling thread. The process goes on.
template <class App, class Work, class OnPanic>
void spawn_guarded(const App& app, std::string_view name, Work work, OnPanic on_panic) {
  struct Job {
    App app;
    std::string name;
    Work work;
    OnPanic on_panic;
  };
  auto job = std::make_shared<Job>(Job{app, std::string(name), std::move(work), std::move(on_panic)});
  const std::optional<std::string> refused = detail::start_detached(job->name, [job]() mutable {
    runtime::guard::run_guarded(job->name, job->work, [&job](const std::string& words) { job->on_panic(job->app, words); });
    job.reset();
  });
  if (refused) {
    const std::string words = "failed to spawn thread: " + *refused;
    runtime::guard::detail::log_panic(job->name, words);
    job->on_panic(job->app, words);
  }
}

}  // namespace tarvik::app::runtime

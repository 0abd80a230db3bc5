// The worker guard: a fault inside a worker is logged as one line, handed to
// the worker's handler and never ends the process; the self-test's fault
// injection; threads that cannot be started.
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fault_seams.hpp"
#include "scoped_env.hpp"
#include "tarvik/app/runtime/guard.hpp"
#include "tarvik/app/runtime/priority.hpp"

namespace tarvik::app {
using runtime::spawn_guarded;
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Sets TARVIK_PANIC_THREAD for one scope, or unsets it.
struct PanicThreadEnv : test::ScopedEnv {
  explicit PanicThreadEnv(const char* value) : ScopedEnv("TARVIK_PANIC_THREAD", value) {}
};
using test::ThreadsCannotStart;

// Waits (up to 10 s) until the worker thread has dropped its copy of `app`.
bool released(const std::weak_ptr<int>& app) {
  // The loop makes 1000 waits of 10 ms. The caller must drop its own `shared_ptr` first, or the
  // count cannot reach zero and the full time is spent. A timeout returns false instead of hanging
  // the test.
  for (int i = 0; i < 1000 && !app.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return app.expired();
}

// A body that returns nothing still yields a result with a value, so callers can tell success from
// a caught fault in both forms.
TEST(Guard, NormalReturnGivesTheValue) {
  CaptureStderr();
  int handled = 0;
  const auto v = runtime::guard::run_guarded("scan", [] { return 42; }, [&](const std::string&) { ++handled; });
  const auto u = runtime::guard::run_guarded("scan", [] {}, [&](const std::string&) { ++handled; });
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(v, 42);
  EXPECT_TRUE(u.has_value());
  EXPECT_EQ(handled, 0);
}

TEST(Guard, FaultIsLoggedAndHandedToTheHandler) {
  CaptureStderr();
  std::vector<std::string> handled;
  // The explicit `int` is needed: a body that only throws would be deduced as returning void, and
  // the result would not match `std::optional<int>`.
  const std::optional<int> v = runtime::guard::run_guarded(
      "make", []() -> int { throw std::logic_error("index 7 out of range"); },
      [&](const std::string& words) { handled.push_back(words); });
  EXPECT_EQ(GetCapturedStderr(), "[thread] the make worker panicked: index 7 out of range; its state is cleared\n");
  EXPECT_EQ(v, std::nullopt);
  EXPECT_EQ(handled, std::vector<std::string>{"index 7 out of range"});
}

TEST(Guard, FaultInTheHandlerIsNotCaught) {
  CaptureStderr();
  // The second exception passes through to the caller. The log still holds the first, which shows
  // that the line is written before the handler is called.
  EXPECT_THROW(runtime::guard::run_guarded(
                   "load", [] { throw std::runtime_error("first"); },
                   [](const std::string&) { throw std::runtime_error("second"); }),
               std::runtime_error);
  EXPECT_EQ(GetCapturedStderr(), "[thread] the load worker panicked: first; its state is cleared\n");
}

struct NotText {};

// Strings, C strings and `std::exception` give their text; other types give "no message". An empty
// string stays empty. Two null cases need care: building a `std::string` from a null pointer and
// rethrowing a null `exception_ptr` are both undefined, so each has to be recognised first.
TEST(Guard, PanicWords) {
  struct Row {
    std::exception_ptr payload;
    std::string words;
  };
  const Row rows[] = {
      {std::make_exception_ptr(std::string("owned text")), "owned text"},
      {std::make_exception_ptr("static text"), "static text"},
      {std::make_exception_ptr(std::runtime_error("what text")), "what text"},
      {std::make_exception_ptr(std::string()), ""},
      {std::make_exception_ptr(42), "no message"},
      {std::make_exception_ptr(NotText{}), "no message"},
      {std::make_exception_ptr(static_cast<const char*>(nullptr)), "no message"},
      {nullptr, "no message"},
  };
  for (const Row& r : rows) EXPECT_EQ(runtime::guard::panic_words(r.payload), r.words);
}

// The comparison is on the whole name: a different case, a trailing space or a shorter prefix does
// not match.
TEST(Guard, InjectMatchesTheExactNameOnly) {
  struct Row {
    const char* env;  // nullptr: unset
    const char* name;
    bool panics;
  };
  const Row rows[] = {
      {nullptr, "make", false},
      {"make", "make", true},
      {"ticker", "ticker", true},
      {"Make", "make", false},
      {"make ", "make", false},
      {"mak", "make", false},
      {"make", "export", false},
      {"", "make", false},
      // A value that is not valid UTF-8 means no injection, even for a name
      // of the same bytes.
      {"\xFF", "\xFF", false},
  };
  for (const Row& r : rows) {
    // Constructed per row, so each value lasts for one iteration only.
    const PanicThreadEnv env(r.env);
    if (r.panics) {
      try {
        runtime::guard::inject(r.name);
        // Reached only when `inject` returns. The explicit try block is used because the exact
        // message is checked as well as the throw.
        ADD_FAILURE() << r.name << " did not panic";
      } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), std::string("TARVIK_PANIC_THREAD=") + r.name +
                                             ": this worker panicked on purpose");
      }
    } else {
      EXPECT_NO_THROW(runtime::guard::inject(r.name)) << (r.env ? r.env : "(unset)") << " / " << r.name;
    }
  }
}

// An injected panic is an ordinary exception to the guard: it is logged, handed on in full and not
// treated specially.
TEST(Guard, InjectedPanicTakesTheGuardsPath) {
  const PanicThreadEnv env("make");
  CaptureStderr();
  std::vector<std::string> handled;
  bool worked = false;
  runtime::guard::run_guarded(
      "make",
      [&] {
        // The call has to be inside the guarded body, ahead of the work; then `worked` stays false
        // and the guard sees the throw.
        runtime::guard::inject("make");
        worked = true;
      },
      [&](const std::string& words) { handled.push_back(words); });
  EXPECT_EQ(GetCapturedStderr(),
            "[thread] the make worker panicked: TARVIK_PANIC_THREAD=make: this worker panicked on purpose; its "
            "state is cleared\n");
  EXPECT_FALSE(worked);
  EXPECT_EQ(handled, std::vector<std::string>{"TARVIK_PANIC_THREAD=make: this worker panicked on purpose"});
}

TEST(Guard, SpawnedWorkerRunsAndReleasesItsHandle) {
  auto app = std::make_shared<int>(7);
  const std::weak_ptr<int> weak = app;
  std::promise<int> seen;
  // The closure owns a copy of the handle, so the value is still there after the test resets its
  // own. The promise is only borrowed, which holds because the test waits on its future before
  // leaving.
  spawn_guarded(app, "export", [app_copy = app, &seen] { seen.set_value(*app_copy); },
                [](const std::shared_ptr<int>&, const std::string&) { ADD_FAILURE() << "handler ran"; });
  app.reset();
  EXPECT_EQ(seen.get_future().get(), 7);
  // The handle expires only when both the closure's copy and any copy kept by the spawned thread
  // are gone.
  EXPECT_TRUE(released(weak));
}

TEST(Guard, SpawnedWorkerFaultRunsTheHandlerWithTheHandle) {
  auto app = std::make_shared<int>(7);
  const std::weak_ptr<int> weak = app;
  std::promise<std::pair<int, std::string>> handled;
  CaptureStderr();
  // The body captures nothing, so the 7 that reaches the handler can only come from the handle
  // that `spawn_guarded` kept for it.
  spawn_guarded(
      app, "export", [] { throw std::logic_error("unreachable code reached"); },
      [&](const std::shared_ptr<int>& handle, const std::string& words) {
        handled.set_value({*handle, words});
      });
  app.reset();
  const auto [value, words] = handled.get_future().get();
  // The promise is fulfilled while the handler is still running; waiting for the release lets the
  // worker finish with the handle before stderr is read.
  ASSERT_TRUE(released(weak));
  EXPECT_EQ(GetCapturedStderr(),
            "[thread] the export worker panicked: unreachable code reached; its state is cleared\n");
  EXPECT_EQ(value, 7);
  EXPECT_EQ(words, "unreachable code reached");
}

// A throw from the handler of a spawned worker ends that thread only; the
// process (this test) goes on.
TEST(Guard, SpawnedHandlerFaultEndsOnlyItsThread) {
  auto app = std::make_shared<int>(1);
  const std::weak_ptr<int> weak = app;
  CaptureStderr();
  spawn_guarded(
      app, "load", [] { throw std::runtime_error("first"); },
      [](const std::shared_ptr<int>&, const std::string&) { throw std::runtime_error("second"); });
  app.reset();
  // Both callbacks throw, so nothing signals completion and the dropped handle is the only thing
  // to wait for. The check below relies on the second line being written before the last copy
  // goes.
  ASSERT_TRUE(released(weak));
  EXPECT_EQ(GetCapturedStderr(),
            "[thread] the load worker panicked: first; its state is cleared\n"
            "[thread] the load worker's panic handler panicked: second\n");
}

TEST(Guard, ThreadThatCannotStartFailsTheWorkerNotTheProcess) {
  auto app = std::make_shared<int>(3);
  std::vector<std::string> handled;
  bool worked = false;
  CaptureStderr();
  {
    const ThreadsCannotStart no_threads;
    // Confirms that thread creation is really blocked; otherwise a worker would start and the test
    // would prove nothing.
    ASSERT_TRUE(no_threads.ok());
    spawn_guarded(app, "make", [&] { worked = true; },
                  [&](const std::shared_ptr<int>& handle, const std::string& words) {
                    EXPECT_EQ(*handle, 3);
                    handled.push_back(words);
                  });
  }
  const std::string log = GetCapturedStderr();
  EXPECT_FALSE(worked);
  // Read without any waiting: with no thread to run on, the handler has been called before
  // `spawn_guarded` returns.
  ASSERT_EQ(handled.size(), 1u);
  // Only the prefix is fixed, as the rest is the system's own wording. The expected log line is
  // therefore built from the words the handler received.
  EXPECT_TRUE(handled[0].starts_with("failed to spawn thread: ")) << handled[0];
  EXPECT_EQ(log, "[thread] the make worker panicked: " + handled[0] + "; its state is cleared\n");
  EXPECT_EQ(app.use_count(), 1);  // nothing of the worker is left holding the handle
}

TEST(Priority, ActivityEndsWithItsOwnerAlsoDuringUnwinding) {
  runtime::priority::user_initiated_thread();  // no effect here; must simply return
  // Counts are compared with this baseline, so activities held elsewhere do not matter.
  const std::size_t before = runtime::priority::Activity::held();
  {
    const auto a = runtime::priority::Activity::begin("Exporting a release");
    EXPECT_EQ(runtime::priority::Activity::held(), before + 1);
    auto moved = runtime::priority::Activity::begin("Verifying a master");
    // A move transfers the hold without adding one. Starting from 0, the count is 1 after `a`, 2
    // after `moved` and still 2 after `b`. Three objects are destroyed at the end of the block,
    // yet the count drops by two.
    auto b = std::move(moved);
    EXPECT_EQ(runtime::priority::Activity::held(), before + 2);
  }
  EXPECT_EQ(runtime::priority::Activity::held(), before);

  CaptureStderr();
  // The 99 shows up in the comparison if the handler never runs.
  std::size_t held_in_handler = 99;
  runtime::guard::run_guarded(
      "make",
      [] {
        // Unwinding destroys the activity before the handler is called, so the handler already
        // sees the baseline count.
        const auto a = runtime::priority::Activity::begin("Analysing a release");
        throw std::runtime_error("boom");
      },
      [&](const std::string&) { held_in_handler = runtime::priority::Activity::held(); });
  GetCapturedStderr();
  EXPECT_EQ(held_in_handler, before);
}

}  // namespace
}  // namespace tarvik::app

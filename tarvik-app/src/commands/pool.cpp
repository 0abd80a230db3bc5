#include "tarvik/app/commands/pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "tarvik/app/runtime/guard.hpp"

namespace tarvik::app::commands {

namespace {

// Never destroyed: a static destructor at exit would have to wait for threads
// that may still be working.
struct Pool {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> waiting;
  std::size_t idle = 0;
  std::size_t started = 0;
};

Pool& pool() {
  static Pool* const shared = new Pool;
  return *shared;
}

void serve(Pool& p) {
  std::unique_lock held(p.mutex);
  for (;;) {
    ++p.idle;
    p.wake.wait(held, [&] { return !p.waiting.empty(); });
    --p.idle;
    std::function<void()> work = std::move(p.waiting.front());
    p.waiting.pop_front();
    held.unlock();
    runtime::guard::run_guarded("command", work, [](const std::string&) {});
    work = nullptr;  // the call's captures go before the thread waits again
    held.lock();
  }
}

}  // namespace

std::optional<std::string> run_on_pool(std::function<void()> work) {
  Pool& p = pool();
  {
    std::lock_guard held(p.mutex);
    // Each idle thread takes one waiting call; more calls than idle threads
    // need a new thread each.
    if (p.idle > p.waiting.size()) {
      p.waiting.push_back(std::move(work));
      p.wake.notify_one();
      return std::nullopt;
    }
  }
  // A new thread for this call. It serves the pool once this call is done.
  auto first = std::make_shared<std::function<void()>>(std::move(work));
  const std::optional<std::string> refused = runtime::detail::start_detached("command", [first, &p] {
    runtime::guard::run_guarded("command", *first, [](const std::string&) {});
    first->operator=(nullptr);
    serve(p);
  });
  if (refused) return refused;
  std::lock_guard held(p.mutex);
  ++p.started;
  return std::nullopt;
}

std::size_t pool_threads() {
  Pool& p = pool();
  std::lock_guard held(p.mutex);
  return p.started;
}

}  // namespace tarvik::app::commands

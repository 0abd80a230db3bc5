#include "tarvik/app/runtime/pool.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace tarvik::app::release {
using runtime::available_cores;
using runtime::cache_budget_bytes;
using runtime::cache_budget_for;
using runtime::installed_memory_bytes;
using runtime::parallel_workers;
using runtime::parse_memory_size;
using runtime::run_pool;
using runtime::workers_by_cores;
using runtime::workers_by_memory;
using runtime::workers_for;
namespace {

struct ThreadCount {
  std::size_t count, workers, threads;
};

TEST(Pool, ThreadsFollowWorkersAndCount) {
  for (const ThreadCount c : {ThreadCount{5, 0, 1}, {3, 8, 3}, {0, 4, 1}, {0, 0, 1}, {1, 4, 1}, {10, 2, 2}}) {
    std::mutex lock;
    std::set<std::thread::id> ids, started;
    std::atomic<int> running = 0, most = 0;
    const auto order = run_pool(
        c.count, c.workers,
        // Every thread the pool starts asks the stop predicate first, also
        // when there is nothing to take: its callers count the threads.
        [&] {
          std::scoped_lock hold(lock);
          started.insert(std::this_thread::get_id());
          return false;
        },
        [&](std::size_t i) {
          const int now = ++running;
          int seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          {
            std::scoped_lock hold(lock);
            ids.insert(std::this_thread::get_id());
          }
          // The first jobs wait (up to 5 s) until every pool thread has one,
          // so a loaded machine cannot make the threads run one after another.
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          while (i < c.threads && most.load() < static_cast<int>(c.threads) &&
                 std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          --running;
        });
    ASSERT_EQ(order.size(), c.count);
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i) << "indices start in order";
    EXPECT_LE(static_cast<std::size_t>(most.load()), c.threads);
    EXPECT_LE(ids.size(), c.threads);
    EXPECT_EQ(started.size(), c.threads) << "threads started";
    if (c.count >= c.threads && c.count > 0) {
      EXPECT_EQ(static_cast<std::size_t>(most.load()), c.threads);
    }
  }
}

TEST(Pool, StopEndsBeforeTakingAnIndex) {
  std::atomic<bool> stop = false;
  const auto order = run_pool(
      10, 1, [&] { return stop.load(); },
      [&](std::size_t i) {
        if (i == 2) stop = true;
      });
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2}));
}

TEST(Pool, FirstEscapedThrowIsRaisedAfterAllThreadsEnd) {
  std::atomic<int> done = 0;
  EXPECT_THROW(run_pool(
                   6, 2, [] { return false; },
                   [&](std::size_t i) {
                     if (i == 0) throw std::runtime_error("boom");
                     std::this_thread::sleep_for(std::chrono::milliseconds(5));
                     ++done;
                   }),
               std::runtime_error);
  // The other thread carried on with every remaining index.
  EXPECT_EQ(done.load(), 5);
}

// A throw escaping a job leaves its thread running the next indices, also
// with one worker; only the first throw comes back.
TEST(Pool, AThreadGoesOnAfterAnEscapedThrow) {
  struct Case {
    std::size_t workers;
    std::set<std::size_t> throwing;
  };
  for (const Case& c : {Case{1, {0}}, Case{1, {1, 3}}, Case{2, {0, 1}}, Case{3, {5}}}) {
    std::mutex lock;
    std::set<std::size_t> ran;
    std::string caught;
    try {
      run_pool(6, c.workers, [] { return false; }, [&](std::size_t i) {
        {
          std::scoped_lock hold(lock);
          ran.insert(i);
        }
        if (c.throwing.count(i)) throw std::runtime_error("job " + std::to_string(i));
      });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    EXPECT_EQ(ran.size(), 6u) << c.workers << " worker(s): every index ran";
    if (c.workers == 1) EXPECT_EQ(caught, "job " + std::to_string(*c.throwing.begin())) << "the first throw comes back";
    else EXPECT_TRUE(caught.starts_with("job ")) << caught;
  }
}

TEST(Pool, WorkerCountRules) {
  EXPECT_EQ(workers_by_cores(8), 2u);
  EXPECT_EQ(workers_by_cores(3), 1u);
  EXPECT_EQ(workers_by_cores(10), 3u);
  EXPECT_EQ(workers_by_cores(0), 1u);
  for (const auto& [bytes, w] : std::vector<std::pair<std::uint64_t, unsigned>>{{5'999'999'999ull, 1},
                                                                                 {6'000'000'000ull, 1},
                                                                                 {12'000'000'000ull, 2},
                                                                                 {17'179'869'184ull, 2},
                                                                                 {68'719'476'736ull, 11},
                                                                                 {0, 1}})
    EXPECT_EQ(workers_by_memory(bytes), w) << bytes;
  EXPECT_EQ(parallel_workers(40, 12'000'000'000ull), 2u);
  EXPECT_EQ(workers_for(true, 4, 2, 8, 0), 2u);
  EXPECT_EQ(workers_for(true, 0, 5, 8, 0), 1u);
  EXPECT_EQ(workers_for(false, 0, 1, 64, 68'719'476'736ull), 1u);
  EXPECT_EQ(workers_for(false, 0, 0, 64, 68'719'476'736ull), 1u);
}

TEST(Pool, CacheBudget) {
  EXPECT_EQ(cache_budget_for(0), 750'000'000ull);
  EXPECT_EQ(cache_budget_for(8'589'934'592ull), 2'147'483'648ull);
  EXPECT_EQ(cache_budget_for(17'179'869'184ull), 3'000'000'000ull);
  const auto memory = installed_memory_bytes();
  ASSERT_TRUE(memory.has_value()) << "Linux always reports its physical memory";
  EXPECT_GT(*memory, 0u);
  EXPECT_EQ(cache_budget_bytes(), cache_budget_for(*memory));
}

TEST(Pool, MemoryTextAndCores) {
  EXPECT_EQ(parse_memory_size("17179869184\n"), 17'179'869'184ull);
  EXPECT_EQ(parse_memory_size("+42"), 42u);
  for (const char* absent : {"-42", "", "12x", "+", "99999999999999999999"})
    EXPECT_EQ(parse_memory_size(absent), std::nullopt) << absent;
  EXPECT_GE(available_cores(), 1u);
  EXPECT_LE(available_cores(), std::thread::hardware_concurrency());
}

// In a child process that may start no thread at all: the pool's failure to
// start one reaches the caller as an exception it can catch (the worker
// guard's job), and the process goes on to a normal end.
TEST(Pool, AThreadThatCannotBeStartedDoesNotEndTheProcess) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Root is never short of processes: become an ordinary user first.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(4);
    std::atomic<int> ran = 0;
    try {
      run_pool(5, 3, [] { return false; }, [&](std::size_t) { ++ran; });
    } catch (const std::system_error&) {
      ::_exit(ran.load() == 0 ? 0 : 5);
    }
    ::_exit(6);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tarvik::app::release

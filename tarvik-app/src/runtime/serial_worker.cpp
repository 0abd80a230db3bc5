#include "tarvik/app/runtime/serial_worker.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "tarvik/app/runtime/guard.hpp"
#include "tarvik/app/runtime/log.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::runtime {

struct SerialWorker::Queue {
  std::string name;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> jobs;
  bool running = false;  // a thread serves the queue (or is being started)
  bool closed = false;   // the worker was destroyed
  bool gone = false;     // a job's fault ended the thread
};

namespace {

using Queue = SerialWorker::Queue;

// Tells every job that it will not run. Called without the queue's lock:
// a job's "false" path may take other locks.
void refuse(std::deque<SerialWorker::Job>& jobs) {
  while (!jobs.empty()) {
    SerialWorker::Job job = std::move(jobs.front());
    jobs.pop_front();
    job(false);
  }
}

void serve(const std::shared_ptr<Queue>& queue) {
  std::deque<SerialWorker::Job> batch;
  for (;;) {
    {
      std::unique_lock hold(queue->mutex);
      queue->wake.wait(hold, [&] { return !queue->jobs.empty() || queue->closed; });
      if (queue->jobs.empty()) {
        queue->running = false;
        return;
      }
      // Everything already waiting, taken at once and run in arrival order.
      batch.swap(queue->jobs);
    }
    while (!batch.empty()) {
      std::string words;
      {
        // Moved out so that the job (and what it holds, possibly the last
        // handle on the worker itself) is released before the next one runs.
        SerialWorker::Job job = std::move(batch.front());
        batch.pop_front();
        try {
          job(true);
          continue;
        } catch (const abi::__forced_unwind&) {
          throw;
        } catch (...) {
          words = runtime::guard::panic_words(std::current_exception());
        }
      }
      // A fault escaped a job: this thread ends, and nothing sent from now on
      // runs. What was waiting is told so, in order.
      log_line(core::text::format("[{}] the {} worker stopped after a fault: {}; what is sent to it is not done", queue->name,
                                  queue->name, words));
      std::deque<SerialWorker::Job> rest;
      {
        std::scoped_lock hold(queue->mutex);
        queue->gone = true;
        queue->running = false;
        rest.swap(queue->jobs);
      }
      refuse(batch);
      refuse(rest);
      return;
    }
  }
}

}  // namespace

SerialWorker::SerialWorker(std::string name) : queue_(std::make_shared<Queue>()) { queue_->name = std::move(name); }

SerialWorker::~SerialWorker() {
  {
    std::scoped_lock hold(queue_->mutex);
    queue_->closed = true;
  }
  queue_->wake.notify_all();
}

void SerialWorker::send(Job job) {
  std::unique_lock hold(queue_->mutex);
  if (queue_->gone) {
    hold.unlock();
    job(false);
    return;
  }
  queue_->jobs.push_back(std::move(job));
  if (queue_->running) {
    hold.unlock();
    queue_->wake.notify_one();
    return;
  }
  queue_->running = true;
  hold.unlock();
  const std::optional<std::string> refused =
      detail::start_detached(queue_->name, [queue = queue_] { serve(queue); });
  if (!refused) return;
  // No thread: what is queued is told so here, and the next send tries again.
  std::deque<Job> waiting;
  {
    std::scoped_lock again(queue_->mutex);
    queue_->running = false;
    waiting.swap(queue_->jobs);
  }
  refuse(waiting);
}

bool SerialWorker::gone() const {
  std::scoped_lock hold(queue_->mutex);
  return queue_->gone;
}

}  // namespace tarvik::app::runtime

#pragma once
// One background thread that runs the jobs sent to it one at a time, in the
// order they arrived: the application's meter worker. The thread starts with
// the first job and then waits for more while the worker lives; destroying
// the worker lets it finish what was queued and end.
//
// Every job is called exactly once: with true on the worker's thread, or with
// false where it turns out the worker cannot take it (on the sending thread
// when no thread can be started, or on the worker's thread when an earlier
// job's fault ended it). A job's fault ends the worker for good; later sends
// are told false at once. A failed start does not: the next send tries again.
//
// The queue lives on the heap, shared with the thread, and is never
// destroyed while the thread waits on it; the thread is detached, so a
// process that returns from main while a job runs exits at once.
#include <functional>
#include <memory>
#include <string>

namespace tarvik::app::runtime {

class SerialWorker {
 public:
  // `on_worker` is true when the job runs on the worker's thread.
  using Job = std::move_only_function<void(bool on_worker)>;

  // `name` is the log area of the worker's one fault line ("meter").
  explicit SerialWorker(std::string name);
  // Closes the queue: the thread, if any, runs what is queued and ends.
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Queues `job`, starting the thread when none runs. The caller must not
  // hold a lock the job's "false" path takes: that path may run right here.
  void send(Job job);

  // True once a job's fault ended the worker.
  bool gone() const;

  struct Queue;

 private:
  std::shared_ptr<Queue> queue_;
};

}  // namespace tarvik::app::runtime

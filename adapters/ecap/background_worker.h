// One thread that runs the work Squid's thread must not wait for: the last
// scan event of a streamed response (download scanning starts there) and
// the services' scan of a stored download file. Jobs run in order; a job
// that finds the queue full is dropped, which ends what it holds.
//
// Post from any thread; Stop joins the thread after the queued jobs ran.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace xrsm::ecap {

class BackgroundWorker {
 public:
  explicit BackgroundWorker(size_t a_maxQueued);
  ~BackgroundWorker();
  BackgroundWorker(const BackgroundWorker&) = delete;
  BackgroundWorker& operator=(const BackgroundWorker&) = delete;

  // False (and the job dropped) when the queue is full or the worker stopped.
  bool Post(std::function<void()> a_job);
  void Stop() noexcept;
  size_t queued() const;

 private:
  void Run();

  size_t m_max;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_jobs;
  bool m_stopping = false;
  std::thread m_thread;
};

}  // namespace xrsm::ecap

/*
 * Runs posted jobs one after another on a single thread, from a bounded queue guarded by a mutex.
 * Post adds and wakes, Run takes and executes. Stop refuses new jobs, then joins once the queued
 * ones have run.
 */
#include "background_worker.h"

namespace xrsm::ecap {

BackgroundWorker::BackgroundWorker(size_t a_maxQueued) : m_max(a_maxQueued), m_thread([this] { Run(); }) {}

BackgroundWorker::~BackgroundWorker() { Stop(); }

bool BackgroundWorker::Post(std::function<void()> a_job) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping || m_jobs.size() >= m_max) return false;
    m_jobs.push_back(std::move(a_job));
  }
  m_wake.notify_one();
  return true;
}

void BackgroundWorker::Stop() noexcept {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_one();
  if (m_thread.joinable()) m_thread.join();
}

size_t BackgroundWorker::queued() const {
  std::lock_guard lock(m_mutex);
  return m_jobs.size();
}

void BackgroundWorker::Run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
      // An empty queue after the wait means stopping was asked for; while jobs remain they are
      // still run.
      if (m_jobs.empty()) return;
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
    }
    // The lock is released by now, so a long job does not block Post.
    try {
      job();
    } catch (...) {
      // A job reports its own problems; one that throws ends here.
    }
  }
}

}  // namespace xrsm::ecap

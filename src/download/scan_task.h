// The body of a background scan task: runs one executor and keeps every
// failure inside the task. Nothing reaches the host from here; what the
// executor found went out through its observers.
#pragma once

#include <memory>

#include "scan/file_sha1_calculator.h"
#include "tasking/task_wrapper.h"

namespace Vantle {

class ScanTask {
 public:
  explicit ScanTask(std::shared_ptr<FileSHA1Calculator> a_executor) noexcept : m_executor(std::move(a_executor)) {}

  // Calculate, with every exception caught and traced.
  void operator()() noexcept;

 private:
  // Shared with the route that made it until that returns; afterwards the
  // task alone keeps the executor (and its files) alive.
  std::shared_ptr<FileSHA1Calculator> m_executor;
};

// The task the executor list admits.
std::unique_ptr<Tasking::TaskWrapper::TaskImplBase> MakeScanTask(std::shared_ptr<FileSHA1Calculator> a_executor);

}  // namespace Vantle

// CProxyEngineOutput: the holder of one host component's answer. Whatever
// path a check takes, the answer goes back through FreeOutput exactly once,
// also when the component returned nothing.
#pragma once

#include <cstdint>

#include "xrsm/abi.h"
#include "xrsm/host_interface.h"

namespace Vantle {

class CProxyEngineOutput {
 public:
  CProxyEngineOutput(XrsmHandle a_handle, const HostInterface* a_host) noexcept : m_handle(a_handle), m_host(a_host) {}
  virtual ~CProxyEngineOutput() { Release(); }

  // A moved-from holder releases nothing.
  CProxyEngineOutput(CProxyEngineOutput&& a_other) noexcept;
  CProxyEngineOutput& operator=(CProxyEngineOutput&& a_other) noexcept;
  CProxyEngineOutput(const CProxyEngineOutput&) = delete;
  CProxyEngineOutput& operator=(const CProxyEngineOutput&) = delete;

  // The descriptor to hand to CallComponent.
  ComponentOutput* GetOutput() noexcept { return &m_output; }
  const void* GetData() const noexcept { return m_output.data; }
  uint64_t GetSize() const noexcept { return m_output.size; }
  XrsmHandle GetHandle() const noexcept { return m_handle; }

  // Gives the answer back to the host; later calls do nothing.
  void Release() noexcept;
  bool IsReleased() const noexcept { return m_released; }

 private:
  ComponentOutput m_output{0, nullptr};
  XrsmHandle m_handle = 0;
  const HostInterface* m_host = nullptr;
  bool m_released = false;
};

}  // namespace Vantle

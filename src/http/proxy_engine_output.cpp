/*
 * Moves and releases the holder of a component's answer; a move hands over descriptor, handle and
 * host and marks the source released, so only one holder gives the answer back.
 */
#include "http/proxy_engine_output.h"

#include "support/host.h"

namespace Vantle {

CProxyEngineOutput::CProxyEngineOutput(CProxyEngineOutput&& a_other) noexcept
    : m_output(a_other.m_output), m_handle(a_other.m_handle), m_host(a_other.m_host), m_released(a_other.m_released) {
  a_other.m_output = ComponentOutput{0, nullptr};
  a_other.m_released = true;
}

CProxyEngineOutput& CProxyEngineOutput::operator=(CProxyEngineOutput&& a_other) noexcept {
  if (this != &a_other) {
    // The answer held so far must go back through its own host before the members naming it are
    // overwritten.
    Release();
    m_output = a_other.m_output;
    m_handle = a_other.m_handle;
    m_host = a_other.m_host;
    m_released = a_other.m_released;
    a_other.m_output = ComponentOutput{0, nullptr};
    a_other.m_released = true;
  }
  return *this;
}

void CProxyEngineOutput::Release() noexcept {
  if (m_released) return;
  m_released = true;
  Host(m_host).FreeOutput(m_handle, &m_output);
  m_output = ComponentOutput{0, nullptr};
}

}  // namespace Vantle

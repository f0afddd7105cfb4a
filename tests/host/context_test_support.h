// One transaction as a host holds it during a test: a record with its piece
// chain in host memory and the scan event pointing at it. Whatever the
// module hands back in the event is freed when the transaction ends.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "fakehost/fake_host.h"
#include "hostkit/message.h"
#include "xrsm/transaction.h"

namespace xrsm::hosttest {

inline constexpr XrsmContextRecord kPlainContext{XRSM_KIND_CONTEXT, 0, 0};
inline constexpr XrsmContextRecord kDestinationContext{XRSM_KIND_CONTEXT, XRSM_CONTEXT_DESTINATION, 0};

class HeldTransaction {
 public:
  explicit HeldTransaction(const hostkit::RecordFields& a_fields, std::string_view a_message = {}) {
    const auto memory = fakehost::FakeHost::TestMemory();
    const std::string_view text = !a_message.empty() ? a_message
                                  : a_fields.direction == XRSM_DIRECTION_RESPONSE
                                      ? std::string_view("HTTP/1.1 200 OK\r\nServer: t\r\n\r\n")
                                      : std::string_view("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
    MessagePiece* chain =
        hostkit::BuildChain(memory, hostkit::SplitMessageText(text, a_fields.direction != XRSM_DIRECTION_RESPONSE));
    m_record = hostkit::BuildRecord(memory, a_fields, chain);
    m_event = hostkit::MakeScanEvent(m_record);
  }
  ~HeldTransaction() {
    if (m_event.record != nullptr) hostkit::FreeRecord(fakehost::FakeHost::TestMemory(), m_event.record);
  }
  HeldTransaction(const HeldTransaction&) = delete;
  HeldTransaction& operator=(const HeldTransaction&) = delete;

  XrsmScanEvent& event() noexcept { return m_event; }
  // The record the host handed in (the module gives the same one back).
  XrsmTransactionRecord* record() const noexcept { return m_record; }
  uint32_t flags() const noexcept { return m_record->flags; }

 private:
  XrsmTransactionRecord* m_record = nullptr;
  XrsmScanEvent m_event{};
};

}  // namespace xrsm::hosttest

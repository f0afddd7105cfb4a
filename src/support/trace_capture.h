// Captures trace records in memory for the lifetime of a scope, for tests
// that check which trace points a path writes. The provider state and sink
// in force before are restored when the capture ends. Captures do not nest
// across threads: install one from the test's main thread.
#pragma once

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "support/trace.h"

namespace Vantle::Trace {

// One argument as it went over the wire: its type and bytes.
struct CapturedArg {
  TraceArg::Type type;
  std::string bytes;

  int32_t AsInt32() const {
    int32_t value = 0;
    std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof value));
    return value;
  }
  int64_t AsInt64() const {
    int64_t value = 0;
    std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof value));
    return value;
  }
  // A narrow text without its terminator.
  std::string AsNarrow() const { return bytes.empty() ? std::string() : bytes.substr(0, bytes.size() - 1); }
  // A wide text without its terminator.
  std::u16string AsWide() const {
    std::u16string text(bytes.size() / sizeof(char16_t), u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(char16_t));
    if (!text.empty()) text.pop_back();
    return text;
  }
};

struct CapturedRecord {
  std::string unit;
  uint16_t number;
  std::vector<CapturedArg> args;
};

class ScopedTraceCapture final : public TraceSink {
 public:
  explicit ScopedTraceCapture(uint32_t a_flags = 0xFFFFFFFFu, uint8_t a_level = kVerbose)
      : m_savedState(SaveProviderState()), m_savedSink(CurrentSink()) {
    g_provider.initialised.store(true, std::memory_order_relaxed);
    SetSink(this);
    ControlCallback(kControlEnable, kCaptureLogger, a_level, a_flags);
  }
  ScopedTraceCapture(const ScopedTraceCapture&) = delete;
  ScopedTraceCapture& operator=(const ScopedTraceCapture&) = delete;
  ~ScopedTraceCapture() override {
    ControlCallback(kControlDisable, 0, 0, 0);
    SetSink(m_savedSink);
    RestoreProviderState(m_savedState);
  }

  void Write(const TraceUnit& a_unit, uint16_t a_number, std::initializer_list<TraceArg> a_args) override {
    CapturedRecord record{a_unit.name != nullptr ? a_unit.name : "", a_number, {}};
    for (const TraceArg& arg : a_args) {
      record.args.push_back({arg.type(), std::string(static_cast<const char*>(arg.data()), arg.size())});
    }
    std::lock_guard lock(m_mutex);
    m_records.push_back(std::move(record));
  }

  std::vector<CapturedRecord> Records() const {
    std::lock_guard lock(m_mutex);
    return m_records;
  }
  // Whether a record of the unit (matched as a suffix, so "file_size" finds
  // "support/file_size") and number was written.
  bool Has(const std::string& a_unit, uint16_t a_number) const {
    std::lock_guard lock(m_mutex);
    return std::any_of(m_records.begin(), m_records.end(), [&](const CapturedRecord& record) {
      return record.number == a_number && record.unit.size() >= a_unit.size() &&
             record.unit.compare(record.unit.size() - a_unit.size(), a_unit.size(), a_unit) == 0;
    });
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_records.clear();
  }

 private:
  static constexpr uint64_t kCaptureLogger = 0xC0FFEE;

  ProviderSnapshot m_savedState;
  TraceSink* m_savedSink;
  mutable std::mutex m_mutex;
  std::vector<CapturedRecord> m_records;
};

}  // namespace Vantle::Trace

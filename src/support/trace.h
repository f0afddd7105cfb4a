// Diagnostic trace: trace points gated by a category bit and a level.
//
// A trace point names its source unit and a message number and carries
// binary arguments; no message text is built into the module. While the
// provider is disabled a trace point costs the gate test and evaluates none
// of its arguments.
//
//   XRSM_TRACE_UNIT("http/parse_util");          // once per source file
//   XRSM_TRACE(kTraceHttp, kTraceError, 3, line); // a trace point
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace Vantle::Trace {

// Levels: a point of level n is written when the enabled level is at least n.
inline constexpr uint8_t kCritical = 1;
inline constexpr uint8_t kError = 2;
inline constexpr uint8_t kWarning = 3;
inline constexpr uint8_t kInformation = 4;
inline constexpr uint8_t kVerbose = 5;

// Categories (enable-flag bits).
inline constexpr uint32_t kUtilities = 0x8;       // SHA-1, module folder, file size helpers
inline constexpr uint32_t kMessageModel = 0x10;   // parsing, pieces, scan data
inline constexpr uint32_t kManager = 0x200;       // manager, contexts, flows and the rest
inline constexpr uint32_t kFeedback = 0x1000;     // feedback and the component 4 block 7 read
inline constexpr uint32_t kPostedContent = 0x200000;

// The provider state: one per process. A trace session enables and
// disables it from any thread while other threads pass trace points, so
// every field is an atomic. The gate reads them relaxed: a point that
// races with enabling may or may not be written, and either is right.
struct ProviderState {
  std::atomic<uint64_t> registration{0};  // non-zero while registered
  std::atomic<uint64_t> logger{0};        // handle of the logger that enabled the provider; 0 when disabled
  std::atomic<uint8_t> level{0};          // enable level; 0 when disabled
  std::atomic<uint32_t> flags{0};         // enabled categories; 0 when disabled
  std::atomic<bool> initialised{false};   // set at library load
};

extern ProviderState g_provider;

// A copy of the provider state, for tests that put it back afterwards.
struct ProviderSnapshot {
  uint64_t registration = 0;
  uint64_t logger = 0;
  uint8_t level = 0;
  uint32_t flags = 0;
  bool initialised = false;
};
ProviderSnapshot SaveProviderState() noexcept;
void RestoreProviderState(const ProviderSnapshot& snapshot) noexcept;

inline bool TraceEnabled(uint32_t category, uint8_t level) noexcept {
  return g_provider.initialised.load(std::memory_order_relaxed) &&
         (g_provider.flags.load(std::memory_order_relaxed) & category) != 0 &&
         g_provider.level.load(std::memory_order_relaxed) >= level;
}

// One source unit: the identity that trace points of one file share.
struct TraceUnit {
  const char* name;
};

// One argument in the wire encoding: its bytes and its size.
class TraceArg {
 public:
  enum class Type : uint8_t { Int32, Int64, Narrow, Wide };

  TraceArg(int32_t value) noexcept : m_type(Type::Int32), m_size(sizeof(int32_t)) { m_value.i32 = value; }
  TraceArg(uint32_t value) noexcept : m_type(Type::Int32), m_size(sizeof(int32_t)) {
    m_value.i32 = static_cast<int32_t>(value);
  }
  TraceArg(int64_t value) noexcept : m_type(Type::Int64), m_size(sizeof(int64_t)) { m_value.i64 = value; }
  TraceArg(uint64_t value) noexcept : m_type(Type::Int64), m_size(sizeof(int64_t)) {
    m_value.i64 = static_cast<int64_t>(value);
  }
  TraceArg(long long value) noexcept : TraceArg(static_cast<int64_t>(value)) {}
  TraceArg(unsigned long long value) noexcept : TraceArg(static_cast<uint64_t>(value)) {}
  TraceArg(const void* pointer) noexcept : m_type(Type::Int64), m_size(sizeof(int64_t)) {
    m_value.i64 = static_cast<int64_t>(reinterpret_cast<uintptr_t>(pointer));
  }
  // A narrow text with its terminator; a null text is sent as "NULL".
  TraceArg(const char* text) noexcept;
  TraceArg(const std::string& text) noexcept : TraceArg(text.c_str()) {}
  // A wide text with its terminator; null is sent as "NULL", empty as "<NULL>".
  TraceArg(const char16_t* text) noexcept;
  TraceArg(const std::u16string& text) noexcept : TraceArg(text.c_str()) {}

  Type type() const noexcept { return m_type; }
  const void* data() const noexcept;
  size_t size() const noexcept { return m_size; }

 private:
  Type m_type;
  size_t m_size = 0;
  union {
    int32_t i32;
    int64_t i64;
    const char* narrow;
    const char16_t* wide;
  } m_value;
};

// Receives every record written while the provider is enabled.
class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void Write(const TraceUnit& unit, uint16_t number, std::initializer_list<TraceArg> args) = 0;
};

// Writes one record to the logger. Call sites test TraceEnabled first.
void TraceMessage(const TraceUnit& unit, uint16_t number, std::initializer_list<TraceArg> args) noexcept;

// Control requests, as a trace session sends them.
inline constexpr uint32_t kControlDisable = 0;
inline constexpr uint32_t kControlEnable = 1;
// Answers 0, or 87 (invalid parameter) for an unknown request.
uint32_t ControlCallback(uint32_t request, uint64_t logger, uint8_t level, uint32_t flags) noexcept;

// Library load and unload. Loading reads XRSM_TRACE from the environment;
// a value it cannot read is reported on standard error, once.
void RegisterProvider() noexcept;
void UnregisterProvider() noexcept;

// Directs records to a sink (null: the configured file or standard error).
// The sink must outlive its use; tests install one with ScopedTraceCapture.
// Safe to call while other threads trace.
void SetSink(TraceSink* sink) noexcept;
TraceSink* CurrentSink() noexcept;

// Parses "<flags hex>:<level>[:<file>]" (the flags with or without "0x")
// and enables the provider with it. Answers false, changing nothing, when
// the text is malformed or the file cannot be opened.
bool EnableFromSetting(std::string_view setting) noexcept;

// Formats one record as the text line the default sink writes.
std::string FormatRecord(const TraceUnit& unit, uint16_t number, std::initializer_list<TraceArg> args);

}  // namespace Vantle::Trace

#define XRSM_TRACE_UNIT(unit_name) \
  namespace {                      \
  [[maybe_unused]] constexpr ::Vantle::Trace::TraceUnit kTraceUnit{unit_name}; \
  }

// A trace point. Arguments are evaluated only when the point is enabled.
#define XRSM_TRACE(category, level, number, ...)                                    \
  do {                                                                              \
    if (::Vantle::Trace::TraceEnabled((category), (level))) [[unlikely]]            \
      ::Vantle::Trace::TraceMessage(kTraceUnit, (number), {__VA_ARGS__});           \
  } while (0)

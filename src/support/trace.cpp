#include "support/trace.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "support/hex_text.h"

namespace Vantle::Trace {

ProviderState g_provider;

namespace {

constexpr char kNullNarrow[] = "NULL";
constexpr char16_t kNullWide[] = u"NULL";
constexpr char16_t kEmptyWide[] = u"<NULL>";
constexpr uint64_t kRegistrationHandle = 1;
// The logger handle of a session enabled through the environment.
constexpr uint64_t kEnvironmentLogger = 1;

// The default destination: one file (standard error unless XRSM_TRACE names
// one), written one whole line at a time.
class FileSink final : public TraceSink {
 public:
  constexpr FileSink() noexcept = default;

  void Write(const TraceUnit& unit, uint16_t number, std::initializer_list<TraceArg> args) override {
    const std::string line = FormatRecord(unit, number, args) + "\n";
    std::lock_guard lock(m_mutex);
    std::FILE* out = m_file != nullptr ? m_file : stderr;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
  }

  bool Open(const std::string& path) {
    std::lock_guard lock(m_mutex);
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (file == nullptr) return false;
    if (m_file != nullptr) std::fclose(m_file);
    m_file = file;
    return true;
  }

  void Close() {
    std::lock_guard lock(m_mutex);
    if (m_file != nullptr) std::fclose(m_file);
    m_file = nullptr;
  }

 private:
  std::mutex m_mutex;
  std::FILE* m_file = nullptr;
};

// The default sink is constant-initialised, so it exists before any dynamic
// initialiser can trace, and it is never destroyed, so the unload hooks may
// trace until the very end. It holds no heap memory: nothing leaks when the
// library is unloaded.
union DefaultSinkStorage {
  constexpr DefaultSinkStorage() noexcept : sink() {}
  ~DefaultSinkStorage() {}
  FileSink sink;
};
constinit DefaultSinkStorage g_defaultSink;

FileSink& DefaultSink() noexcept { return g_defaultSink.sink; }

// Published with release and read with acquire: a thread that sees the
// sink sees it built.
std::atomic<TraceSink*> g_sink{nullptr};

// A trace setting the module cannot read is said once per load of the
// library, on standard error: nobody would otherwise learn why the trace
// stays empty.
std::atomic<bool> g_settingReported{false};

void ReportUnreadableSetting(const char* setting) noexcept {
  if (g_settingReported.exchange(true)) return;
  std::fprintf(stderr,
               "xrsm: XRSM_TRACE=\"%s\" cannot be read (expected <flags hex>:<level>[:<file>], "
               "e.g. 0x200:4); tracing stays off\n",
               setting);
}

}  // namespace

TraceArg::TraceArg(const char* text) noexcept : m_type(Type::Narrow) {
  m_value.narrow = text != nullptr ? text : kNullNarrow;
  m_size = std::strlen(m_value.narrow) + 1;
}

TraceArg::TraceArg(const char16_t* text) noexcept : m_type(Type::Wide) {
  if (text == nullptr) {
    m_value.wide = kNullWide;
  } else if (text[0] == 0) {
    m_value.wide = kEmptyWide;
  } else {
    m_value.wide = text;
  }
  m_size = (std::char_traits<char16_t>::length(m_value.wide) + 1) * sizeof(char16_t);
}

const void* TraceArg::data() const noexcept {
  switch (m_type) {
    case Type::Int32: return &m_value.i32;
    case Type::Int64: return &m_value.i64;
    case Type::Narrow: return m_value.narrow;
    case Type::Wide: return m_value.wide;
  }
  return nullptr;
}

std::string FormatRecord(const TraceUnit& unit, uint16_t number, std::initializer_list<TraceArg> args) {
  std::string line = unit.name != nullptr ? unit.name : "?";
  line += ' ';
  line += std::to_string(number);
  for (const TraceArg& arg : args) {
    line += ' ';
    switch (arg.type()) {
      case TraceArg::Type::Int32: {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "0x%08x", *static_cast<const uint32_t*>(arg.data()));
        line += buffer;
        break;
      }
      case TraceArg::Type::Int64: {
        char buffer[24];
        std::snprintf(buffer, sizeof buffer, "0x%016llx",
                      static_cast<unsigned long long>(*static_cast<const uint64_t*>(arg.data())));
        line += buffer;
        break;
      }
      case TraceArg::Type::Narrow:
        line += '"';
        line.append(static_cast<const char*>(arg.data()), arg.size() - 1);
        line += '"';
        break;
      case TraceArg::Type::Wide: {
        // Wide texts print as their ASCII form when they have one, else as hex units.
        const auto* units = static_cast<const char16_t*>(arg.data());
        const size_t count = arg.size() / sizeof(char16_t) - 1;
        bool ascii = true;
        for (size_t i = 0; i < count && ascii; ++i) ascii = units[i] >= 0x20 && units[i] < 0x7F;
        line += "L\"";
        if (ascii) {
          for (size_t i = 0; i < count; ++i) line += static_cast<char>(units[i]);
        } else {
          AppendHex(line, units, count * sizeof(char16_t));
        }
        line += '"';
        break;
      }
    }
  }
  return line;
}

void TraceMessage(const TraceUnit& unit, uint16_t number, std::initializer_list<TraceArg> args) noexcept {
  if (g_provider.logger.load(std::memory_order_relaxed) == 0) return;
  try {
    TraceSink* installed = g_sink.load(std::memory_order_acquire);
    TraceSink* sink = installed != nullptr ? installed : &DefaultSink();
    sink->Write(unit, number, args);
  } catch (...) {
    // A trace that cannot be written is dropped; tracing never fails a caller.
  }
}

uint32_t ControlCallback(uint32_t request, uint64_t logger, uint8_t level, uint32_t flags) noexcept {
  switch (request) {
    case kControlEnable:
      g_provider.logger.store(logger, std::memory_order_relaxed);
      g_provider.level.store(level, std::memory_order_relaxed);
      g_provider.flags.store(flags, std::memory_order_relaxed);
      return 0;
    case kControlDisable:
      g_provider.logger.store(0, std::memory_order_relaxed);
      g_provider.level.store(0, std::memory_order_relaxed);
      g_provider.flags.store(0, std::memory_order_relaxed);
      return 0;
    default:
      return 87;
  }
}

void SetSink(TraceSink* sink) noexcept { g_sink.store(sink, std::memory_order_release); }

TraceSink* CurrentSink() noexcept { return g_sink.load(std::memory_order_acquire); }

ProviderSnapshot SaveProviderState() noexcept {
  ProviderSnapshot snapshot;
  snapshot.registration = g_provider.registration.load(std::memory_order_relaxed);
  snapshot.logger = g_provider.logger.load(std::memory_order_relaxed);
  snapshot.level = g_provider.level.load(std::memory_order_relaxed);
  snapshot.flags = g_provider.flags.load(std::memory_order_relaxed);
  snapshot.initialised = g_provider.initialised.load(std::memory_order_relaxed);
  return snapshot;
}

void RestoreProviderState(const ProviderSnapshot& snapshot) noexcept {
  g_provider.registration.store(snapshot.registration, std::memory_order_relaxed);
  g_provider.logger.store(snapshot.logger, std::memory_order_relaxed);
  g_provider.level.store(snapshot.level, std::memory_order_relaxed);
  g_provider.flags.store(snapshot.flags, std::memory_order_relaxed);
  g_provider.initialised.store(snapshot.initialised, std::memory_order_relaxed);
}

bool EnableFromSetting(std::string_view setting) noexcept {
  try {
    // Every field must parse whole: no sign, blank or radix prefix slips in.
    const auto parseWhole = [](std::string_view text, int base, auto& value) {
      const char* end = text.data() + text.size();
      const auto [stop, error] = std::from_chars(text.data(), end, value, base);
      return !text.empty() && error == std::errc() && stop == end;
    };
    const size_t colon = setting.find(':');
    if (colon == std::string_view::npos) return false;
    // The flags may carry the "0x" the categories are written with.
    std::string_view flagsText = setting.substr(0, colon);
    if (flagsText.size() > 2 && flagsText[0] == '0' && (flagsText[1] == 'x' || flagsText[1] == 'X')) {
      flagsText.remove_prefix(2);
    }
    uint32_t flags = 0;
    if (!parseWhole(flagsText, 16, flags)) return false;
    const size_t second = setting.find(':', colon + 1);
    const std::string_view levelText =
        setting.substr(colon + 1, second == std::string_view::npos ? std::string_view::npos : second - colon - 1);
    uint8_t level = 0;
    if (!parseWhole(levelText, 10, level)) return false;
    if (second != std::string_view::npos) {
      const std::string path(setting.substr(second + 1));
      if (path.empty() || !DefaultSink().Open(path)) return false;
    }
    ControlCallback(kControlEnable, kEnvironmentLogger, level, flags);
    return true;
  } catch (...) {
    return false;
  }
}

void RegisterProvider() noexcept {
  g_provider.initialised.store(true, std::memory_order_relaxed);
  g_provider.registration.store(kRegistrationHandle, std::memory_order_relaxed);
  if (const char* setting = std::getenv("XRSM_TRACE"); setting != nullptr && *setting != '\0') {
    if (!EnableFromSetting(setting)) ReportUnreadableSetting(setting);
  }
}

void UnregisterProvider() noexcept {
  ControlCallback(kControlDisable, 0, 0, 0);
  g_provider.registration.store(0, std::memory_order_relaxed);
  g_provider.initialised.store(false, std::memory_order_relaxed);
  DefaultSink().Close();
}

}  // namespace Vantle::Trace

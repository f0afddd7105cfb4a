#include "platform/codepage.h"

#include <iconv.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace Vantle::Platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

struct CodePageName {
  uint32_t codePage;
  const char* iconvName;
};

constexpr CodePageName kCodePages[] = {
    {65000, "UTF-7"},       {65001, "UTF-8"},     {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"},
    {28595, "ISO-8859-5"},  {950, "BIG5"},        {936, "GBK"},          {932, "SHIFT_JIS"},
    {20932, "EUC-JP"},      {949, "UHC"},
};

const char* IconvName(uint32_t codePage) noexcept {
  for (const auto& entry : kCodePages) {
    if (entry.codePage == codePage) return entry.iconvName;
  }
  return nullptr;
}

using Iconv = iconv_t;
const Iconv kNoDescriptor = reinterpret_cast<Iconv>(-1);

// Open iconv descriptors kept for reuse: opening one sets up a converter,
// too costly for every text. A descriptor serves one conversion at a time,
// so a conversion takes one out of the pool and gives it back when done.
// The pool is one process-wide object rather than a cache per thread: a
// thread_local with a destructor would keep the library loaded after the
// host unloads it, for as long as any host thread that converted lives.
class DescriptorPool {
 public:
  DescriptorPool() = default;
  DescriptorPool(const DescriptorPool&) = delete;
  DescriptorPool& operator=(const DescriptorPool&) = delete;
  ~DescriptorPool() {
    for (const auto& [key, descriptor] : m_idle) iconv_close(descriptor);
  }

  // An idle descriptor with its shift state reset, or a new one;
  // kNoDescriptor when the converter cannot be opened.
  Iconv Take(uint64_t a_key, const char* a_name, bool a_toUtf16) {
    {
      std::lock_guard lock(m_mutex);
      auto idle = m_idle.find(a_key);
      if (idle != m_idle.end()) {
        const Iconv descriptor = idle->second;
        m_idle.erase(idle);
        return descriptor;
      }
    }
    return a_toUtf16 ? iconv_open("UTF-16LE", a_name) : iconv_open(a_name, "UTF-16LE");
  }

  void Give(uint64_t a_key, Iconv a_descriptor) noexcept {
    iconv(a_descriptor, nullptr, nullptr, nullptr, nullptr);  // reset shift state
    try {
      std::lock_guard lock(m_mutex);
      if (m_idle.count(a_key) < kIdlePerConverter) {
        m_idle.emplace(a_key, a_descriptor);
        return;
      }
    } catch (...) {
      // No room to keep it: it is closed below.
    }
    iconv_close(a_descriptor);
  }

 private:
  // Enough for the threads that convert at the same moment; more are
  // closed when given back.
  static constexpr size_t kIdlePerConverter = 16;

  std::mutex m_mutex;
  std::unordered_multimap<uint64_t, Iconv> m_idle;
};

DescriptorPool& Pool() {
  static DescriptorPool pool;
  return pool;
}

// One descriptor for the length of one conversion.
class DescriptorLease {
 public:
  DescriptorLease(uint32_t a_codePage, bool a_toUtf16)
      : m_key((static_cast<uint64_t>(a_codePage) << 1) | (a_toUtf16 ? 1u : 0u)),
        m_descriptor(Pool().Take(m_key, IconvName(a_codePage), a_toUtf16)) {}
  DescriptorLease(const DescriptorLease&) = delete;
  DescriptorLease& operator=(const DescriptorLease&) = delete;
  ~DescriptorLease() {
    if (m_descriptor != kNoDescriptor) Pool().Give(m_key, m_descriptor);
  }

  bool valid() const noexcept { return m_descriptor != kNoDescriptor; }
  Iconv get() const noexcept { return m_descriptor; }

 private:
  uint64_t m_key;
  Iconv m_descriptor;
};

void AppendUnits(std::u16string& out, const char* bytes, size_t count) {
  for (size_t i = 0; i + 1 < count; i += 2) {
    out += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                 (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
}

// Runs the converter over all of the input, handing each converted chunk to
// a_append. A sequence it cannot convert gets a_markInvalid's mark, and the
// conversion goes on a_skip bytes later (one input character). The
// converter's closing shift sequence ends the output.
template <typename Append, typename MarkInvalid>
void ConvertAll(Iconv a_descriptor, char* a_in, size_t a_inLeft, size_t a_skip, Append a_append,
                MarkInvalid a_markInvalid) {
  char buffer[4096];
  while (a_inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    const size_t result = iconv(a_descriptor, &a_in, &a_inLeft, &outPtr, &outLeft);
    a_append(buffer, sizeof buffer - outLeft);
    if (result != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    a_markInvalid();
    const size_t skip = a_skip < a_inLeft ? a_skip : a_inLeft;
    a_in += skip;
    a_inLeft -= skip;
    iconv(a_descriptor, nullptr, nullptr, nullptr, nullptr);
  }
  char* outPtr = buffer;
  size_t outLeft = sizeof buffer;
  iconv(a_descriptor, nullptr, nullptr, &outPtr, &outLeft);
  a_append(buffer, sizeof buffer - outLeft);
}

bool IconvToUtf16(uint32_t codePage, std::string_view bytes, std::u16string& out) {
  const DescriptorLease lease(codePage, true);
  if (!lease.valid()) return false;
  // An invalid or incomplete sequence: one replacement character, and go on
  // after its first byte.
  ConvertAll(
      lease.get(), const_cast<char*>(bytes.data()), bytes.size(), 1,
      [&](const char* a_chunk, size_t a_count) { AppendUnits(out, a_chunk, a_count); },
      [&] { out += kReplacement; });
  return true;
}

bool IconvFromUtf16(uint32_t codePage, std::u16string_view text, std::string& out) {
  const DescriptorLease lease(codePage, false);
  if (!lease.valid()) return false;
  std::string little;
  little.reserve(text.size() * 2);
  for (char16_t unit : text) {
    little += static_cast<char>(unit & 0xFF);
    little += static_cast<char>(unit >> 8);
  }
  // A character the code page cannot hold (or an unpaired surrogate): "?",
  // and go on after its unit.
  ConvertAll(
      lease.get(), little.data(), little.size(), 2,
      [&](const char* a_chunk, size_t a_count) { out.append(a_chunk, a_count); }, [&] { out += '?'; });
  return true;
}

uint32_t ReadAnsiCodePage() noexcept {
  const char* setting = std::getenv("XRSM_ANSI_CODEPAGE");
  if (setting == nullptr || *setting == '\0') return kCodePageUtf8;
  char* end = nullptr;
  const unsigned long value = std::strtoul(setting, &end, 10);
  if (*end != '\0' || value > 0xFFFFFFFFul || !IsKnownCodePage(static_cast<uint32_t>(value))) return kCodePageUtf8;
  return static_cast<uint32_t>(value);
}

// Read when the library loads, as the platform fixes its ANSI code page at
// process start.
const uint32_t g_ansiCodePage = ReadAnsiCodePage();

}  // namespace

bool IsKnownCodePage(uint32_t codePage) noexcept { return IconvName(codePage) != nullptr; }

uint32_t AnsiCodePage() noexcept { return g_ansiCodePage; }

void Utf8ToUtf16(std::string_view bytes, std::u16string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  // Every input byte yields at most one unit (a four-byte sequence yields
  // two), so the output is sized once and trimmed at the end.
  const size_t base = out.size();
  out.resize(base + n);
  char16_t* dest = out.data() + base;
  size_t i = 0;
  while (i < n) {
    const unsigned char lead = p[i];
    if (lead < 0x80) {
#if defined(__SSE2__)
      // Sixteen bytes at a time while none has its top bit set.
      const __m128i zero = _mm_setzero_si128();
      while (n - i >= sizeof(__m128i)) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (_mm_movemask_epi8(block) != 0) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dest), _mm_unpacklo_epi8(block, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 8), _mm_unpackhi_epi8(block, zero));
        dest += sizeof(__m128i);
        i += sizeof(__m128i);
      }
#endif
      // ASCII widens eight bytes at a time while no byte of the eight has
      // its top bit set; URLs and most texts are ASCII throughout.
      constexpr uint64_t kTopBits = 0x8080808080808080ULL;
      constexpr size_t kBlock = sizeof(uint64_t);
      uint64_t block = 0;
      while (i + kBlock <= n && (std::memcpy(&block, p + i, kBlock), (block & kTopBits) == 0)) {
        // Widened between locals, which alias nothing, so that the compiler
        // makes one vector widening and one store of it.
        uint8_t bytes[kBlock];
        char16_t units[kBlock];
        std::memcpy(bytes, &block, kBlock);
        for (size_t k = 0; k < kBlock; ++k) units[k] = bytes[k];
        std::memcpy(dest, units, sizeof units);
        dest += kBlock;
        i += kBlock;
      }
      while (i < n && p[i] < 0x80) *dest++ = p[i++];
      continue;
    }
    size_t extra;
    uint32_t code;
    uint32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
      extra = 1, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, code = lead & 0x07, minimum = 0x10000;
    } else {
      *dest++ = kReplacement;
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k <= extra && i + k < n && (p[i + k] & 0xC0) == 0x80; ++k) code = (code << 6) | (p[i + k] & 0x3F);
    if (k <= extra || code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      // An invalid sequence becomes one replacement for its valid prefix.
      *dest++ = kReplacement;
      i += k > 1 && k <= extra ? k : 1;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      *dest++ = static_cast<char16_t>(0xD800 | (code >> 10));
      *dest++ = static_cast<char16_t>(0xDC00 | (code & 0x3FF));
    } else {
      *dest++ = static_cast<char16_t>(code);
    }
    i += extra + 1;
  }
  out.resize(static_cast<size_t>(dest - out.data()));
}

void Utf16ToUtf8(std::u16string_view text, std::string& out) {
  out.reserve(out.size() + text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t code = text[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = kReplacement;
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
}

bool CodePageToUtf16(uint32_t codePage, std::string_view bytes, std::u16string& out) {
  switch (codePage) {
    case kCodePageUtf8:
      Utf8ToUtf16(bytes, out);
      return true;
    case kCodePageLatin1:
      out.reserve(out.size() + bytes.size());
      for (char byte : bytes) out += static_cast<char16_t>(static_cast<unsigned char>(byte));
      return true;
    default:
      return IsKnownCodePage(codePage) && IconvToUtf16(codePage, bytes, out);
  }
}

bool Utf16ToCodePage(uint32_t codePage, std::u16string_view text, std::string& out) {
  if (codePage == kCodePageUtf8) {
    Utf16ToUtf8(text, out);
    return true;
  }
  return IsKnownCodePage(codePage) && IconvFromUtf16(codePage, text, out);
}

}  // namespace Vantle::Platform

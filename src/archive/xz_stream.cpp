/*
 * Pulls compressed bytes from an owned input stream in blocks of up to 64 KiB and decodes them
 * with liblzma straight into the caller's buffer. Input left over in the block buffer and the
 * decoder's own state carry over from one read to the next. End of data and failure are both
 * lasting: once either is recorded, later reads neither fetch nor decode.
 */
#include "archive/xz_stream.h"

#include <cstring>

#include "support/trace.h"

XRSM_TRACE_UNIT("archive/xz_stream");

namespace Vantle::Archive {

bool XzStream::StartsWithMagic(const unsigned char* a_bytes, size_t a_size) noexcept {
  return a_size >= sizeof(kMagic) && std::memcmp(a_bytes, kMagic, sizeof(kMagic)) == 0;
}

XzStream::XzStream(std::unique_ptr<ByteStream> a_input, uint64_t a_memoryLimit)
    : m_input(std::move(a_input)), m_buffer(kInputSize) {
  const lzma_ret started = lzma_stream_decoder(&m_stream, a_memoryLimit, LZMA_CONCATENATED);
  m_started = started == LZMA_OK;
  if (!m_started) {
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 1, static_cast<int32_t>(started));
    m_failed = true;
  }
}

XzStream::~XzStream() {
  if (m_started) lzma_end(&m_stream);
}

ssize_t XzStream::Read(void* a_buffer, size_t a_size) {
  // Tested before the size, so after a failure even a zero-byte read gives -1.
  if (m_failed) return -1;
  if (m_finished || a_size == 0) return 0;
  m_stream.next_out = static_cast<uint8_t*>(a_buffer);
  m_stream.avail_out = a_size;
  // Each round consumes input, produces output, or ends: input is refilled
  // only when used up, and once it has ended the decoder must finish or fail.
  for (unsigned rounds = 0; rounds < 1u << 20; ++rounds) {
    if (m_stream.avail_in == 0 && !m_inputEnded) {
      const ssize_t got = m_input->Read(m_buffer.data(), m_buffer.size());
      if (got < 0) {
        m_failed = true;
        return -1;
      }
      m_stream.next_in = m_buffer.data();
      m_stream.avail_in = static_cast<size_t>(got);
      m_inputEnded = got == 0;
    }
    // Under LZMA_CONCATENATED another stream may follow the one just decoded, so the decoder
    // reports LZMA_STREAM_END only once LZMA_FINISH tells it that no more input will come.
    const lzma_ret result = lzma_code(&m_stream, m_inputEnded ? LZMA_FINISH : LZMA_RUN);
    const size_t produced = a_size - m_stream.avail_out;
    if (result == LZMA_STREAM_END) {
      m_finished = true;
      return static_cast<ssize_t>(produced);
    }
    if (result != LZMA_OK) {
      if (result == LZMA_MEMLIMIT_ERROR) {
        m_overLimit = true;
        XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 2, static_cast<uint64_t>(lzma_memusage(&m_stream)),
                   static_cast<uint64_t>(lzma_memlimit_get(&m_stream)));
      } else {
        XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 3, static_cast<int32_t>(result));
      }
      m_failed = true;
      // What was decoded before the fault is still handed out; the next
      // read reports the fault.
      return produced > 0 ? static_cast<ssize_t>(produced) : -1;
    }
    // A round may take in headers alone; returning its 0 would read as end of data, so the loop
    // goes on until there is output.
    if (produced > 0) return static_cast<ssize_t>(produced);
  }
  m_failed = true;
  return -1;
}

}  // namespace Vantle::Archive

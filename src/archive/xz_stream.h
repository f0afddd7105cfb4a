// The xz layer of an archive, decoded by the archive layer itself with
// liblzma, so that the memory its decoder takes stays within a limit: the
// dictionary an xz block header asks for is checked against the limit
// before any of it is allocated. libarchive's own xz reader sets no limit
// and is never used. Concatenated streams are read as one, as xz does.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "archive/byte_stream.h"

namespace Vantle::Archive {

class XzStream final : public ByteStream {
 public:
  // The magic bytes an xz stream starts with.
  static constexpr unsigned char kMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
  static bool StartsWithMagic(const unsigned char* a_bytes, size_t a_size) noexcept;

  // Decodes a_input with at most a_memoryLimit bytes of decoder memory.
  XzStream(std::unique_ptr<ByteStream> a_input, uint64_t a_memoryLimit);
  ~XzStream() override;
  XzStream(const XzStream&) = delete;
  XzStream& operator=(const XzStream&) = delete;

  ssize_t Read(void* a_buffer, size_t a_size) override;
  bool SourceFailed() const override { return m_input->SourceFailed(); }
  // Whether decoding stopped because a block asked for more memory than
  // the limit.
  bool OverLimit() const noexcept { return m_overLimit; }

 private:
  static constexpr size_t kInputSize = 1 << 16;

  std::unique_ptr<ByteStream> m_input;
  lzma_stream m_stream = LZMA_STREAM_INIT;
  bool m_started = false;
  bool m_inputEnded = false;
  bool m_finished = false;
  bool m_failed = false;
  bool m_overLimit = false;
  std::vector<uint8_t> m_buffer;
};

}  // namespace Vantle::Archive

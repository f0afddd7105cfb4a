// The content-decoding members of the message under scan: its
// Content-Encoding code and whether its body is an archive.
#include <algorithm>
#include <string>

#include "http/body_file.h"

#include "http/content_encoding.h"
#include "http/sniff_codes.h"
#include "support/file_size.h"
#include "http/scan_data.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("http/scan_data_content");

namespace Vantle {

using Trace::kInformation;
using Trace::kManager;

int32_t CHttpScanDataBase::GetContentEncoding() const {
  std::string value;
  if (!GetHeaderValue("Content-Encoding:", value)) return ContentEncoding::kNone;
  const int32_t code = ContentEncodingFromHeaderValue(value);
  if (code == ContentEncoding::kNone && !IsIdentityEncoding(value)) XRSM_TRACE(kManager, kInformation, 1, value);
  return code;
}

bool CHttpScanDataBase::IsArchiveBody() const {
  XRSM_TRACE(kManager, kInformation, 2);
  // The sniffer and the tar header test look at no more than this, so a
  // body in a file is judged by the same bytes as one in memory: a server
  // cannot keep an archive out of the scan by making it large enough to be
  // stored.
  const std::string head = ReadBodyHead(static_cast<uint32_t>(kSniffMaxBytes));
  if (head.empty()) {
    XRSM_TRACE(kManager, kInformation, 3);
    return false;
  }
  return IsArchiveBytes(reinterpret_cast<const uint8_t*>(head.data()), head.size());
}

std::string CHttpScanDataBase::ReadBodyHead(uint32_t a_most) const {
  const MessagePiece* body = GetBodyPiece();
  if (body == nullptr || body->data == nullptr) return {};
  if (StorageOf(*body) == PieceStorage::Memory) {
    return std::string(static_cast<const char*>(body->data), std::min(body->length, a_most));
  }
  if (StorageOf(*body) != PieceStorage::File) return {};
  // Sizing first refuses anything but a regular file, without blocking.
  if (QueryFileSize(static_cast<const char*>(body->data)) < 0) return {};
  std::string head(a_most, '\0');
  const BodyFileRead read = ReadBodyFile(static_cast<const char*>(body->data), head.data(), a_most);
  if (read.status != kScanOk) return {};
  head.resize(read.bytesRead);
  return head;
}

}  // namespace Vantle

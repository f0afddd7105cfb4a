// The content-decoding members of the message under scan: its
// Content-Encoding code and whether its body is an archive.
#include <string>

#include "http/content_encoding.h"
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
  // Only a body in memory is read: the data of a File body is its path.
  const MessagePiece* body = GetBodyPiece();
  if (body == nullptr || StorageOf(*body) != PieceStorage::Memory || body->data == nullptr) {
    XRSM_TRACE(kManager, kInformation, 3);
    return false;
  }
  return IsArchiveBytes(static_cast<const uint8_t*>(body->data), body->length);
}

}  // namespace Vantle

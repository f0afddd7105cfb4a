// CloneBodyToFile: the body written into a file of its own, owned by the
// ScopeFile that is returned.
#include <fstream>

#include "http/scan_data.h"
#include "support/trace.h"
#include "support/xrpx_error.h"

XRSM_TRACE_UNIT("http/scan_data_clone");

namespace Vantle {

namespace {

using Trace::kError;
using Trace::kInformation;
using Trace::kMessageModel;
using Trace::kVerbose;

constexpr char kNoPayload[] = "CHttpScanData::CloneBodyToFile, payload cannot be convert";
constexpr char kEmptyName[] = "CHttpScanData::CloneBodyToFile, file name cannot be empty";
constexpr char kOpenOutputFailed[] = "CHttpScanData::CloneBodyToFile, open output file failed";
constexpr char kOpenSourceFailed[] = "CHttpScanData::CloneBodyToFile, open source file failed";
constexpr char kWriteStateBad[] = "CHttpScanData::CloneBodyToFile, write file state bad!";

[[noreturn]] void Fail(const char* a_message, ScanStatus a_code) {
  XRSM_TRACE(kMessageModel, kError, 1, a_message, a_code);
  throw XrpxError(a_message, a_code);
}

}  // namespace

ScopeFile CHttpScanData::CloneBodyToFile(const std::string& a_path) const {
  XRSM_TRACE(kMessageModel, kVerbose, 2, a_path);
  const MessagePiece* body = GetBodyPiece();
  if (body == nullptr) Fail(kNoPayload, kScanNoBody);
  if (a_path.empty()) Fail(kEmptyName, kScanMissingArgument);
  const bool fromFile = StorageOf(*body) == PieceStorage::File;
  // A corrupt body (no path, or bytes counted without a buffer) is refused
  // before any file is created.
  if (body->data == nullptr && (fromFile || body->length != 0)) Fail(kNoPayload, kScanMissingArgument);

  std::ofstream output(a_path, std::ios::binary | std::ios::out | std::ios::trunc);
  if (!output.is_open()) Fail(kOpenOutputFailed, kScanFileError);
  ScopeFile owner(a_path);  // from here on a failure deletes the partial file

  if (fromFile) {
    const char* sourcePath = static_cast<const char*>(body->data);
    XRSM_TRACE(kMessageModel, kInformation, 3, sourcePath);
    std::ifstream source(sourcePath, std::ios::binary | std::ios::in);
    if (!source.is_open()) Fail(kOpenSourceFailed, kScanFileError);
    // A stream copy that inserts nothing (an empty source) fails the output.
    output << source.rdbuf();
  } else if (body->length != 0) {
    output.write(static_cast<const char*>(body->data), body->length);
  }
  if (!output) Fail(kWriteStateBad, kScanFileError);
  // Closing flushes; bytes that never reached the disk are a failed write too.
  output.close();
  if (!output) Fail(kWriteStateBad, kScanFileError);

  XRSM_TRACE(kMessageModel, kInformation, 4, a_path);
  return owner;
}

}  // namespace Vantle

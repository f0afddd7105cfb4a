// Size and SHA-1 digest of a file on disk, and the update of a file's scan
// facts with both.
#pragma once

#include <cstdint>
#include <string>

#include "scan/file_scan_info.h"

namespace Vantle {

// The file's size in bytes. Throws std::runtime_error "ifstream status is
// not good" when the file cannot be opened or is no regular file.
int64_t GetFileSize(const std::string& a_path);

// Writes the SHA-1 digest of the file's content to a_digest. Throws
// std::runtime_error: "ifstream status is not good" (open or read failure),
// "GetFileSHA1, HashInit failed", "GetFileSHA1, HashUpdate failed",
// "GetFileSHA1, HashFinal failed". a_digest is written only on success.
void GetFileSHA1(const std::string& a_path, uint8_t a_digest[20]);

// Sets a_info.size and a_info.digest for the file. Either step's exception
// passes on and leaves a_info as it was.
void UpdateFileSizeAndSHA1(FileScanInfo& a_info, const std::string& a_path);

}  // namespace Vantle

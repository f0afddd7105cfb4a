/*
 * Reads the start of a file into a caller's buffer, then probes one byte further to learn whether
 * the file ended there.
 */
#include "http/body_file.h"

#include <cstdio>
#include <memory>

namespace Vantle {

namespace {

struct FileCloser {
  void operator()(std::FILE* a_file) const noexcept { std::fclose(a_file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

BodyFileRead ReadBodyFile(const char* a_path, void* a_buffer, uint32_t a_size) noexcept {
  BodyFileRead result;
  FilePtr file(std::fopen(a_path, "rb"));
  if (!file) {
    result.status = kScanFileError;
    return result;
  }
  if (a_size != 0) result.bytesRead = static_cast<uint32_t>(std::fread(a_buffer, 1, a_size, file.get()));
  if (result.bytesRead < a_size && std::ferror(file.get()) != 0) {
    result.status = kScanFileError;
    return result;
  }
  // A full buffer says nothing about the end: after reading 10 bytes of a 10-byte file, only
  // asking for an eleventh shows it.
  result.atEnd = std::fgetc(file.get()) == EOF && std::ferror(file.get()) == 0;
  return result;
}

}  // namespace Vantle

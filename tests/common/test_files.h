// Test inputs shared by the test programs: files of tests/data (the
// program defines XRSM_TEST_DATA) and gzip members made from bytes.
#pragma once

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace xrsm::testfiles {

// The bytes of a file under tests/data; a missing one fails the test.
inline std::string ReadTestData(const std::string& a_relativePath) {
  std::ifstream file(std::string(XRSM_TEST_DATA) + "/" + a_relativePath, std::ios::binary);
  if (!file) throw std::runtime_error("missing fixture " + a_relativePath);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// a_data as one whole gzip member.
inline std::string Gzip(const std::string& a_data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&stream, a_data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(a_data.data()));
  stream.avail_in = static_cast<uInt>(a_data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

}  // namespace xrsm::testfiles

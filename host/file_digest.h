// SHA-1 of a file, read in blocks: for ComputeFileSha1 and for the scans of
// stored download files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace xrsm::services {

// False with the reason in *a_problem when the file cannot be read.
bool Sha1OfFile(const std::filesystem::path& a_path, uint8_t (&a_digest)[20], uint64_t* a_size, std::string* a_problem);

}  // namespace xrsm::services

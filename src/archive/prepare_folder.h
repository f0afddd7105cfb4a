// Creating the folder an extraction lands in.
#pragma once

#include <string>

namespace Vantle::Archive {

// Creates a_path and every missing folder above it. Throws
// std::runtime_error "PrepareFolder, CreateComplexDir failed, error: <errno>"
// when one cannot be created or a part of the path is no folder.
void PrepareFolder(const std::u16string& a_path);

}  // namespace Vantle::Archive

// Storing a response body as a file of its own in the working folder, for
// the routes that decode or unpack it.
#pragma once

#include <string>

#include "http/scan_data.h"
#include "scan/scope_file.h"

namespace Vantle {

// Writes the body of a_message to a_decompressTempPath + separator +
// a_fileName, creating the folder (not its parents) when it is missing, and
// returns the owner of the new file. a_fileName is one plain name: one
// holding a separator, or "." or "..", is refused, so no file lands outside
// the folder. Throws std::runtime_error:
//   "HttpScanDataBodyToScopeFile, a_decompressTempPath or a_fileName should not be empty"
//   "HttpScanDataBodyToScopeFile, a_fileName is no plain file name"
//   "HttpScanDataBodyToScopeFile, the message holds no stored body"
//   "HttpScanDataBodyToScopeFile, CreateScopeDirectoryTree failed"
// or passes on the XrpxError of CloneBodyToFile (which leaves no file).
ScopeFile HttpScanDataBodyToScopeFile(const CHttpScanDataBase& a_message, const std::string& a_decompressTempPath,
                                      const std::string& a_fileName);

}  // namespace Vantle

// Where the module keeps its files: the host's data folder + "HFE" + "/".
//
// The data folder must be an absolute path: a host that answers null, an
// empty text, a relative path or 260 bytes without an end gets no working
// folder at all (the routes that need one stay off) rather than one below
// the host's current folder, which start-up would empty.
#pragma once

#include <cstdint>
#include <string>

#include "support/host.h"

namespace Vantle {

// Why a GetDataFolder answer gives no working folder.
enum class DataFolderFault : uint8_t {
  None,
  NoHost,        // no host table yet
  NoAnswer,      // the slot is not offered, or it answered null
  Empty,         // an empty text
  Relative,      // not an absolute path
  Unterminated,  // no end within the 260 bytes of the buffer
};

struct DataFolderAnswer {
  std::string folder;  // the host's data folder, when fault is None
  DataFolderFault fault = DataFolderFault::NoHost;
};

// Asks the host for its data folder with a 260-byte buffer and checks the
// answer.
DataFolderAnswer ReadDataFolder(const Host& a_host);

// The working folder path; empty without a host table or when the data
// folder answer is refused.
std::string ComposeWorkingFolder(const Host& a_host);

// Makes <a_dataFolder>/HFE a real, empty folder: it is opened with
// O_NOFOLLOW | O_DIRECTORY; a link or a file in its place is removed (never
// followed) and a folder made; then it is emptied through its descriptor.
// False when the data folder cannot be opened or HFE cannot be made a
// folder or listed.
bool ResetWorkingFolder(const std::string& a_dataFolder);

}  // namespace Vantle

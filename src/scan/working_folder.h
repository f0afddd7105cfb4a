// Where the module keeps its files: the host's data folder + "HFE" + "/".
#pragma once

#include <string>

#include "support/host.h"

namespace Vantle {

// The working folder path; empty without a host table. An empty data-folder
// text gives the relative folder "HFE/".
std::string ComposeWorkingFolder(const Host& a_host);

}  // namespace Vantle

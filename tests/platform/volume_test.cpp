/*
 * Checks that the system volume serial is the low 32 bits of the id statvfs reports for the root
 * file system, and stays the same when repeated.
 */
#include "platform/volume.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

namespace Vantle::Platform {
namespace {

TEST(SystemVolumeSerial, IsTheLowHalfOfTheRootFileSystemId) {
  struct statvfs root {};
  ASSERT_EQ(::statvfs("/", &root), 0);
  const auto serial = SystemVolumeSerial();
  ASSERT_TRUE(serial.has_value());
  EXPECT_EQ(*serial, static_cast<uint32_t>(root.f_fsid));
  EXPECT_EQ(SystemVolumeSerial(), serial) << "the same machine gives the same serial";
}

}  // namespace
}  // namespace Vantle::Platform

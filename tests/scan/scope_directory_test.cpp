/*
 * Checks a folder whose lifetime is tied to an object: creating the object makes one new folder,
 * and the end of its owner deletes the folder with all its contents. Ownership can be moved but is
 * held by one object at a time. The last test covers the random names, which must look like GUIDs
 * and differ between calls.
 */
#include "scan/scope_directory.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "scan/folder_ops.h"
#include "scan/random_folder_path.h"
#include "scope_test_folder.h"

namespace xrsm_test {
namespace {

using Vantle::CreateScopeDirectoryTree;
using Vantle::NarrowPath;
using Vantle::ScopeDirectory;
using Vantle::WidenPath;

TEST(ScopeDirectory, CreatedFolderIsRemovedWithItsContents) {
  ScopeTestFolder base;
  const std::string folder = base.Path("extract");
  {
    ScopeDirectory directory = CreateScopeDirectoryTree(WidenPath(folder));
    // The stored path ends with a separator although the one passed in did not.
    EXPECT_EQ(NarrowPath(directory.GetPath()), folder + "/");
    ASSERT_TRUE(Exists(folder));
    // These entries appear after the folder was created, so the removal has to find them by
    // reading the folder.
    base.Folder("extract/deep");
    base.Write("extract/deep/item.exe");
    base.Write("extract/top.dll");
  }
  EXPECT_FALSE(Exists(folder));
}

TEST(ScopeDirectory, ExistingFolderIsRefusedAndLeftAlone) {
  ScopeTestFolder base;
  const std::string folder = base.Folder("taken");
  const std::string inside = base.Write("taken/file");
  try {
    // Taking over an existing folder would delete its file at the end of this scope, so creation
    // has to fail, with a trailing separator too.
    ScopeDirectory directory = CreateScopeDirectoryTree(WidenPath(folder + "/"));
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "CreateScopeDirectoryTree error");
  }
  EXPECT_TRUE(Exists(inside));
}

TEST(ScopeDirectory, OnlyTheLastComponentIsCreated) {
  ScopeTestFolder base;
  EXPECT_THROW(CreateScopeDirectoryTree(WidenPath(base.Path("missing/child"))), std::runtime_error);
  EXPECT_FALSE(Exists(base.Path("missing")));
}

TEST(ScopeDirectory, MovingHandsTheFolderOver) {
  ScopeTestFolder base;
  const std::string first = base.Path("first");
  const std::string second = base.Path("second");
  {
    ScopeDirectory a = CreateScopeDirectoryTree(WidenPath(first));
    ScopeDirectory b(std::move(a));
    // An empty path marks an object that owns nothing, so its destructor has no folder left to
    // remove.
    EXPECT_TRUE(a.GetPath().empty());
    ScopeDirectory c = CreateScopeDirectoryTree(WidenPath(second));
    c = std::move(b);  // c's own folder goes first
    // Checked while c still lives, so the assignment itself must have removed the folder, not a
    // destructor.
    EXPECT_FALSE(Exists(second));
    EXPECT_TRUE(Exists(first));
  }
  EXPECT_FALSE(Exists(first));
}

// 8-4-4-4-12 lower-case hexadecimal digits.
bool HasGuidForm(const std::string& a_text) {
  if (a_text.size() != 36) return false;
  for (size_t i = 0; i < a_text.size(); ++i) {
    const char c = a_text[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    // Fails both ways: for a hyphen among the digits and for anything else at positions 8, 13, 18
    // and 23.
    if (hyphen != (c == '-')) return false;
    if (!hyphen && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

TEST(CreateRandomFolderPath, GivesFreshLowerCaseGuidText) {
  const std::string first = NarrowPath(Vantle::CreateRandomFolderPath());
  const std::string second = NarrowPath(Vantle::CreateRandomFolderPath());
  EXPECT_TRUE(HasGuidForm(first)) << first;
  EXPECT_TRUE(HasGuidForm(second)) << second;
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace xrsm_test

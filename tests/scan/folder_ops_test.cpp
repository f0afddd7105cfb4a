#include "scan/folder_ops.h"

#include <gtest/gtest.h>

#include <cstring>

#include "scan/working_folder.h"
#include "scope_test_folder.h"

namespace xrsm_test {
namespace {

using namespace Vantle;

TEST(FolderOps, AppendPathSeparator) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"/", "/"}, {"a", "a/"}, {"/x/y", "/x/y/"}, {"/x/y/", "/x/y/"}};
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(AppendPathSeparator(input), expected) << input;
    EXPECT_EQ(AppendPathSeparator(WidenPath(input)), WidenPath(expected)) << input;
  }
}

TEST(FolderOps, WideningIsByteForByte) {
  EXPECT_EQ(WidenPath("/tmp/HFE/"), u"/tmp/HFE/");
  EXPECT_EQ(WidenPath("\xE9"), std::u16string(1, u'\u00E9'));
  EXPECT_EQ(NarrowPath(u"/tmp/HFE/"), "/tmp/HFE/");
}

TEST(FolderOps, IsDirectory) {
  ScopeTestFolder base;
  const std::string file = base.Write("file");
  EXPECT_TRUE(IsDirectory(base.path()));
  EXPECT_TRUE(IsDirectory(WidenPath(base.path() + "/")));
  EXPECT_FALSE(IsDirectory(file));
  EXPECT_FALSE(IsDirectory(WidenPath(base.Path("missing"))));
}

TEST(FolderOps, MakeDirectoryAndEnsureDirectoryExists) {
  ScopeTestFolder base;
  const std::u16string folder = WidenPath(base.Path("made"));
  EXPECT_TRUE(MakeDirectory(folder, false));
  EXPECT_TRUE(IsDirectory(folder));
  EXPECT_FALSE(MakeDirectory(folder, false));
  EXPECT_TRUE(MakeDirectory(folder, true));
  EXPECT_FALSE(MakeDirectory(WidenPath(base.Path("no/parent")), true));

  EXPECT_TRUE(EnsureDirectoryExists(base.Path("ensured")));
  EXPECT_TRUE(EnsureDirectoryExists(base.Path("ensured") + "/"));
  EXPECT_TRUE(IsDirectory(base.Path("ensured")));
  const std::string file = base.Write("plain-file");
  EXPECT_FALSE(EnsureDirectoryExists(file));
}

TEST(FolderOps, ExistingFolderWithFurtherPermissionBitsIsAccepted) {
  ScopeTestFolder base;
  const std::string folder = base.Folder("sticky");
  ASSERT_EQ(::chmod(folder.c_str(), 01755), 0);
  EXPECT_TRUE(EnsureDirectoryExists(folder));
}

TEST(FolderOps, ClearReadOnlyAttributeAddsOwnerWrite) {
  ScopeTestFolder base;
  const std::string file = base.Write("read-only");
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  EXPECT_TRUE(ClearReadOnlyAttribute(WidenPath(file)));
  EXPECT_EQ(ModeOf(file), static_cast<mode_t>(0644));
  EXPECT_FALSE(ClearReadOnlyAttribute(WidenPath(base.Path("missing"))));
}

TEST(FolderOps, RemoveDirectoryTreeRemovesReadOnlyEntriesAtAnyDepth) {
  ScopeTestFolder base;
  const std::string root = base.Folder("tree");
  base.Folder("tree/a");
  base.Folder("tree/a/b");
  base.Folder("tree/a/b/c");
  base.Folder("tree/empty");
  for (const char* file : {"tree/top", "tree/a/one", "tree/a/b/two", "tree/a/b/c/three"}) {
    ASSERT_EQ(::chmod(base.Write(file).c_str(), 0444), 0);
  }
  for (const char* folder : {"tree/a/b/c", "tree/a/b", "tree/a"})
    ASSERT_EQ(::chmod(base.Path(folder).c_str(), 0555), 0);

  EXPECT_TRUE(RemoveDirectoryTree(WidenPath(root + "/")));
  EXPECT_FALSE(Exists(root));
}

// A link inside the tree is removed as an entry: the folder or file it points
// to, outside the tree, keeps its contents and its permissions.
TEST(FolderOps, RemoveDirectoryTreeNeverFollowsLinks) {
  ScopeTestFolder base;
  const std::string outside = base.Folder("outside");
  const std::string outsideFile = base.Write("outside/keep.txt", "keep");
  const std::string outsideReadOnly = base.Write("outside/read-only.txt");
  ASSERT_EQ(::chmod(outsideReadOnly.c_str(), 0444), 0);
  base.Folder("outside/sub");
  const std::string outsideDeep = base.Write("outside/sub/deep.txt");

  const std::string root = base.Folder("tree");
  base.Folder("tree/inner");
  ASSERT_EQ(::symlink(outside.c_str(), base.Path("tree/folder-link").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), base.Path("tree/inner/deep-link").c_str()), 0);
  ASSERT_EQ(::symlink(outsideReadOnly.c_str(), base.Path("tree/file-link").c_str()), 0);
  ASSERT_EQ(::symlink(base.Path("nowhere").c_str(), base.Path("tree/dangling").c_str()), 0);

  EXPECT_TRUE(RemoveDirectoryTree(WidenPath(root)));
  EXPECT_FALSE(Exists(root));
  EXPECT_TRUE(Exists(outsideFile));
  EXPECT_TRUE(Exists(outsideReadOnly));
  EXPECT_TRUE(Exists(outsideDeep));
  EXPECT_EQ(ModeOf(outsideReadOnly), static_cast<mode_t>(0444)) << "permissions changed through a link";
}

TEST(FolderOps, MissingFolderCannotBeRemoved) {
  ScopeTestFolder base;
  EXPECT_FALSE(RemoveDirectoryTree(WidenPath(base.Path("missing"))));
  EXPECT_FALSE(DeleteDirectoryContents(WidenPath(base.Path("missing"))));
}

TEST(FolderOps, DeleteDirectoryContentsKeepsTheFolder) {
  ScopeTestFolder base;
  const std::string root = base.Folder("kept");
  base.Write("kept/a");
  base.Folder("kept/sub");
  base.Write("kept/sub/b");
  EXPECT_TRUE(DeleteDirectoryContents(WidenPath(root)));
  EXPECT_TRUE(IsDirectory(root));
  EXPECT_FALSE(Exists(root + "/a"));
  EXPECT_FALSE(Exists(root + "/sub"));
}

// --- working folder -------------------------------------------------------------------

const char* g_dataFolder = nullptr;

const char* WriteDataFolder(char* a_buffer, uint32_t a_size) {
  if (g_dataFolder == nullptr) return nullptr;
  std::strncpy(a_buffer, g_dataFolder, a_size - 1);
  return a_buffer;
}

TEST(WorkingFolder, IsTheDataFolderPlusHfe) {
  HostInterface table{};
  table.GetDataFolder = &WriteDataFolder;
  const std::pair<const char*, std::string> cases[] = {
      {"/var/lib/proxy", "/var/lib/proxy/HFE/"},
      {"/var/lib/proxy/", "/var/lib/proxy/HFE/"},
      {"", "HFE/"},
      {nullptr, "HFE/"},
  };
  for (const auto& [dataFolder, expected] : cases) {
    g_dataFolder = dataFolder;
    EXPECT_EQ(ComposeWorkingFolder(Host(&table)), expected) << (dataFolder ? dataFolder : "null");
  }
  g_dataFolder = nullptr;
  EXPECT_EQ(ComposeWorkingFolder(Host()), "");
}

}  // namespace
}  // namespace xrsm_test

/*
 * Exercises folder creation, permission changes and recursive removal on real files below a
 * temporary base, then the working folder derived from the data folder the host names. The removal
 * tests plant links, read-only entries and very deep trees, and check both that the tree is gone
 * and that what lies outside it is unchanged. The host is played by a plain function in a
 * HostInterface table; it takes its answer from two globals, which a test sets before each call.
 */
#include "scan/folder_ops.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <cstring>
#include <filesystem>
#include <functional>

#include "scan/working_folder.h"
#include "scope_test_folder.h"

namespace xrsm_test {
namespace {

using namespace Vantle;

// A file that cannot be opened gives an empty text, so a comparison with known contents also fails
// when the file is gone.
std::string ReadAll(const std::string& a_path) {
  std::ifstream file(a_path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The empty path stays empty, since a separator added to it would name the root folder.
TEST(FolderOps, AppendPathSeparator) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"/", "/"}, {"a", "a/"}, {"/x/y", "/x/y/"}, {"/x/y/", "/x/y/"}};
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(AppendPathSeparator(input), expected) << input;
    EXPECT_EQ(AppendPathSeparator(WidenPath(input)), WidenPath(expected)) << input;
  }
}

// Each byte becomes the UTF-16 unit of the same value, without decoding: a lone E9, which is not
// valid UTF-8, still widens to U+00E9.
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
  // The second argument decides what an existing folder means: false makes it a failure, true a
  // success. Neither value creates missing parents.
  EXPECT_FALSE(MakeDirectory(folder, false));
  EXPECT_TRUE(MakeDirectory(folder, true));
  EXPECT_FALSE(MakeDirectory(WidenPath(base.Path("no/parent")), true));

  EXPECT_TRUE(EnsureDirectoryExists(base.Path("ensured")));
  EXPECT_TRUE(EnsureDirectoryExists(base.Path("ensured") + "/"));
  EXPECT_TRUE(IsDirectory(base.Path("ensured")));
  const std::string file = base.Write("plain-file");
  // Something exists at this path, but a plain file does not count as the folder.
  EXPECT_FALSE(EnsureDirectoryExists(file));
}

TEST(FolderOps, ExistingFolderWithFurtherPermissionBitsIsAccepted) {
  ScopeTestFolder base;
  const std::string folder = base.Folder("sticky");
  // 01755 is 0755 with the sticky bit; a comparison of the whole mode with 0755 would refuse this
  // folder.
  ASSERT_EQ(::chmod(folder.c_str(), 01755), 0);
  EXPECT_TRUE(EnsureDirectoryExists(folder));
}

TEST(FolderOps, ClearReadOnlyAttributeAddsOwnerWrite) {
  ScopeTestFolder base;
  const std::string file = base.Write("read-only");
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  EXPECT_TRUE(ClearReadOnlyAttribute(WidenPath(file)));
  // 0444 plus the owner's write bit 0200 gives 0644; the bits for group and others are unchanged.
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
  // The folders lose their write permission only after the files are in place, because an ordinary
  // user cannot create entries in a 0555 folder. Deleting an entry needs that same permission on
  // the folder around it, so the removal has to restore it on the way.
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
  // chmod on a link changes its target. A removal that made this entry writable first would turn
  // the file outside from 0444 into 0644.
  ASSERT_EQ(::symlink(outsideReadOnly.c_str(), base.Path("tree/file-link").c_str()), 0);
  // A link to nothing looks absent to stat, yet it is an entry, and the folder around it cannot be
  // removed while it remains.
  ASSERT_EQ(::symlink(base.Path("nowhere").c_str(), base.Path("tree/dangling").c_str()), 0);

  EXPECT_TRUE(RemoveDirectoryTree(WidenPath(root)));
  EXPECT_FALSE(Exists(root));
  EXPECT_TRUE(Exists(outsideFile));
  EXPECT_TRUE(Exists(outsideReadOnly));
  EXPECT_TRUE(Exists(outsideDeep));
  EXPECT_EQ(ModeOf(outsideReadOnly), static_cast<mode_t>(0444)) << "permissions changed through a link";
}

// A tree far deeper than the descriptors a process may hold is removed:
// the walk keeps only a few folders open at any depth.
TEST(FolderOps, RemoveDirectoryTreeOfAnyDepthHoldsFewDescriptors) {
  ScopeTestFolder base;
  const std::string root = base.Folder("deep");
  {
    // The way down holds the current folder and at most one more open, so building the tree does
    // not use up descriptors either.
    int at = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(at, 0);
    for (int level = 0; level < 1500; ++level) {
      ASSERT_EQ(::mkdirat(at, "d", 0755), 0) << level;
      // True at levels 0, 100 and so on to 1400. These folders have entries beside "d", so the
      // walk must finish them as well as the long branch.
      if (level % 100 == 0) {
        // A read-only branch beside the way down, and a file.
        ASSERT_EQ(::mkdirat(at, "side", 0555), 0) << level;
        ::close(::openat(at, "file", O_WRONLY | O_CREAT, 0444));
      }
      const int next = ::openat(at, "d", O_RDONLY | O_DIRECTORY);
      ::close(at);
      ASSERT_GE(next, 0) << level;
      at = next;
    }
    ::close(at);
  }
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit few = saved;
  // Only the soft limit is lowered, so the process may raise it again without privileges. 48 is
  // far below the 1500 levels, so one open folder per level would fail.
  few.rlim_cur = 48;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
  // The limit holds for the whole process, so the result is kept and the limit restored before
  // anything is checked.
  const bool removed = RemoveDirectoryTree(WidenPath(root));
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(removed);
  EXPECT_FALSE(Exists(root));
}

// Nothing is deleted relative to the current folder, nor through a link
// that stands where the folder to empty should be.
TEST(FolderOps, RelativePathsAndLinkedFoldersAreNotEmptied) {
  ScopeTestFolder base;
  const std::string victim = base.Folder("victim");
  const std::string canary = base.Write("victim/canary", "alive");
  const std::string link = base.Path("link");
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  const std::filesystem::path saved = std::filesystem::current_path();
  // From here the relative name "victim" does lead to the folder, so a false result means refusal
  // and not a missing folder. The results are checked after the old current folder is back, as
  // later tests share it.
  std::filesystem::current_path(base.path());
  const bool relativeEmptied = DeleteDirectoryContents(u"victim");
  const bool relativeRemoved = RemoveDirectoryTree(u"victim/");
  std::filesystem::current_path(saved);
  EXPECT_FALSE(relativeEmptied);
  EXPECT_FALSE(relativeRemoved);
  EXPECT_FALSE(DeleteDirectoryContents(WidenPath(link)));
  // With a separator at the end the system resolves the link, and even lstat reports a folder. The
  // link is recognised only if the separator is taken off first.
  EXPECT_FALSE(RemoveDirectoryTree(WidenPath(link + "/")));
  EXPECT_EQ(ReadAll(canary), "alive");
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

// What the host's GetDataFolder writes: a text, or 260 bytes with no end.
const std::string* g_dataFolder = nullptr;
// Takes precedence over g_dataFolder, which is not read while this is set.
bool g_answerNull = false;

const char* WriteDataFolder(char* a_buffer, uint32_t a_size) {
  if (g_answerNull) return nullptr;
  // The copy includes the terminator if it fits. In 260 bytes, a text of 259 fits exactly with its
  // end, while the 301-byte row fills the buffer and leaves no terminator.
  std::memcpy(a_buffer, g_dataFolder->data(), std::min<size_t>(a_size, g_dataFolder->size() + 1));
  return a_buffer;
}

// Only an absolute data folder gives a working folder: anything else would
// make one below the host's current folder.
TEST(WorkingFolder, IsAnAbsoluteDataFolderPlusHfe) {
  HostInterface table{};
  table.GetDataFolder = &WriteDataFolder;
  const struct {
    const char* name;
    std::string answer;
    bool null;
    DataFolderFault fault;
    std::string working;
  } cases[] = {
      {"absolute", "/var/lib/proxy", false, DataFolderFault::None, "/var/lib/proxy/HFE/"},
      {"absolute with separator", "/var/lib/proxy/", false, DataFolderFault::None, "/var/lib/proxy/HFE/"},
      {"259 bytes", "/" + std::string(258, 'd'), false, DataFolderFault::None, "/" + std::string(258, 'd') + "/HFE/"},
      {"null", "", true, DataFolderFault::NoAnswer, ""},
      {"empty", "", false, DataFolderFault::Empty, ""},
      {"relative", "proxy/data", false, DataFolderFault::Relative, ""},
      {"dot", ".", false, DataFolderFault::Relative, ""},
      {"260 bytes without an end", "/" + std::string(300, 'd'), false, DataFolderFault::Unterminated, ""},
  };
  for (const auto& row : cases) {
    g_dataFolder = &row.answer;
    g_answerNull = row.null;
    EXPECT_EQ(ReadDataFolder(Host(&table)).fault, row.fault) << row.name;
    EXPECT_EQ(ComposeWorkingFolder(Host(&table)), row.working) << row.name;
  }
  // The pointer leads into cases, which ends with this test, so it must not stay set.
  g_dataFolder = nullptr;
  g_answerNull = false;
  EXPECT_EQ(ReadDataFolder(Host()).fault, DataFolderFault::NoHost);
  EXPECT_EQ(ComposeWorkingFolder(Host()), "");
  // An empty slot counts as no answer, like a null result; NoHost is kept for a Host without any
  // table.
  table.GetDataFolder = nullptr;
  EXPECT_EQ(ReadDataFolder(Host(&table)).fault, DataFolderFault::NoAnswer) << "slot not offered";
}

// Start-up leaves a real, empty working folder, whatever was in its place:
// a link is removed, never followed, and what it points to stays.
TEST(WorkingFolder, ResetLeavesARealEmptyFolder) {
  const struct {
    const char* name;
    // Puts something at the working folder's place before the reset. The functions return void
    // because a fatal assertion needs that; such a failure leaves only the function, and the row's
    // checks still run.
    std::function<void(const ScopeTestFolder& a_base, const std::string& a_working)> plant;
  } cases[] = {
      {"nothing there", [](const ScopeTestFolder&, const std::string&) {}},
      {"a folder with files",
       [](const ScopeTestFolder& a_base, const std::string&) {
         a_base.Folder("data/HFE");
         a_base.Folder("data/HFE/sub");
         a_base.Write("data/HFE/sub/file");
         ASSERT_EQ(::chmod(a_base.Path("data/HFE/sub").c_str(), 0555), 0);
       }},
      {"a link to a folder outside",
       [](const ScopeTestFolder& a_base, const std::string& a_working) {
         ASSERT_EQ(::symlink(a_base.Path("outside").c_str(), a_working.c_str()), 0);
       }},
      {"a dangling link",
       [](const ScopeTestFolder& a_base, const std::string& a_working) {
         ASSERT_EQ(::symlink(a_base.Path("nowhere").c_str(), a_working.c_str()), 0);
       }},
      {"a file", [](const ScopeTestFolder& a_base, const std::string&) { a_base.Write("data/HFE", "file"); }},
  };
  for (const auto& row : cases) {
    ScopeTestFolder base;
    base.Folder("data");
    base.Folder("outside");
    const std::string canary = base.Write("outside/canary", "alive");
    const std::string working = base.Path("data/HFE");
    row.plant(base, working);
    EXPECT_TRUE(ResetWorkingFolder(base.Path("data"))) << row.name;
    struct stat info {};
    // lstat looks at the entry itself; stat would follow a link that survived the reset and report
    // the folder behind it.
    ASSERT_EQ(::lstat(working.c_str(), &info), 0) << row.name;
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << row.name;
    EXPECT_TRUE(std::filesystem::is_empty(working)) << row.name;
    EXPECT_TRUE(Exists(canary)) << row.name;
  }
  ScopeTestFolder base;
  // The reset creates only the working folder and not the data folder above it.
  EXPECT_FALSE(ResetWorkingFolder(base.Path("missing"))) << "no data folder";
}

}  // namespace
}  // namespace xrsm_test

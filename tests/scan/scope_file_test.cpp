/*
 * Checks that a scope object deletes the file at its path on destruction, and that a move hands
 * this duty to the new owner. Tests that write files declare their folder first, so it outlives
 * the owners and the disk can still be inspected once they are gone.
 */
#include "scan/scope_file.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "scope_test_folder.h"
#include "support/trace_capture.h"

namespace xrsm_test {
namespace {

using Vantle::ScopeFile;

TEST(ScopeFile, OwnsTheFileUntilDestroyed) {
  ScopeTestFolder folder;
  const std::string path = folder.Write("stored");
  {
    ScopeFile file(path);
    EXPECT_EQ(file.GetFilePath(), path);
    EXPECT_TRUE(Exists(path));
  }
  EXPECT_FALSE(Exists(path));
}

TEST(ScopeFile, MovedFromOwnerHasNoPathAndDeletesNothing) {
  ScopeTestFolder folder;
  const std::string path = folder.Write("stored");
  ScopeFile first(path);
  {
    ScopeFile second(std::move(first));
    // A plain try block lets the message be compared as well as the type; a call that returns
    // normally runs into ADD_FAILURE.
    try {
      (void)first.GetFilePath();
      ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& error) {
      EXPECT_STREQ(error.what(), "ScopeFile::GetFilePath, m_impl is nullptr");
    }
    EXPECT_FALSE(first.HasFile());
    EXPECT_TRUE(Exists(path));
  }
  EXPECT_FALSE(Exists(path));
}

TEST(ScopeFile, MoveAssignmentDeletesTheFileOwnedBefore) {
  ScopeTestFolder folder;
  const std::string kept = folder.Write("kept");
  const std::string replaced = folder.Write("replaced");
  ScopeFile target(replaced);
  // The temporary dies at the end of this statement, so kept survives only if the move emptied it
  // first.
  target = ScopeFile(kept);
  EXPECT_FALSE(Exists(replaced));
  EXPECT_TRUE(Exists(kept));
  EXPECT_EQ(target.GetFilePath(), kept);
}

TEST(ScopeFile, FileAlreadyGoneOnlyTraces) {
  ScopeTestFolder folder;
  const std::string path = folder.Path("never-written");
  Vantle::Trace::ScopedTraceCapture capture;
  { ScopeFile file(path); }
  EXPECT_TRUE(capture.Has("scan/scope_file", 2)) << "the failed deletion is traced";
}

TEST(ScopeFile, EmptyPathTouchesNothing) {
  Vantle::Trace::ScopedTraceCapture capture;
  { ScopeFile file(""); }
  EXPECT_TRUE(capture.Records().empty());
}

}  // namespace
}  // namespace xrsm_test

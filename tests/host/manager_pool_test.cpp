// The context registry and pool through the built library: pooling and
// reuse, drains, and the re-configuration check at every creation.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "context_test_support.h"
#include "hostkit/settings.h"
#include "module_test.h"

namespace xrsm::hosttest {
namespace {

// Follows contexts from creation through the pool to reuse or destruction. The module's inner
// state is read from the fake host's calls: OpenComponent means a new context was set up,
// CloseComponent that one was destroyed, and neither of them that the pool took or gave one. This
// works because the default record here asks for the destination component, whose handle a context
// keeps while it is pooled. The later tests change settings between creations and check what is
// read again and whether the pool survives.
class ManagerPool : public ModuleTest {
 protected:
  // All contexts are held at the same time, so none of them can be an earlier one handed out
  // again.
  std::vector<XrsmContext> CreateMany(size_t a_count, const XrsmContextRecord& a_record = kDestinationContext) {
    std::vector<XrsmContext> contexts;
    for (size_t i = 0; i < a_count; ++i) {
      contexts.push_back(CreateContext(a_record));
      EXPECT_NE(contexts.back(), 0u) << "context " << i;
    }
    return contexts;
  }
};

TEST_F(ManagerPool, KeepsTwentyAndReusesThemLowestAddressFirst) {
  ASSERT_EQ(Init(), 0);
  const auto contexts = CreateMany(25);
  fake.ClearCalls();
  for (XrsmContext context : contexts) FreeContext(context);
  // The first twenty freed fill the pool; the other five are destroyed.
  EXPECT_EQ(fake.Count("CloseComponent"), 5u);

  // The loop above frees in creation order, so the first twenty created are the ones pooled.
  // Sorting them by handle gives the order in which they are expected back.
  std::vector<XrsmContext> pooled(contexts.begin(), contexts.begin() + 20);
  std::sort(pooled.begin(), pooled.end());
  fake.ClearCalls();
  std::vector<XrsmContext> reused;
  // The record is not applied to a reused context: not even its kind.
  for (int i = 0; i < 20; ++i) reused.push_back(CreateContext(XrsmContextRecord{7, XRSM_CONTEXT_URL_FILTER, 0}));
  EXPECT_EQ(reused, pooled);
  EXPECT_EQ(fake.Count("OpenComponent"), 0u);
  EXPECT_EQ(fake.Count("ReportError"), 0u);

  // With the pool empty, the next creation sets up a new context.
  EXPECT_NE(CreateContext(kDestinationContext), 0u);
  EXPECT_EQ(fake.Count("OpenComponent"), 1u);
}

TEST_F(ManagerPool, PoolingEndsTheContentCheckOfTheContext) {
  hostkit::ModuleSettings settings;
  settings.contentCheckOn = true;
  ASSERT_EQ(Init(settings), 0);
  const XrsmContext context = CreateContext(XrsmContextRecord{3, XRSM_CONTEXT_CONTENT_CHECK, 0});
  ASSERT_NE(context, 0u);
  fake.ClearCalls();
  FreeContext(context);
  // Ending the check is the one component call made by the free. The component's handle stays
  // open, as the count of closes below shows, because the context is pooled and not destroyed.
  ASSERT_EQ(fake.Count("CallComponent"), 1u);
  EXPECT_EQ(fake.Last("CallComponent")->request.type, XRSM_CONTENT_PIECE_END);
  EXPECT_EQ(fake.Last("CallComponent")->As<int32_t>(), XRSM_CONTENT_END_CONTEXT);
  EXPECT_EQ(fake.Count("CloseComponent"), 0u);
}

TEST_F(ManagerPool, DrainDestroysThePoolAndRetiresLiveContexts) {
  ASSERT_EQ(Init(), 0);
  const auto contexts = CreateMany(3);
  FreeContext(contexts[0]);
  fake.ClearCalls();
  // The drain goes through the free export with a special value in place of a handle, and unlike
  // an unknown handle it is not reported as an error.
  module().XrsmFreeContext(XRSM_DRAIN_CONTEXTS);
  // Only the pooled context is destroyed; live ones keep their handles.
  EXPECT_EQ(fake.Count("CloseComponent"), 1u);
  EXPECT_EQ(fake.Count("ReportError"), 0u);
  HeldTransaction transaction({});
  EXPECT_EQ(module().XrsmScan(contexts[1], &transaction.event()), 0);

  // Freed after the drain, they are destroyed instead of pooled.
  FreeContext(contexts[1]);
  FreeContext(contexts[2]);
  // Counted since before the drain: one for the pooled context and two for those freed afterwards.
  EXPECT_EQ(fake.Count("CloseComponent"), 3u);
  EXPECT_TRUE(fake.OpenHandles().empty());
  fake.ClearCalls();
  EXPECT_NE(CreateContext(kDestinationContext), 0u);
  EXPECT_EQ(fake.Count("OpenComponent"), 1u);
}

// Gives a recorded call the same text form as the overload below gives a block address, so the two
// lists can be compared as strings and a mismatch is readable. The first three arguments are kind,
// component and block; both overloads must keep the same format.
std::string Describe(const fakehost::HostCall& a_call) {
  return a_call.slot + "(" + std::to_string(a_call.Arg(0)) + "," + std::to_string(a_call.Arg(1)) + "," +
         std::to_string(a_call.Arg(2)) + ")";
}

std::string Describe(const hostkit::BlockAddress& a_block) {
  return std::string(a_block.slot == hostkit::ConfigSlot::kQueryConfig ? "QueryConfig" : "QueryConfigEx") + "(" +
         std::to_string(a_block.kind) + "," + std::to_string(a_block.component) + "," + std::to_string(a_block.block) +
         ")";
}

// Which blocks a creation re-reads, and whether it drains the pool first.
TEST_F(ManagerPool, CreationRereadsExactlyTheChangedSettings) {
  namespace hk = hostkit;
  struct Row {
    const char* name;
    int32_t changed;  // component the host reports changed; 0 none
    int32_t reload;
    std::vector<hk::BlockAddress> reread;
    bool drained;
  };
  // Reading again and draining are separate effects: a change of the destination check or of
  // posted content reads no block, yet still empties the pool. The order inside each list counts,
  // because the calls are compared in sequence. The reload word reads ten blocks, and the URL
  // filter's switch is not among them.
  const Row rows[] = {
      {"nothing changed", 0, 0, {}, false},
      {"destination check", XRSM_COMPONENT_DESTINATION, 0, {}, true},
      {"URL filter", XRSM_COMPONENT_URL_FILTER, 0, {hk::kUrlFilterSwitch, hk::kUrlFilterSettingsBlock}, true},
      {"posted content", XRSM_COMPONENT_POSTED_CONTENT, 0, {}, true},
      {"download scanning",
       XRSM_COMPONENT_DOWNLOAD_SCAN,
       0,
       {hk::kDownloadBlock, hk::kDownloadReportSwitchBlock, hk::kDownloadReportListBlock, hk::kDownloadScanSwitch},
       true},
      {"content check", XRSM_COMPONENT_CONTENT_CHECK, 0, {hk::kContentCheckSwitch, hk::kContentCheckFlagsBlock}, true},
      {"header rewriting", XRSM_COMPONENT_HEADER_REWRITE, 0, {hk::kHeaderRewriteSwitch}, true},
      {"reload word",
       0,
       1,
       {hk::kMainBlock, hk::kApprovalBlock, hk::kDownloadBlock, hk::kDownloadReportSwitchBlock,
        hk::kDownloadReportListBlock, hk::kDownloadScanSwitch, hk::kContentCheckSwitch, hk::kContentCheckFlagsBlock,
        hk::kPendingBlock, hk::kUrlFilterSettingsBlock},
       true},
  };
  ASSERT_EQ(Init(), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FreeContext(CreateContext(kDestinationContext));  // one context in the pool
    if (row.changed != 0) fake.SetConfigChanged(row.changed, true);
    fake.ClearCalls();
    const XrsmContext context = CreateContext(XrsmContextRecord{3, XRSM_CONTEXT_DESTINATION, row.reload});
    ASSERT_NE(context, 0u);
    // Taken back at once, or the following rows would see this change as well as their own.
    if (row.changed != 0) fake.SetConfigChanged(row.changed, false);

    std::vector<std::string> asked;
    // Goes through all calls and not one slot at a time, since the blocks are spread over two
    // slots and their common order is checked.
    for (const auto& call : fake.AllCalls()) {
      if (call.slot == "QueryConfig" || call.slot == "QueryConfigEx") asked.push_back(Describe(call));
    }
    std::vector<std::string> expected;
    for (const auto& block : row.reread) expected.push_back(Describe(block));
    EXPECT_EQ(asked, expected);

    std::vector<int64_t> changeQuestions;
    for (const auto& call : fake.Calls("IsConfigChanged")) {
      EXPECT_EQ(call.Arg(0), XRSM_KIND_CONTEXT);
      changeQuestions.push_back(call.Arg(1));
    }
    // The same seven questions come in every row, with or without the reload word. Component 4 is
    // asked about twice, second and last.
    EXPECT_EQ(changeQuestions, (std::vector<int64_t>{128, 4, 8, 256, 512, 1024, 4}));
    // A drained pool makes the creation set up a new context.
    EXPECT_EQ(fake.Count("OpenComponent"), row.drained ? 1u : 0u);
    FreeContext(context);
    // Leaves the pool empty, so the context that the next row puts there is a new one.
    module().XrsmFreeContext(XRSM_DRAIN_CONTEXTS);
  }
}

TEST_F(ManagerPool, FailedFullRereadRefusesTheCreationWithTheBlockReport) {
  ASSERT_EQ(Init(), 0);
  fake.FailBlock(hostkit::kMainBlock, -41);
  fake.ClearCalls();
  EXPECT_EQ(CreateContext(XrsmContextRecord{3, 0, 1}), 0u);
  EXPECT_EQ(fake.Count("ReportError"), 1u);
  EXPECT_EQ(fake.CallsWith("ReportError", {0, XRSM_MODULE_COMPONENT, -41}).size(), 1u);
  // The full read comes before the questions about single components, so its failure ends the
  // creation before any is asked.
  EXPECT_EQ(fake.Count("IsConfigChanged"), 0u);
}

TEST_F(ManagerPool, ContextBuiltAfterAChangeSeesTheNewSettings) {
  hostkit::ModuleSettings settings;
  settings.contentCheckOn = false;
  ASSERT_EQ(Init(settings), 0);
  const XrsmContextRecord record{3, XRSM_CONTEXT_CONTENT_CHECK, 0};
  EXPECT_EQ(CreateContext(record), 0u);
  // Serving a new block is not enough, because the module keeps the values it has read. The change
  // mark on the next line makes the following creation read the switch again, and the same record
  // that was refused is now accepted.
  fake.SetBlock(hostkit::kContentCheckSwitch, hostkit::EncodeSwitch(true));
  fake.SetConfigChanged(XRSM_COMPONENT_CONTENT_CHECK, true);
  EXPECT_NE(CreateContext(record), 0u);
}

}  // namespace
}  // namespace xrsm::hosttest

// The slots beside the components: memory with its account, answers that
// are released once, settings queries, clients and sites, features, the
// data folder, the slots left out, and many threads at once.
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "host/json_line.h"
#include "hostkit/settings.h"
#include "hostkit/settings_file.h"
#include "services_fixture.h"

namespace xrsm::servicestest {
namespace {

// The default policy is already running when a test body begins. A test that wants another one has
// to stop the services and clear the copy before it calls Start again.
class SlotsTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    Start();
  }
};

TEST_F(SlotsTest, MemoryIsAccountedBlockByBlock) {
  void* first = table().Allocate(100);
  // A block of zero bytes is still a block: it has its own address, must be freed, and counts in
  // liveBlocks while adding nothing to liveBytes, hence 2 blocks and 100 bytes below.
  void* empty = table().Allocate(0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_NE(first, empty);
  std::memset(first, 0xAB, 100);
  services::BlockBalance balance = services().Blocks();
  EXPECT_EQ(balance.liveBlocks, 2u);
  EXPECT_EQ(balance.liveBytes, 100u);
  table().Free(first);
  table().Free(first);  // twice: refused, counted, logged
  int local = 0;
  table().Free(&local);  // never allocated here
  // Freeing null counts neither as a free nor as a bad free. The totals below come out as two
  // frees (first, empty) and two bad ones (first again, &local).
  table().Free(nullptr);
  table().Free(empty);
  // One byte over the limit gives null and goes into failedAllocations only; allocations stays at
  // 2.
  EXPECT_EQ(table().Allocate(services::BlockAccount::kMaxBlockBytes + 1), nullptr);
  balance = services().Blocks();
  EXPECT_EQ(balance.liveBlocks, 0u);
  EXPECT_EQ(balance.liveBytes, 0u);
  EXPECT_EQ(balance.allocations, 2u);
  EXPECT_EQ(balance.frees, 2u);
  EXPECT_EQ(balance.badFrees, 2u);
  EXPECT_EQ(balance.failedAllocations, 1u);
  const auto faults = Records(LogLines(services::LogKind::kErrors), "host-call");
  // One record for each bad free. The failed allocation and the null free leave none of this kind.
  EXPECT_EQ(faults.size(), 2u);
  // TearDown insists on no bad free; this test made two on purpose.
  Stop();
}

TEST_F(SlotsTest, AnAnswerIsReleasedExactlyOnceAndOnlyByItsHandle) {
  const XrsmHandle mine = table().OpenComponent(XRSM_KIND_CONTEXT, XRSM_COMPONENT_DESTINATION);
  const XrsmHandle other = table().OpenComponent(XRSM_KIND_CONTEXT, XRSM_COMPONENT_DESTINATION);
  XrsmDestinationRequest record{};
  ComponentRequest request{XRSM_REQUEST_DESTINATION, XRSM_REQUEST_VERSION, sizeof(record), 0, &record, {}};
  ComponentOutput output{};
  ASSERT_EQ(table().CallComponent(mine, &request, &output), XRSM_OK);
  // FreeOutput clears the struct it is given, so a second struct with the same data pointer is
  // needed to try a release by the wrong handle and, later, a release that comes too late.
  ComponentOutput copy = output;
  table().FreeOutput(other, &copy);
  EXPECT_EQ(services().OutstandingOutputs(), 1u) << "another handle may not release it";
  table().FreeOutput(mine, &output);
  EXPECT_EQ(output.data, nullptr);
  table().FreeOutput(mine, &copy);  // the stale copy: refused
  EXPECT_EQ(services().OutstandingOutputs(), 0u);
  // Answers left when a handle closes are released with it, and noted.
  ASSERT_EQ(table().CallComponent(mine, &request, &output), XRSM_OK);
  table().CloseComponent(mine);
  table().CloseComponent(other);
  table().CloseComponent(other);
  EXPECT_EQ(services().OutstandingOutputs(), 0u);
  // The four records are the release through the wrong handle, the release of the stale copy, the
  // close with an answer still out, and the second close of the other handle.
  EXPECT_EQ(Records(LogLines(services::LogKind::kErrors), "host-call").size(), 4u);
  // Unknown components and handles get nothing.
  EXPECT_EQ(table().OpenComponent(XRSM_KIND_CONTEXT, XRSM_COMPONENT_DOWNLOAD_SCAN), 0u);
  // The request is still a good one here, so the handle alone causes the refusal. The version is
  // changed only afterwards, and then tried on a handle that is open.
  EXPECT_EQ(table().CallComponent(0x1234, &request, &output), XRSM_E_INVALID);
  request.version = 2;
  const XrsmHandle third = table().OpenComponent(XRSM_KIND_CONTEXT, XRSM_COMPONENT_DESTINATION);
  EXPECT_EQ(table().CallComponent(third, &request, &output), XRSM_E_INVALID);
  EXPECT_EQ(table().CallComponent(third, nullptr, &output), XRSM_E_INVALID);
  table().CloseComponent(third);
}

TEST_F(SlotsTest, SettingsBlocksAreServedAsTheSettingsFileEncodesThem) {
  // The expected bytes are loaded from the same policy copy the services run over, so an edit to
  // module.conf changes both sides together.
  const hostkit::ModuleSettings expected = hostkit::LoadSettingsFile(policy() / "module.conf");
  for (const hostkit::SettingsBlock& block : expected.Blocks()) {
    // The buffer is 16 bytes larger than the block and filled with 0xEE. The returned size must
    // shrink to the block's own length, and a byte the services failed to write shows up as 0xEE
    // in the comparison.
    std::vector<uint8_t> buffer(block.address.size + 16, 0xEE);
    uint64_t size = buffer.size();
    const hostkit::BlockAddress& at = block.address;
    // Each block is reached through the slot its address names; the second slot takes one more
    // argument, passed as 0 here.
    const int32_t result = at.slot == hostkit::ConfigSlot::kQueryConfig
                               ? table().QueryConfig(at.kind, at.component, at.block, buffer.data(), &size)
                               : table().QueryConfigEx(at.kind, at.component, at.block, 0, buffer.data(), &size);
    ASSERT_EQ(result, XRSM_OK) << at.name;
    EXPECT_EQ(size, block.bytes.size()) << at.name;
    EXPECT_TRUE(std::equal(block.bytes.begin(), block.bytes.end(), buffer.begin())) << at.name;
  }
  // A smaller buffer gets what fits; a block no setting names is a failure.
  uint8_t small[4];
  uint64_t size = sizeof(small);
  // Four bytes are offered and four are filled, with success as the result. Approved list blocks
  // behave otherwise: a short buffer for them is refused.
  EXPECT_EQ(table().QueryConfig(XRSM_KIND_PROCESS, XRSM_MODULE_COMPONENT, XRSM_BLOCK_MAIN, small, &size), XRSM_OK);
  EXPECT_EQ(size, sizeof(small));
  // The size is both input and output, so it is set again before the next query.
  size = sizeof(small);
  EXPECT_EQ(table().QueryConfig(XRSM_KIND_PROCESS, XRSM_MODULE_COMPONENT, 4242, small, &size), XRSM_E_FAILED);
  EXPECT_EQ(table().QueryConfig(XRSM_KIND_PROCESS, XRSM_MODULE_COMPONENT, XRSM_BLOCK_MAIN, nullptr, &size),
            XRSM_E_INVALID);
}

TEST_F(SlotsTest, ApprovedListBlocksAreCheckedBeforeTheyAreKept) {
  auto block = std::make_unique<XrsmApprovedList>();
  std::memset(block.get(), 0, sizeof(*block));
  // Captures by reference, so each call sends the block as it stands at that moment.
  const auto store = [&] {
    return table().StoreConfig(XRSM_KIND_PROCESS, XRSM_COMPONENT_URL_FILTER, XRSM_BLOCK_URLF_APPROVED_LIST, block.get(),
                               sizeof(*block));
  };
  block->selector = 1;
  EXPECT_EQ(store(), XRSM_E_INVALID) << "list 1 does not exist";
  // The selector is repaired before the count is spoilt, and the count before the entry, so each
  // of these three refusals has a single cause.
  block->selector = XRSM_APPROVED_LIST_3;
  block->count = 501;
  EXPECT_EQ(store(), XRSM_E_INVALID);
  block->count = 1;
  std::memset(block->urls[0], 'a', XRSM_APPROVED_URL_SIZE);
  EXPECT_EQ(store(), XRSM_E_INVALID) << "an entry without its NUL";
  EXPECT_EQ(table().StoreConfig(XRSM_KIND_PROCESS, XRSM_COMPONENT_URL_FILTER, XRSM_BLOCK_URLF_APPROVED_LIST, block.get(),
                                100),
            XRSM_E_INVALID);
  // The main block can be queried but not stored. The code differs from that of a malformed list:
  // failed here, invalid above.
  EXPECT_EQ(table().StoreConfig(XRSM_KIND_PROCESS, XRSM_MODULE_COMPONENT, XRSM_BLOCK_MAIN, block.get(), 100),
            XRSM_E_FAILED);
  // Refused blocks must not reach the disk, or a later start could read them back.
  EXPECT_FALSE(std::filesystem::exists(runtime() + "/state/approved-3.list"));

  // A URL with a line break survives the line-per-URL file.
  std::memset(block->urls[0], 0, XRSM_APPROVED_URL_SIZE);
  // The raw line break would split the entry in two if it were written as it is. The literal %41
  // must come back as those three characters; a reader that decoded it would return the letter A.
  std::strcpy(block->urls[0], "http://odd.test/a\nb%41");
  EXPECT_EQ(store(), XRSM_OK);
  // Makes the query below depend on the saved file and not on what the running services remember.
  Restart();
  // Wipes the stored text so that the comparison cannot succeed on leftovers. The selector has to
  // be set again, because the query reads from it which list is wanted.
  std::memset(block.get(), 0, sizeof(*block));
  block->selector = XRSM_APPROVED_LIST_3;
  // One byte short is enough for a refusal; a list is never handed over in part.
  uint64_t size = sizeof(*block) - 1;
  EXPECT_EQ(table().QueryConfig(XRSM_KIND_PROCESS, XRSM_COMPONENT_URL_FILTER, XRSM_BLOCK_URLF_APPROVED_LIST,
                                block.get(), &size),
            XRSM_E_TOO_SMALL);
  size = sizeof(*block);
  ASSERT_EQ(table().QueryConfig(XRSM_KIND_PROCESS, XRSM_COMPONENT_URL_FILTER, XRSM_BLOCK_URLF_APPROVED_LIST,
                                block.get(), &size),
            XRSM_OK);
  ASSERT_EQ(block->count, 1u);
  EXPECT_STREQ(block->urls[0], "http://odd.test/a\nb%41");
  // No temporary file stays behind.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(runtime() + "/state")) {
    ++files;
    EXPECT_EQ(entry.path().extension(), ".list") << entry.path();
  }
  // Only list 3 was ever stored, so one file also shows that the refused stores and the other
  // lists left nothing behind.
  EXPECT_EQ(files, 1u);
}

TEST_F(SlotsTest, ClientsSitesFeaturesAndFoldersComeFromThePolicy) {
  XrsmProcessQuery query{};
  const std::u16string backup = u"BACKUP.EXE";
  // The copy leaves out the terminator; the zeroed query supplies it.
  std::copy(backup.begin(), backup.end(), query.fileName);
  std::copy(backup.begin(), backup.end(), query.fileNameLong);
  EXPECT_EQ(table().IsProcessExcluded(&query), 1);
  const std::u16string browser = u"browser";
  // Without this the shorter name would leave the tail of the longer one in place and the query
  // would read "browserEXE".
  std::memset(&query, 0, sizeof(query));
  std::copy(browser.begin(), browser.end(), query.fileNameLong);
  EXPECT_EQ(table().IsProcessExcluded(&query), 0);
  EXPECT_EQ(table().IsSiteExcluded(1, "intranet.test"), 1);
  // Sub-domains count and letter case does not. The next name only ends in the same letters,
  // without a dot before them, and so is not excluded.
  EXPECT_EQ(table().IsSiteExcluded(1, "Wiki.Intranet.test"), 1);
  EXPECT_EQ(table().IsSiteExcluded(1, "notintranet.test"), 0);
  EXPECT_EQ(table().GetSiteRules(), 0);
  XrsmMonitorQuery monitor{};
  EXPECT_EQ(table().WantsMonitoring(XRSM_MONITOR_QUERY_SIZE_ARGUMENT, &monitor), 1);
  EXPECT_EQ(table().IsFeatureOn(XRSM_FEATURE_URLF_FEEDBACK), 1);
  EXPECT_EQ(table().IsFeatureOn(XRSM_FEATURE_URLF_PROCESS_FEEDBACK), 0);
  EXPECT_EQ(table().IsFeedbackQueued(XRSM_FEEDBACK_URL_FILTER), 0);
  uint32_t maxEntries = 0;
  uint32_t interval = 0;
  table().GetFeedbackSettings(&maxEntries, &interval);
  EXPECT_EQ(maxEntries, 20u);
  EXPECT_EQ(interval, 5u);

  char folder[XRSM_DATA_FOLDER_SIZE];
  // Success returns the caller's own buffer. With 4 bytes the path does not fit, and the result is
  // null, not a shortened path.
  ASSERT_EQ(table().GetDataFolder(folder, sizeof(folder)), folder);
  EXPECT_EQ(std::string(folder), runtime() + "/data");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(table().GetDataFolder(folder, 4), nullptr);

  // A proxy has no client processes and, unless the policy offers one, no
  // scanning platform.
  EXPECT_EQ(table().GetProcessPath, nullptr);
  EXPECT_EQ(table().RegisterClient, nullptr);
  EXPECT_EQ(table().PlatformControl, nullptr);
}

TEST_F(SlotsTest, FilesAreDigestedForTheModule) {
  // The runtime folder must exist by now, since opening a stream creates no folders; the test
  // relies on Start for that.
  const std::string path = runtime() + "/listed";
  { std::ofstream(path, std::ios::binary) << "listed download\n"; }
  // Widens byte by byte, which is right only while the temporary path is plain ASCII.
  const std::u16string widePath(path.begin(), path.end());
  uint8_t digest[20] = {};
  ASSERT_EQ(table().ComputeFileSha1(widePath.c_str(), digest), XRSM_OK);
  // Covers all sixteen bytes written above, line break included. Changing that text means changing
  // this value.
  EXPECT_EQ(services::HexOf(digest, sizeof(digest)), "6e221f48c6906955f469ee81988b18d3e8e089c6");
  EXPECT_EQ(table().ComputeFileSha1(u"/nonexistent/xrsm-file", digest), XRSM_E_FILE);
  EXPECT_EQ(table().ComputeFileSha1(nullptr, digest), XRSM_E_INVALID);
  uint64_t limit = 0;
  EXPECT_EQ(table().CanHashFile(1000, &limit), 1);
  // The limit reported by the call above is the largest size allowed, so one more byte is refused.
  // The limit pointer itself may be null.
  EXPECT_EQ(table().CanHashFile(limit + 1, nullptr), 0);
}

TEST_F(SlotsTest, AMinimalPolicyExcludesNothingAndMonitorsNothing) {
  Stop();
  // The copy made by SetUp has to go first, because CopyPolicy does not overwrite files. The
  // services are stopped before their folder disappears.
  std::filesystem::remove_all(policy());
  Start(TestPolicy("minimal"));
  XrsmProcessQuery query{};
  query.fileNameLong[0] = u'a';
  EXPECT_EQ(table().IsProcessExcluded(&query), 0);
  EXPECT_EQ(table().IsSiteExcluded(1, "intranet.test"), 0);
  XrsmMonitorQuery monitor{};
  EXPECT_EQ(table().WantsMonitoring(XRSM_MONITOR_QUERY_SIZE_ARGUMENT, &monitor), 0);
  EXPECT_EQ(table().IsFeatureOn(XRSM_FEATURE_URLF_FEEDBACK), 0);
  // Compared for equality, so a component offered beyond these three fails the test as well.
  EXPECT_EQ(services().OfferedComponents(),
            static_cast<uint32_t>(XRSM_CONTEXT_URL_FILTER | XRSM_CONTEXT_POSTED_CONTENT | XRSM_CONTEXT_DESTINATION));
}

TEST_F(SlotsTest, APolicyMayOfferTheScanningPlatform) {
  Stop();
  // Replaces the whole of services.conf, so any setting the copied policy had there is gone for
  // this test.
  WritePolicyFile("services.conf", "scanning_platform = on\nplatform_process_verdict = 3\n");
  Restart();
  ASSERT_NE(table().PlatformControl, nullptr);
  XrsmPlatformClient client{XRSM_PLATFORM_CLIENT_ID, {}};
  EXPECT_EQ(table().RegisterClient(&client, XRSM_PLATFORM_REGISTER_ONE), 0);
  const XrsmHandle handle =
      table().OpenPlatformHandle(XRSM_PLATFORM_PROCESS_VERDICT_ID, XRSM_PLATFORM_PROCESS_VERDICT_SUB_ID);
  ASSERT_NE(handle, 0u);
  XrsmProcessVerdictQuery input{};
  XrsmProcessVerdictAnswer answer{};
  uint32_t returned = 0;
  // Only the stated size is short; the buffer behind it is a full answer. The call reports the
  // size it needs in returned, and the second call succeeds with that size.
  EXPECT_EQ(table().PlatformControl(handle, XRSM_PLATFORM_PROCESS_VERDICT_COMMAND, &input, sizeof(input), &answer, 16,
                                    &returned),
            XRSM_PLATFORM_RESULT_OUTPUT_TOO_SMALL);
  EXPECT_EQ(returned, sizeof(answer));
  EXPECT_EQ(table().PlatformControl(handle, XRSM_PLATFORM_PROCESS_VERDICT_COMMAND, &input, sizeof(input), &answer,
                                    sizeof(answer), &returned),
            XRSM_OK);
  // The number set as platform_process_verdict in the file written above.
  EXPECT_EQ(answer.verdict, 3u);
  // The handle is closed before its client is unregistered, the reverse of the order in which they
  // were obtained.
  table().ClosePlatformHandle(handle);
  EXPECT_EQ(table().UnregisterClient(&client, XRSM_PLATFORM_REGISTER_ONE), 0);
}

TEST_F(SlotsTest, ManyThreadsCallEverySlotAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      UrlRatingRequest rating{};
      // Even threads ask for a URL the policy refuses and odd ones for a URL it does not list, so
      // both outcomes run side by side.
      std::strcpy(rating.url, t % 2 == 0 ? "http://ads.example/" : "http://example.org/");
      const std::string posted = "card 4111111111111111";
      for (int round = 0; round < kRounds; ++round) {
        void* block = table().Allocate(64 + static_cast<uint64_t>(round));
        const XrsmHandle filter = table().OpenComponent(XRSM_KIND_CONTEXT, XRSM_COMPONENT_URL_FILTER);
        const XrsmHandle values = table().OpenComponent(XRSM_KIND_CONTEXT, XRSM_COMPONENT_POSTED_CONTENT);
        // The requests hold pointers to rating and posted, which belong to this thread and outlive
        // its calls.
        ComponentRequest first{XRSM_REQUEST_URL_RATING, XRSM_REQUEST_VERSION, sizeof(rating), 0, &rating, {}};
        ComponentRequest second{XRSM_REQUEST_POSTED_CONTENT, XRSM_REQUEST_VERSION, static_cast<uint32_t>(posted.size()),
                                0, posted.data(), {}};
        ComponentOutput a{};
        ComponentOutput b{};
        EXPECT_EQ(table().CallComponent(filter, &first, &a), XRSM_OK);
        EXPECT_EQ(table().CallComponent(values, &second, &b), XRSM_OK);
        table().PostLogLine(XRSM_KIND_CONTEXT, XRSM_COMPONENT_URL_FILTER, u"a|line", 0);
        table().FreeOutput(filter, &a);
        table().FreeOutput(values, &b);
        table().CloseComponent(filter);
        table().CloseComponent(values);
        table().Free(block);
        // Thread 0 alone reloads the policy, at rounds 0, 50, 100 and 150, while the other threads
        // may have handles open and answers not yet released.
        if (t == 0 && round % 50 == 0) services().Reload();
      }
    });
  }
  // All threads must be done before the log is counted, and before TearDown looks at handles,
  // answers and blocks.
  for (std::thread& thread : threads) thread.join();
  // 8 threads times 200 rounds make 1600 lines, one for each PostLogLine. A lost line or two lines
  // run together would change the number, and so would a rating that logged a line by itself.
  EXPECT_EQ(LogLines(services::LogKind::kUrlFilter).size(), static_cast<size_t>(kThreads * kRounds));
}

}  // namespace
}  // namespace xrsm::servicestest

// The scan manager on the static core with the fake host: start-up order
// and failures, the working-folder clean-up, task admission and the
// download reports of the observer path.
#include "module/scan_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakehost/fake_host_test.h"
#include "hostkit/settings.h"
#include "scan/file_sha1_calculator.h"
#include "support/text_conversion.h"
#include "xrsm/download.h"

namespace Vantle {
namespace {

namespace hk = xrsm::hostkit;
using namespace std::chrono_literals;

class ScanManagerTest : public xrsm::fakehost::FakeHostTest {
 protected:
  // Exit waits for submitted tasks, so a test that holds tasks back must release them before it
  // ends. The manager is destroyed while the fake host is still set up.
  void TearDown() override {
    if (m_initialised) m_manager->Exit();
    m_manager.reset();
    FakeHostTest::TearDown();
  }

  // Marks the manager for Exit before starting it, so a failed start is wound down as well.
  // Without an argument the default settings are served.
  int32_t Init(const hk::ModuleSettings& a_settings = {}) {
    fake.ServeSettings(a_settings);
    m_initialised = true;
    return m_manager->Init(fake.Table());
  }

  size_t ModuleReports(int32_t a_code) const {
    return fake.CallsWith("ReportError", {XRSM_KIND_PROCESS, XRSM_MODULE_COMPONENT, a_code}).size();
  }

  std::unique_ptr<CHttpScanManager> m_manager = std::make_unique<CHttpScanManager>();
  bool m_initialised = false;
};

// A task body that blocks until the test opens the gate.
class Gate {
 public:
  // The future is shared because one gate may hold many tasks, and a plain future could be waited
  // on through a single owner only.
  Gate() : m_open(m_promise.get_future().share()) {}
  // May be called once per gate; a second set_value on the same promise throws.
  void Open() { m_promise.set_value(); }
  // The task keeps its own copy of the shared future and no reference to the gate. If a failed
  // ASSERT destroys the gate unopened, the broken promise also ends the wait, so Exit in TearDown
  // does not hang.
  std::unique_ptr<Tasking::TaskWrapper::TaskImplBase> Task() {
    return Tasking::TaskWrapper::MakeTask([open = m_open] { open.wait(); });
  }

 private:
  // Declared before m_open, whose initialiser takes the future from this promise.
  std::promise<void> m_promise;
  std::shared_future<void> m_open;
};

std::unique_ptr<Tasking::TaskWrapper::TaskImplBase> NoopTask() {
  return Tasking::TaskWrapper::MakeTask([] {});
}

// The null check comes before any use of the table, and the working folder is not set either.
TEST_F(ScanManagerTest, NullTableIsRefusedWithoutCallingTheHost) {
  EXPECT_EQ(m_manager->Init(nullptr), XRSM_E_INVALID);
  EXPECT_EQ(fake.TotalCount(), 0u);
  EXPECT_EQ(m_manager->GetWorkingFolder(), "");
}

TEST_F(ScanManagerTest, StartsWithEveryBlockInOrder) {
  ASSERT_EQ(Init(), XRSM_OK);
  // Each query with the size word preset to its block's size.
  std::vector<std::string> asked;
  for (const auto& call : fake.AllCalls()) {
    if (call.slot == "QueryConfig" || call.slot == "QueryConfigEx") {
      // QueryConfigEx takes one more argument ahead of the size word, so the preset size is its
      // argument 4 and not 3.
      const int64_t preset = call.Arg(call.slot == "QueryConfig" ? 3 : 4);
      asked.push_back(call.slot + "(" + std::to_string(call.Arg(0)) + "," + std::to_string(call.Arg(1)) + "," +
                      std::to_string(call.Arg(2)) + ") size " + std::to_string(preset));
    }
  }
  std::vector<std::string> expected;
  // The expected list is built from kAllBlocks, so both the order of that table and the slot named
  // for each block are binding for Init. A block added there must be queried by Init at the same
  // position.
  for (const auto& block : hk::kAllBlocks) {
    expected.push_back(std::string(block.slot == hk::ConfigSlot::kQueryConfig ? "QueryConfig" : "QueryConfigEx") + "(" +
                       std::to_string(block.kind) + "," + std::to_string(block.component) + "," +
                       std::to_string(block.block) + ") size " + std::to_string(block.size));
  }
  EXPECT_EQ(asked, expected);
  // The working folder is cleared between block 0 and block 2.
  const auto sequence = fake.SlotSequence();
  ASSERT_GE(sequence.size(), 3u);
  // Entry 0 is the query for block 0, so the folder lookup comes directly after it.
  EXPECT_EQ(sequence[1], "GetDataFolder");
  EXPECT_EQ(fake.Count("ReportError"), 0u);
  // The default settings name no status code, and the empty list is read as 200 alone.
  EXPECT_EQ(m_manager->GetSettings().ScannedStatusCodes(), std::vector<int32_t>{200});
}

// Blocks 0 and 9527 are required: a failure ends start-up and its code is handed back unchanged.
// The two rows use different codes, so a fixed return value could not pass both.
TEST_F(ScanManagerTest, StartUpFailuresReturnTheirCode) {
  struct Row {
    const char* name;
    hk::BlockAddress failed;
    int32_t code;
  };
  const Row rows[] = {{"block 0", hk::kMainBlock, -21}, {"block 9527", hk::kScannedStatusBlock, -22}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new manager for each row keeps the first failure from influencing the second. Exit is
    // called on it although Init failed.
    CHttpScanManager manager;
    fake.ServeSettings({});
    fake.FailBlock(row.failed, row.code);
    fake.ClearCalls();
    EXPECT_EQ(manager.Init(fake.Table()), row.code);
    EXPECT_EQ(ModuleReports(row.code), 1u);
    EXPECT_EQ(fake.Count("ReportError"), 1u);
    // Nothing is asked after the failing block.
    EXPECT_EQ(fake.Last("QueryConfig")->Arg(2), row.failed.block);
    manager.Exit();
  }
}

TEST_F(ScanManagerTest, StartUpEmptiesTheWorkingFolder) {
  const auto working = dataFolder() / "HFE";
  std::filesystem::create_directories(working / "sub" / "deeper");
  std::ofstream(working / "sub" / "deeper" / "file.bin") << "x";
  std::ofstream(working / "top.bin") << "y";
  // Removing an entry needs write permission on its directory, so with sub at mode 0555 a plain
  // recursive delete fails for an ordinary user. The clean-up has to restore the permission first.
  // Run as root, the modes have no effect.
  chmod((working / "sub" / "deeper" / "file.bin").c_str(), 0444);
  chmod((working / "sub").c_str(), 0555);

  EXPECT_EQ(m_manager->GetWorkingFolder(), "");
  ASSERT_EQ(Init(), XRSM_OK);
  EXPECT_EQ(m_manager->GetWorkingFolder(), dataFolder().string() + "/HFE/");
  // symlink_status does not follow links, so the folder itself must still be a real directory;
  // only its contents may go.
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(working)));
  EXPECT_TRUE(std::filesystem::is_empty(working));
}

// On a first start there is nothing to clear, and that must not count as an error.
TEST_F(ScanManagerTest, MissingWorkingFolderDoesNotStopStartUp) {
  ASSERT_FALSE(std::filesystem::exists(dataFolder() / "HFE"));
  EXPECT_EQ(Init(), XRSM_OK);
}

TEST_F(ScanManagerTest, AdmissionRefusesTheTaskAboveTheLimit) {
  ASSERT_EQ(Init(), XRSM_OK);
  Gate gate;
  // The default limit is 100. Held tasks cannot finish, so all of them still count, whether
  // running or queued, and the next one is the 101st.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(m_manager->SubmitTask(gate.Task())) << "task " << i;
  EXPECT_FALSE(m_manager->SubmitTask(NoopTask()));
  // Has to happen before TearDown, where Exit waits for these tasks.
  gate.Open();
}

TEST_F(ScanManagerTest, AdmissionFollowsTheConfiguredLimit) {
  hk::ModuleSettings settings;
  // Two held tasks fill this limit and the third is refused, so the limit comes from the download
  // block and is not fixed at 100.
  settings.download.maxPendingScanTasks = 2;
  ASSERT_EQ(Init(settings), XRSM_OK);
  Gate gate;
  EXPECT_TRUE(m_manager->SubmitTask(gate.Task()));
  EXPECT_TRUE(m_manager->SubmitTask(gate.Task()));
  EXPECT_FALSE(m_manager->SubmitTask(NoopTask()));
  gate.Open();
}

TEST_F(ScanManagerTest, ExitWaitsForRunningTasksAndThenRefusesNewOnes) {
  ASSERT_EQ(Init(), XRSM_OK);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  // The flag is captured by reference and must outlive the task; waiting for Exit below ensures
  // that.
  ASSERT_TRUE(m_manager->SubmitTask(Tasking::TaskWrapper::MakeTask([released, &finished] {
    released.wait();
    finished = true;
  })));
  // Exit blocks until the held task ends, so it needs a thread of its own while this one checks
  // the state and then releases the task.
  auto exiting = std::async(std::launch::async, [this] { return m_manager->Exit(); });
  // Exit is already under way here, so TearDown must not call it a second time.
  m_initialised = false;
  // Not a synchronisation: the exit cannot end while a task is held.
  EXPECT_EQ(exiting.wait_for(100ms), std::future_status::timeout);
  // The stopping state is visible while Exit is still waiting, not only after it has returned.
  EXPECT_TRUE(m_manager->IsStopping());
  release.set_value();
  EXPECT_EQ(exiting.get(), XRSM_OK);
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(m_manager->GetTaskCount(), 0u);
  EXPECT_FALSE(m_manager->SubmitTask(NoopTask()));
}

// Exit closes admission and a later Init on the same object opens it again, so the refusal is not
// permanent.
TEST_F(ScanManagerTest, RestartsAfterExit) {
  ASSERT_EQ(Init(), XRSM_OK);
  ASSERT_EQ(m_manager->Exit(), XRSM_OK);
  EXPECT_FALSE(m_manager->SubmitTask(NoopTask()));
  ASSERT_EQ(m_manager->Init(fake.Table()), XRSM_OK);
  EXPECT_TRUE(m_manager->SubmitTask(NoopTask()));
}

// A CloseComponent that tells the test it was entered and then holds the
// closing thread until the test lets it go on to the fake host's own slot.
struct CloseGate {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  XrsmCloseComponentFn original = nullptr;
};
// The table slot is a plain function pointer and cannot carry state, so the hook finds its gate
// through this global. It must be set before the hook goes into the table.
CloseGate* g_closeGate = nullptr;

// Allows for one close per gate, since setting the entered promise twice throws. The original slot
// is called last, so the fake host's record of open handles stays right.
void GatedCloseComponent(XrsmHandle a_handle) {
  g_closeGate->entered.set_value();
  g_closeGate->released.wait();
  g_closeGate->original(a_handle);
}

// Contexts are destroyed outside the registry lock. Until the destruction
// has ended the manager still has a context, so the drain that XrsmExit
// repeats must not yet answer that none is left.
TEST_F(ScanManagerTest, DrainCountsAContextStillBeingDestroyed) {
  ASSERT_EQ(Init(), XRSM_OK);
  const XrsmContextRecord record{XRSM_KIND_CONTEXT, XRSM_CONTEXT_DESTINATION, 0};
  CHttpScanContext* context = m_manager->CreateContext(&record);
  ASSERT_NE(context, nullptr);
  // Retires the live context, so that freeing it destroys it.
  ASSERT_FALSE(m_manager->DrainContexts());

  CloseGate gate;
  gate.original = fake.Table()->CloseComponent;
  g_closeGate = &gate;
  // Swapped in after Init, so the test depends on the manager calling through this table at the
  // time of the close. Otherwise the wait on entered below would not end.
  fake.Table()->CloseComponent = GatedCloseComponent;
  // FreeContext stays blocked inside the hook, so it runs on a second thread.
  std::thread host([this, context] { m_manager->FreeContext(reinterpret_cast<uint64_t>(context)); });
  gate.entered.get_future().wait();
  // The context has already left the registry while its destruction is still running. A drain that
  // looked at this count alone would answer true too early.
  EXPECT_EQ(m_manager->GetRegisteredCount(), 0u);
  EXPECT_FALSE(m_manager->DrainContexts());
  gate.release.set_value();
  host.join();
  // Restored only after the join, when no thread can still be inside the hook, and before the gate
  // goes out of scope.
  fake.Table()->CloseComponent = gate.original;
  g_closeGate = nullptr;
  EXPECT_TRUE(m_manager->DrainContexts());
  EXPECT_TRUE(fake.OpenHandles().empty());
}

// --- download reports -------------------------------------------------------

// An executor stand-in: notifies once with the facts the test sets.
class FixedCalculator : public FileSHA1Calculator {
 public:
  void Calculate() override { Notify(); }
  FileScanInfo& GetScanInfo() override { return m_info; }
  FileScanInfo m_info;
};

// The record and its texts as the host saw them during PostDigest.
struct PostedDigest {
  // The texts are copied during the call. The pointers kept in this record serve only for null
  // checks and for comparing addresses, and must not be read through later.
  DownloadFileRecord record{};
  std::u16string url;
  std::u16string originUrl;
  bool urlPresent = false;
  bool originPresent = false;
};
// Guards g_posted; the hook, SetUp and Posted each take it, and Posted returns a copy so that
// tests look at the records without holding the lock.
std::mutex g_postedMutex;
std::vector<PostedDigest> g_posted;

int32_t CapturePostDigest(int32_t a_kind, int32_t a_component, int32_t a_reserved, const void* a_record) {
  EXPECT_EQ(a_kind, XRSM_KIND_CONTEXT);
  EXPECT_EQ(a_component, XRSM_COMPONENT_DOWNLOAD_SCAN);
  EXPECT_EQ(a_reserved, 0);
  PostedDigest posted;
  std::memcpy(&posted.record, a_record, sizeof(posted.record));
  // Null and empty are kept apart, because building a string from a null pointer is undefined.
  posted.urlPresent = posted.record.url != nullptr;
  posted.originPresent = posted.record.originUrl != nullptr;
  if (posted.urlPresent) posted.url = posted.record.url;
  if (posted.originPresent) posted.originUrl = posted.record.originUrl;
  std::lock_guard<std::mutex> lock(g_postedMutex);
  g_posted.push_back(posted);
  return 0;
}

class DownloadReportTest : public ScanManagerTest {
 protected:
  // The captured records are global and would otherwise carry over from one test to the next.
  void SetUp() override {
    ScanManagerTest::SetUp();
    std::lock_guard<std::mutex> lock(g_postedMutex);
    g_posted.clear();
  }
  std::vector<PostedDigest> Posted() const {
    std::lock_guard<std::mutex> lock(g_postedMutex);
    return g_posted;
  }
  // Attaches the observer on each call, so a test takes the reference once and reuses it.
  FixedCalculator& Calculator() {
    m_calculator.Attach(m_manager->GetSha1Observer());
    return m_calculator;
  }
  FixedCalculator m_calculator;
};

TEST_F(DownloadReportTest, OneRecordPerDigestWithTheFileFacts) {
  hk::ModuleSettings settings;
  settings.download.maxScanFileSize = 5000;
  ASSERT_EQ(Init(settings), XRSM_OK);
  fake.Table()->PostDigest = CapturePostDigest;

  FixedCalculator& calculator = Calculator();
  FileScanInfo& info = calculator.GetScanInfo();
  info.time = 1700000000;
  info.processId = 41;
  info.threadId = 42;
  info.typeCode = 7;
  info.url = "http://example.test/setup.exe";
  for (uint8_t i = 0; i < 20; ++i) info.digest[i] = static_cast<uint8_t>(0xA0 + i);
  info.kind = XRSM_KIND_CONTEXT;
  struct Row {
    int64_t size;
    bool posted;
  };
  // Sizes from 1 up to and including the limit are posted: 1 and 5000 pass, while 5001, 0 and -1
  // do not. That leaves two records, the last of them for 5000.
  for (const Row row : {Row{1, true}, Row{5000, true}, Row{5001, false}, Row{0, false}, Row{-1, false}}) {
    info.size = row.size;
    const size_t before = Posted().size();
    calculator.Calculate();
    EXPECT_EQ(Posted().size(), before + (row.posted ? 1 : 0)) << "size " << row.size;
  }
  const auto posted = Posted();
  ASSERT_EQ(posted.size(), 2u);
  const DownloadFileRecord& record = posted.back().record;
  EXPECT_EQ(record.time, 1700000000u);
  EXPECT_EQ(record.processId, 41u);
  EXPECT_EQ(record.threadId, 42u);
  EXPECT_EQ(record.listCount, 0u);
  EXPECT_EQ(record.list, nullptr);
  EXPECT_EQ(record.typeCode, 7u);
  EXPECT_EQ(record.size, 5000u);
  EXPECT_EQ(std::memcmp(record.sha1, info.digest, 20), 0);
  EXPECT_EQ(posted.back().url, u"http://example.test/setup.exe");
  // No redirect was recorded for this URL, so it is its own origin.
  EXPECT_EQ(posted.back().originUrl, u"http://example.test/setup.exe");
  // The two fields point to separate buffers even when the texts are equal.
  EXPECT_NE(record.url, record.originUrl);
  // A size outside the range is skipped quietly and is not treated as an error.
  EXPECT_EQ(fake.Count("ReportError"), 0u);
}

// An error code on the file sends the observer to ReportError and not to PostDigest. The report
// carries the kind set on the file, here the context kind, unlike the start-up failures, which use
// the process kind.
TEST_F(DownloadReportTest, DecodingFailureIsReportedInsteadOfPosted) {
  ASSERT_EQ(Init(), XRSM_OK);
  fake.Table()->PostDigest = CapturePostDigest;
  FixedCalculator& calculator = Calculator();
  calculator.GetScanInfo().errorCode = XRSM_E_DECODE;
  calculator.GetScanInfo().size = -1;
  calculator.GetScanInfo().kind = XRSM_KIND_CONTEXT;
  calculator.Calculate();
  EXPECT_TRUE(Posted().empty());
  EXPECT_EQ(fake.CallsWith("ReportError", {XRSM_KIND_CONTEXT, XRSM_MODULE_COMPONENT, XRSM_E_DECODE}).size(), 1u);
}

// Calls the manager directly without the observer, so the record reaches the slot as filled in
// here. The fake host's own PostDigest stays in place and records the call.
TEST_F(DownloadReportTest, DirectRecordPassesThroughUnchanged) {
  ASSERT_EQ(Init(), XRSM_OK);
  DownloadFileRecord record{};
  record.processId = 9;
  record.size = 123;
  m_manager->ReportDownloadFile(record);
  ASSERT_EQ(fake.Count("PostDigest"), 1u);
  const auto call = *fake.Last("PostDigest");
  EXPECT_EQ(call.args, (std::vector<int64_t>{XRSM_KIND_CONTEXT, XRSM_COMPONENT_DOWNLOAD_SCAN, 0}));
  EXPECT_EQ(call.As<DownloadFileRecord>().processId, 9u);
  EXPECT_EQ(call.As<DownloadFileRecord>().size, 123u);
}

}  // namespace
}  // namespace Vantle

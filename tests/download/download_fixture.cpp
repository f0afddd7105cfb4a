/*
 * Surrounds the download scanner with services that run tasks on a real task list and keep copies
 * of what is reported, and builds the messages it scans. Tasks announce digests from their own
 * threads, so the records and the submission count share one mutex. A test builds a message, hands
 * it to a scanner, waits for announcements or for the tasks to end, and then reads the copies.
 * Teardown ends the tasks before it checks that no file was left behind.
 */
#include "download_fixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "test_folders.h"

namespace DownloadTest {
namespace fs = std::filesystem;
namespace hk = xrsm::hostkit;

RecordingServices::RecordingServices(std::string a_workingFolder)
    : m_workingFolder(std::move(a_workingFolder)), m_observer(std::make_shared<Vantle::FileSHA1Observer>(this)) {}

// The observer holds a plain pointer to this object, so running tasks must end before the members
// they report into are destroyed.
RecordingServices::~RecordingServices() { m_tasks.ShutdownWait(); }

bool RecordingServices::SubmitTask(std::unique_ptr<Vantle::Tasking::TaskWrapper::TaskImplBase> a_task) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counted before the list decides, so a refused task counts too. The lock is released before
    // Submit.
    ++m_submitted;
  }
  return m_tasks.Submit(std::move(a_task), maxPendingTasks);
}

void RecordingServices::ReportDirectDownload(DownloadFileRecord& a_record, const std::string& a_url) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Copies the record but not what its list pointer refers to; that array stays the caller's.
  m_direct.push_back(DirectReport{a_record, a_url});
}

void RecordingServices::OnFileSHA1Calculated(Vantle::FileSHA1Calculator& a_calculator) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_infos.push_back(a_calculator.GetScanInfo());
  }
  m_announced.notify_all();
}

void RecordingServices::Finish() {
  m_tasks.ShutdownWait();
  m_tasks.Restart();
}

bool RecordingServices::WaitForAnnouncements(size_t a_count, std::chrono::seconds a_timeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The condition is tested before sleeping, so announcements made earlier are not missed. More
  // than a_count also satisfies it.
  return m_announced.wait_for(lock, a_timeout, [&] { return m_infos.size() >= a_count; });
}

std::vector<Vantle::FileScanInfo> RecordingServices::Announced() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_infos;
}

std::vector<DirectReport> RecordingServices::DirectReports() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_direct;
}

size_t RecordingServices::Submitted() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_submitted;
}

void DownloadPipelineTest::SetUp() {
  FakeHostTest::SetUp();
  services = std::make_unique<RecordingServices>(WorkingFolder());
}

void DownloadPipelineTest::TearDown() {
  // Goes first, because its destructor waits for the tasks, whose entries may still own stored
  // files.
  services.reset();
  EXPECT_EQ(WorkingFolderEntries(), std::vector<std::string>()) << "left in the working folder";
  FakeHostTest::TearDown();
}

std::unique_ptr<Vantle::CHttpScanData> DownloadPipelineTest::Message(const Response& a_response) {
  const hk::HostMemory memory = xrsm::fakehost::FakeHost::TestMemory();
  std::vector<hk::PieceContent> pieces = {hk::StatusLine("HTTP/1.1 200 OK")};
  for (const std::string& header : a_response.headers) pieces.push_back(hk::HeaderLine(header));
  if (a_response.bodyInFile) {
    // Lies beside the working folder, so it never counts as something the scanner left there.
    const std::string path = dataFolder().string() + "/host-body";
    std::ofstream(path, std::ios::binary) << a_response.body;
    pieces.push_back(hk::FileBody(path));
  } else {
    pieces.push_back(hk::MemoryBody(a_response.body));
  }
  hk::RecordFields fields;
  fields.direction = a_response.direction;
  fields.flags = XRSM_TXN_BODY_PHASE;
  fields.url = a_response.url;
  fields.processId = 4242;
  fields.threadId = 77;
  fields.typeBits = 0x11;
  // 2021-01-01 00:00:00 UTC as a file time.
  fields.transactionTime = 116444736000000000ull + 1609459200ull * 10000000ull;
  // Bytes A0 to B3, a pattern rather than the body's real SHA-1, so a test can tell the host's
  // digest from a calculated one.
  for (uint8_t i = 0; i < 20; ++i) fields.digest[i] = static_cast<uint8_t>(0xA0 + i);
  MessagePiece* chain = hk::BuildChain(memory, pieces);
  XrsmTransactionRecord* record = hk::BuildRecord(memory, fields, chain);
  if (record == nullptr) throw std::runtime_error("record not built");
  const HostInterface* table = fake.Table();
  return std::make_unique<Vantle::CHttpScanData>(table->Allocate, table->Free, record);
}

std::vector<std::string> DownloadPipelineTest::WorkingFolderEntries() const { return xrsm::testfiles::EntriesBelow(WorkingFolder()); }

std::vector<std::string> DownloadPipelineTest::EntriesBesideWorkingFolder() const {
  // The walk does not enter the working folder, where a task may still be removing files.
  std::vector<std::string> entries = xrsm::testfiles::EntriesBelow(dataFolder(), dataFolder() / "HFE");
  std::erase(entries, "HFE");
  std::erase(entries, "host-body");
  return entries;
}

bool DownloadPipelineTest::WaitForEmptyWorkingFolder() const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!WorkingFolderEntries().empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Removing files signals nothing a test could wait on, so the folder is listed again every few
    // milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace DownloadTest

// The pipeline's surroundings for its tests: services that keep a real task
// list and record every report and announced digest, a working folder in the
// fake host's data folder, and responses built as a host builds them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "download/download_services.h"
#include "fakehost/fake_host_test.h"
#include "hostkit/message.h"
#include "http/scan_data.h"
#include "scan/file_scan_info.h"
#include "tasking/task_list.h"
#include "test_digests.h"
#include "test_files.h"

namespace DownloadTest {

// The kind of a scan context.
inline constexpr int32_t kContextKind = XRSM_KIND_CONTEXT;

struct DirectReport {
  DownloadFileRecord record;
  std::string url;
};

class RecordingServices final : public Vantle::CDownloadServices, public Vantle::FileSHA1Sink {
 public:
  explicit RecordingServices(std::string a_workingFolder);
  ~RecordingServices() override;

  std::string GetWorkingFolder() const override { return m_workingFolder; }
  Vantle::DownloadLimits GetDownloadLimits() const override { return limits; }
  bool SubmitTask(std::unique_ptr<Vantle::Tasking::TaskWrapper::TaskImplBase> a_task) override;
  std::shared_ptr<Vantle::FileSHA1Observer> GetSha1Observer() const override { return m_observer; }
  void ReportDirectDownload(DownloadFileRecord& a_record, const std::string& a_url) override;
  void OnFileSHA1Calculated(Vantle::FileSHA1Calculator& a_calculator) override;

  // Waits until every admitted task has ended and its entry is gone, as
  // shutdown does; admission is open again afterwards.
  void Finish();
  // Waits until a_count digests were announced; false when time runs out.
  bool WaitForAnnouncements(size_t a_count, std::chrono::seconds a_timeout = std::chrono::seconds(20));

  std::vector<Vantle::FileScanInfo> Announced() const;
  std::vector<DirectReport> DirectReports() const;
  size_t Submitted() const;

  Vantle::DownloadLimits limits{67108864, 67108864, 50};
  uint32_t maxPendingTasks = 100;

 private:
  std::string m_workingFolder;
  std::shared_ptr<Vantle::FileSHA1Observer> m_observer;
  mutable std::mutex m_mutex;
  std::condition_variable m_announced;
  std::vector<Vantle::FileScanInfo> m_infos;
  std::vector<DirectReport> m_direct;
  size_t m_submitted = 0;
  Vantle::Tasking::TaskList m_tasks;
};

// A response as the host hands it over in its body phase.
struct Response {
  std::string body;
  std::vector<std::string> headers;  // whole lines without CR LF
  std::string url = "http://downloads.example/files/setup.exe";
  int32_t direction = XRSM_DIRECTION_RESPONSE;
  bool bodyInFile = false;  // body is the path of a file holding it
};

class DownloadPipelineTest : public xrsm::fakehost::FakeHostTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<Vantle::CHttpScanData> Message(const Response& a_response);
  // The working folder (ending in "/").
  std::string WorkingFolder() const { return dataFolder().string() + "/HFE/"; }
  // Every entry below the working folder, relative, sorted; empty when the
  // folder does not exist.
  std::vector<std::string> WorkingFolderEntries() const;
  // Every entry below the data folder outside the working folder.
  std::vector<std::string> EntriesBesideWorkingFolder() const;
  // Waits until the working folder holds nothing; false when time runs out.
  bool WaitForEmptyWorkingFolder() const;

  std::unique_ptr<RecordingServices> services;
};

using xrsm::testfiles::Gzip;
using xrsm::testfiles::ReadTestData;
using xrsm::testfiles::HexOfDigest;
using xrsm::testfiles::Sha1Hex;

}  // namespace DownloadTest

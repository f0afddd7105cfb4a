// The archive route end to end, from a response body in memory to the last
// report: the body stored, the archive listed, its executables extracted
// and hashed, one report each. Two downloads: a ZIP holding one 64 MiB
// executable and a ZIP of 1000 small executables. The baseline, in the same
// run, is what the machine's own tools do with the same archive already on
// disk: `bsdtar -x` into a folder, then `sha1sum` of the extracted
// executables. On both sides the removal of what was written comes after
// the measured span (the pipeline's task removes its files after its last
// report; the benchmark waits for that before the next round). The ratio
// printed is the tools' time over the pipeline's: at least 1 means the
// pipeline is not slower.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "download/download_scanner.h"
#include "download/download_services.h"
#include "hostkit/message.h"
#include "inputs/archive_inputs.h"
#include "ratio/ratio_reporter.h"
#include "tasking/task_list.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace Vantle;
using xrsm::bench::ExecutableLikeData;
using xrsm::bench::WriteZip;

constexpr size_t kBigSize = 64u << 20;
constexpr int kSmallCount = 1000;

std::string ReadAll(const std::string& a_path) {
  std::string bytes;
  const int file = ::open(a_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) throw std::runtime_error("open " + a_path);
  char buffer[1 << 16];
  for (ssize_t got; (got = ::read(file, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(got));
  ::close(file);
  return bytes;
}

// One download: the archive on disk for the tools, its bytes as a body for
// the pipeline, and the executables inside.
struct Download {
  std::string archive;
  std::string body;
  std::vector<std::string> executables;
};

struct Fixtures {
  fs::path folder;
  Download big;
  Download small;
};

const Fixtures& GetFixtures() {
  static const Fixtures fixtures = [] {
    Fixtures made;
    std::string pattern = (fs::temp_directory_path() / "xrsm-download-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    made.folder = pattern;

    made.big.archive = (made.folder / "big.zip").string();
    made.big.executables = {"setup.exe"};
    WriteZip(made.big.archive, {{"setup.exe", ExecutableLikeData(kBigSize, 1)}});

    made.small.archive = (made.folder / "small.zip").string();
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < kSmallCount; ++i) {
      std::string name = "folder" + std::to_string(i % 10) + "/file" + std::to_string(i) + ".exe";
      made.small.executables.push_back(name);
      files.emplace_back(std::move(name), ExecutableLikeData(512 + (i * 37) % 4096, 100 + i));
    }
    WriteZip(made.small.archive, files);

    made.big.body = ReadAll(made.big.archive);
    made.small.body = ReadAll(made.small.archive);
    return made;
  }();
  return fixtures;
}

const Download& Subject(int64_t a_which) { return a_which == 0 ? GetFixtures().big : GetFixtures().small; }

// --- the pipeline --------------------------------------------------------------

void* BenchAllocate(uint64_t a_size) { return std::malloc(a_size == 0 ? 1 : a_size); }
void BenchFree(void* a_block) { std::free(a_block); }

// The services a scan manager gives the pipeline: a task list, the
// limits, and reports counted instead of posted.
class BenchServices final : public CDownloadServices, public FileSHA1Sink {
 public:
  explicit BenchServices(std::string a_workingFolder)
      : m_folder(std::move(a_workingFolder)), m_observer(std::make_shared<FileSHA1Observer>(this)) {}

  std::string GetWorkingFolder() const override { return m_folder; }
  DownloadLimits GetDownloadLimits() const override { return DownloadLimits{64u << 20, 64u << 20, kSmallCount}; }
  bool SubmitTask(std::unique_ptr<Tasking::TaskWrapper::TaskImplBase> a_task) override {
    return m_tasks.Submit(std::move(a_task), 100);
  }
  std::shared_ptr<FileSHA1Observer> GetSha1Observer() const override { return m_observer; }
  void ReportDirectDownload(DownloadFileRecord&, const std::string&) override {}
  void OnFileSHA1Calculated(FileSHA1Calculator& a_calculator) override {
    const FileScanInfo& info = a_calculator.GetScanInfo();
    if (info.errorCode != 0 || info.size <= 0) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_reports;
    m_reported.notify_all();
  }

  // Waits until a_count reports have come in since the last call; false
  // when the task ended short of them.
  bool WaitForReports(size_t a_count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool reached = m_reported.wait_for(lock, std::chrono::minutes(1), [&] { return m_reports >= a_count; });
    m_reports = 0;
    return reached;
  }

  // Waits for the task and purges it, as shutdown does.
  void Finish() {
    m_tasks.ShutdownWait();
    m_tasks.Restart();
  }

 private:
  std::string m_folder;
  std::shared_ptr<FileSHA1Observer> m_observer;
  std::mutex m_mutex;
  std::condition_variable m_reported;
  size_t m_reports = 0;
  Tasking::TaskList m_tasks;
};

void BM_Pipeline(benchmark::State& a_state) {
  const Download& download = Subject(a_state.range(0));
  BenchServices services((GetFixtures().folder / "HFE").string() + "/");
  const xrsm::hostkit::HostMemory memory{BenchAllocate, BenchFree};
  xrsm::hostkit::RecordFields fields;
  fields.direction = XRSM_DIRECTION_RESPONSE;
  fields.flags = XRSM_TXN_BODY_PHASE;
  fields.url = "http://downloads.example/archive.zip";
  MessagePiece* chain = xrsm::hostkit::BuildChain(
      memory, {xrsm::hostkit::StatusLine("HTTP/1.1 200 OK"), xrsm::hostkit::MemoryBody(download.body)});
  CHttpScanData message(BenchAllocate, BenchFree, xrsm::hostkit::BuildRecord(memory, fields, chain));
  for (auto _ : a_state) {
    CDownloadScanner(services, Host(), XRSM_KIND_CONTEXT).StartArchivedFileScan(message);
    const bool reported = services.WaitForReports(download.executables.size());
    a_state.PauseTiming();
    services.Finish();
    a_state.ResumeTiming();
    if (!reported) {
      a_state.SkipWithError("the pipeline did not report every executable");
      break;
    }
  }
}

// --- the tools -------------------------------------------------------------------

// Runs a program with its output and errors thrown away; false unless it
// exits with 0.
bool RunTool(std::vector<std::string> a_arguments) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (std::string& argument : a_arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int started = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return false;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Tools(benchmark::State& a_state) {
  const Download& download = Subject(a_state.range(0));
  const fs::path out = GetFixtures().folder / "tools-out";
  std::vector<std::string> hash = {"sha1sum"};
  for (const std::string& name : download.executables) hash.push_back((out / name).string());
  for (auto _ : a_state) {
    a_state.PauseTiming();
    fs::create_directories(out);
    a_state.ResumeTiming();
    if (!RunTool({"bsdtar", "-x", "-f", download.archive, "-C", out.string()}) || !RunTool(hash)) {
      a_state.SkipWithError("bsdtar or sha1sum failed");
      break;
    }
    a_state.PauseTiming();
    fs::remove_all(out);
    a_state.ResumeTiming();
  }
}

// Argument 0: the ZIP of one 64 MiB executable; 1: the ZIP of 1000.
// Repeated, and the fastest repetition of each compared.
constexpr int kRepetitions = 5;
BENCHMARK(BM_Pipeline)->Arg(0)->Arg(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tools)->Arg(0)->Arg(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);

}  // namespace

// Compared on real time: the tools run as processes of their own, and the
// pipeline waits on its task thread and the file system.
int main(int argc, char** argv) {
  Bench::RatioReporter reporter(Bench::Clock::kReal);
  if (!Bench::RunBenchmarks(argc, argv, reporter, [] { GetFixtures(); })) return 1;
  for (const char* arg : {"0", "1"}) {
    const std::string suffix = std::string("/") + arg;
    reporter.PrintRatio("tools (bsdtar -x, sha1sum) / pipeline" + suffix, "BM_Tools" + suffix, "BM_Pipeline" + suffix);
  }
  std::error_code ignored;
  fs::remove_all(GetFixtures().folder, ignored);
  return 0;
}

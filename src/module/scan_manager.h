// CHttpScanManager: the one process-wide object behind the five exports. It
// owns the host table, the settings, the notification templates, the URL
// history and the URL trace, the registry of contexts handed to the host
// and a pool of freed ones, the list of background scan tasks and the SHA-1
// observer, and it starts and stops the module.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "download/download_services.h"
#include "module/scan_context.h"
#include "module/settings.h"
#include "scan/file_sha1_observer.h"
#include "support/critical_section.h"
#include "support/host.h"
#include "tasking/task_list.h"
#include "tasking/task_wrapper.h"
#include "urlfilter/scan_services.h"
#include "urlfilter/template_store.h"
#include "urlfilter/url_history.h"
#include "urlfilter/url_trace.h"
#include "xrsm/download.h"
#include "xrsm/host_interface.h"
#include "xrsm/transaction.h"

namespace Vantle {

class FileSHA1Calculator;

class CHttpScanManager : public FileSHA1Sink, public CScanServices, public CDownloadServices {
 public:
  // Freed contexts kept for reuse.
  static constexpr size_t kPoolCapacity = 20;

  // Puts every member into its empty state; talks to nobody.
  CHttpScanManager();
  // Runs when the library unloads. The host's table may be gone by then, so
  // contexts the host never freed are left alone rather than closed.
  virtual ~CHttpScanManager();

  CHttpScanManager(const CHttpScanManager&) = delete;
  CHttpScanManager& operator=(const CHttpScanManager&) = delete;

  // --- the exports ----------------------------------------------------------
  int32_t Init(const HostInterface* a_host);
  // Everything of XrsmExit. The Protocol Buffers runtime is not shut down
  // here but when the library unloads, so that a later Init can send
  // feedback again.
  int32_t Exit();
  // The new or pooled context, or null.
  CHttpScanContext* CreateContext(const XrsmContextRecord* a_record);
  void FreeContext(uint64_t a_handle);
  int32_t Scan(uint64_t a_handle, XrsmScanEvent* a_event);

  // --- lifecycle steps --------------------------------------------------------
  // Re-reads the settings the host reports changed and drains the contexts
  // after a change. 0, or -1 when a full re-read failed.
  int32_t CheckReconfiguration(const XrsmContextRecord& a_record);
  // True when no context is registered, pooled, on its way into the pool
  // or still being destroyed. Otherwise destroys the pooled ones, marks the
  // registered ones and those on their way not reusable and answers false.
  bool DrainContexts();

  // --- used by contexts, flows and the download pipeline ---------------------
  Host GetHost() const noexcept { return Host(m_host.load(std::memory_order_acquire)); }
  const HostInterface* GetHostInterface() const noexcept { return m_host.load(std::memory_order_acquire); }
  const CScanSettings& GetSettings() const noexcept { return m_settings; }
  // The host's data folder + "HFE" + separator; empty without a host.
  std::string GetWorkingFolder() const override;
  // maxScanFileSize, maxCompressedContentSize and maxArchiveItems as read.
  DownloadLimits GetDownloadLimits() const override;
  // Admission of a background scan task (refused when stopping or when
  // maxPendingScanTasks unfinished tasks are listed).
  bool SubmitTask(std::unique_ptr<Tasking::TaskWrapper::TaskImplBase> a_task) override;
  std::shared_ptr<FileSHA1Observer> GetSha1Observer() const override;
  bool IsExcludedExtension(std::string_view a_extension) const;
  // The notification templates; the getters copy under the template lock.
  const CTemplateStore& GetTemplates() const noexcept override { return m_templates; }
  // A new reference to the URL trace; null before the first XrsmInit.
  std::shared_ptr<CUrlTrace> GetRedirectCache() const;
  CUrlHistoryManager& GetUrlHistory() noexcept { return m_urlHistory; }
  // The observer path of the download pipeline: one report per digest.
  void OnFileSHA1Calculated(FileSHA1Calculator& a_calculator) override;
  // A direct report of the pipeline, posted with its URL and origin URL.
  void ReportDirectDownload(DownloadFileRecord& a_record, const std::string& a_url) override;
  // Posts one DownloadFileRecord with PostDigest (3, 256).
  void ReportDownloadFile(const DownloadFileRecord& a_record) const;

  // --- what the checks ask of the process (scan_manager_services.cpp) --------
  uint32_t GetLogOptions() const noexcept override;
  uint8_t GetContentCheckOptions() const noexcept override;
  ApprovalSettings GetApprovalSettings() const override;
  bool IsReportedDownload(std::string_view a_extension) const override;
  // The process's queue, which Init starts and Exit stops.
  FeedbackQueue& GetFeedbackQueue() const noexcept override;

  // --- inspection -------------------------------------------------------------
  bool IsStopping() const noexcept { return m_tasks.IsStopping(); }
  size_t GetRegisteredCount() const;
  // Pooled context addresses in pool order (lowest first).
  std::vector<uint64_t> GetPooledHandles() const;
  size_t GetTaskCount() const { return m_tasks.Count(); }

 private:
  // Sets the record's URL and origin URL (converted for the call), posts it
  // with ReportDownloadFile, and frees both texts.
  void ReportWithUrls(DownloadFileRecord& a_record, const std::string& a_url) const;
  // Empties the working folder (made a real folder if a link or nothing
  // is in its place); a refused data folder answer is reported and nothing
  // is cleaned. False is only traced.
  bool ClearWorkingFolder() const;
  // The history file and capacity of block 0. 0, or the start code, which
  // has been reported.
  int32_t StartUrlHistory();
  // The full re-read asked for by a creation record. 0 or the first failure.
  int32_t RereadAllSettings();
  // Destroys contexts taken out of the registry or the pool, outside the
  // registry lock; until that has ended they count in m_destroying.
  void DestroyContexts(std::vector<std::unique_ptr<CHttpScanContext>>& a_contexts) noexcept;
  void EndDestruction(size_t a_count) noexcept;
  // Resets a freed context outside the registry lock, then pools it, or
  // destroys it when a drain came in the meantime.
  void PoolContext(uint64_t a_handle, std::unique_ptr<CHttpScanContext> a_context);

  std::atomic<const HostInterface*> m_host{nullptr};
  CScanSettings m_settings;
  CUrlHistoryManager m_urlHistory;
  CTemplateStore m_templates;

  mutable CXrCriticalSection m_registryLock;
  std::map<uint64_t, std::unique_ptr<CHttpScanContext>> m_registry;
  std::map<uint64_t, std::unique_ptr<CHttpScanContext>> m_pool;
  // Contexts out of the registry and the pool whose destruction (handles
  // closed, rating worker awaited) has not ended; guarded by the registry
  // lock. XrsmExit must not return while one is still running.
  size_t m_destroying = 0;
  // Freed contexts being reset on their way into the pool, each holding a
  // pool place; guarded by the registry lock. A drain marks them not
  // reusable, and XrsmExit waits for them as for the destroyed ones.
  std::set<CHttpScanContext*> m_pooling;

  mutable std::mutex m_urlTraceMutex;
  std::shared_ptr<CUrlTrace> m_urlTrace;

  mutable std::mutex m_observerMutex;
  std::shared_ptr<FileSHA1Observer> m_sha1Observer;

  Tasking::TaskList m_tasks;
};

}  // namespace Vantle

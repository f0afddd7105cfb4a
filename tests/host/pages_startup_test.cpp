// Start-up of the built library with its notification templates and URL
// history, which it finds in its own folder (the build copies the example
// and test templates next to libxrsm.so).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "hostkit/settings.h"
#include "hostkit/settings_file.h"
#include "module_test.h"

namespace xrsm::hosttest {
namespace {

// Starts the module with real template files and checks that each problem with them comes back as
// the result and as one report. A test edits the settings, serves them and then starts the module
// or asks for a context with the reload word set. HistoryName also records the full path of the
// history file, which TearDown uses to delete it.
class PagesStartUp : public ModuleTest {
 protected:
  void TearDown() override {
    ModuleTest::TearDown();
    // Removed last, after the module has exited and been unloaded. The path is empty in tests that
    // never asked for a history name.
    if (!m_historyPath.empty()) std::filesystem::remove(m_historyPath);
  }
  std::filesystem::path ModuleFolder() const { return std::filesystem::path(kModulePath).parent_path(); }
  // A history file of this test's own beside the library.
  std::string HistoryName() {
    // The process id keeps tests that run side by side from sharing a file. Only the bare name is
    // returned, as the module looks in its own folder.
    const std::string name = "pages-host-history-" + std::to_string(::getpid()) + ".txt";
    m_historyPath = ModuleFolder() / name;
    return name;
  }
  size_t Reports(int32_t a_code) const {
    return fake.CallsWith("ReportError", {XRSM_KIND_PROCESS, XRSM_MODULE_COMPONENT, a_code}).size();
  }
  std::string m_historyPath;
};

TEST_F(PagesStartUp, ShippedExampleSettingsStartWithTheirTemplates) {
  hostkit::ModuleSettings settings = hostkit::LoadSettingsFile(XRSM_SOURCE_DIR "/examples/settings/module.conf");
  settings.main.historyFile = HistoryName();
  // Needs the path set by HistoryName on the line before. The temporary stream closes at the end
  // of the statement, so the old text is in the file before the module starts.
  std::ofstream(m_historyPath) << "left from an earlier run\r\n";
  EXPECT_EQ(Init(settings), XRSM_OK);
  EXPECT_EQ(fake.Count("ReportError"), 0u);
  EXPECT_EQ(std::filesystem::file_size(m_historyPath), 0u) << "start-up truncates the history";
}

TEST_F(PagesStartUp, MissingTemplateStopsXrsmInitWithItsCode) {
  struct Row {
    const char* name;
    void (*edit)(hostkit::TemplateFiles&);
    int32_t code;
  };
  const Row rows[] = {
      {"missing group page", [](hostkit::TemplateFiles& f) { f.groupPages = "pages_missing.htm"; }, XRSM_E_NOT_FOUND},
      {"missing content-check page", [](hostkit::TemplateFiles& f) { f.contentCheckPage = "pages_missing.htm"; },
       XRSM_E_NOT_FOUND},
      {"group list without default", [](hostkit::TemplateFiles& f) { f.groupPages = "pages_group_ab.htm<AB>"; },
       XRSM_E_INVALID},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Built anew for each row, so one row's edit does not reach the next. A valid group page is
    // set first and the edit then spoils a single entry; the last row names a page for AB only and
    // so lacks the default.
    hostkit::ModuleSettings settings;
    settings.main.primary.groupPages = "pages_group_default.htm";
    row.edit(settings.main.primary);
    fake.ServeSettings(settings);
    fake.ClearCalls();
    EXPECT_EQ(module().XrsmInit(fake.Table()), row.code);
    EXPECT_EQ(Reports(row.code), 1u);
    EXPECT_EQ(fake.Count("ReportError"), 1u);
    EXPECT_EQ(module().XrsmExit(0), 0);
  }
}

TEST_F(PagesStartUp, FailedTemplateReloadRefusesTheContext) {
  hostkit::ModuleSettings settings;
  settings.main.primary.groupPages = "pages_group_default.htm";
  ASSERT_EQ(Init(settings), XRSM_OK);
  settings.main.primary.reasonPages = "pages_missing.htm";
  // The running module keeps its templates until it reads them again, so the missing page has no
  // effect before the creation that carries the reload word.
  fake.ServeSettings(settings);
  fake.ClearCalls();
  EXPECT_EQ(CreateContext(XrsmContextRecord{XRSM_KIND_CONTEXT, 0, 1}), 0u);
  EXPECT_EQ(Reports(XRSM_E_NOT_FOUND), 1u);
  // The failed re-read leaves the module running: without the reload the
  // next context is built.
  EXPECT_NE(CreateContext(XrsmContextRecord{XRSM_KIND_CONTEXT, 0, 0}), 0u);
}

}  // namespace
}  // namespace xrsm::hosttest

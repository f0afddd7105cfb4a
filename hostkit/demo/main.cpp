// xrsm-demo: loads libxrsm.so as a proxy does, shows what the module
// offers, then drives it through one whole host session whose every answer
// comes from the host services over a policy folder. Each capability the
// demo shows is one section; a section prints what it did and returns
// whether it worked.
//
//   xrsm-demo [path/to/libxrsm.so [path/to/policy-folder]]
//
// Without arguments the library next to the executable is loaded with the
// demo policy, examples/demo-policy. The exit status is 0 only when every
// section worked.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "hostkit/demo/demo_messages.h"
#include "hostkit/demo/host_session.h"
#include "hostkit/loader.h"
#include "hostkit/message.h"
#include "hostkit/tracking_allocator.h"

namespace {

using xrsm::hostkit::ModuleLibrary;

struct Section {
  const char* title;
  std::function<bool(const ModuleLibrary&)> show;
  // Runs also after an earlier section failed: the steps that stop the
  // module and account for what it left.
  bool always = false;
};

std::filesystem::path ExecutableFolder() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return std::filesystem::current_path();
  path[length] = '\0';
  return std::filesystem::path(path).parent_path();
}

bool ShowExports(const ModuleLibrary& a_library) {
  std::printf("  module file: %s\n", a_library.LoadedPath().c_str());
  const auto& exports = a_library.exports();
  const void* addresses[] = {
      reinterpret_cast<const void*>(exports.XrsmInit), reinterpret_cast<const void*>(exports.XrsmExit),
      reinterpret_cast<const void*>(exports.XrsmCreateContext), reinterpret_cast<const void*>(exports.XrsmFreeContext),
      reinterpret_cast<const void*>(exports.XrsmScan)};
  for (size_t index = 0; index < xrsm::hostkit::kExportNames.size(); ++index) {
    Dl_info info{};
    const bool located = dladdr(addresses[index], &info) != 0 && info.dli_fbase != nullptr;
    const auto offset =
        located ? static_cast<const char*>(addresses[index]) - static_cast<const char*>(info.dli_fbase) : 0;
    std::printf("  %-18s %p (offset 0x%tx)\n", std::string(xrsm::hostkit::kExportNames[index]).c_str(),
                addresses[index], offset);
  }
  return true;
}

// Pieces as the host hands them over, every one in host memory.
bool ShowPieces(const char* a_label, const std::vector<xrsm::hostkit::PieceContent>& a_pieces) {
  using namespace xrsm::hostkit;
  auto& allocator = TrackingAllocator::Instance();
  const HostMemory memory = TrackingAllocator::Memory();
  MessagePiece* chain = BuildChain(memory, a_pieces);
  if (chain == nullptr) return false;
  std::printf("  %s, %zu host blocks:\n", a_label, allocator.LiveBlocks());
  const std::string rendered = RenderChain(chain);
  for (size_t start = 0; start < rendered.size();) {
    const size_t end = std::min(rendered.find('\n', start), rendered.size());
    std::printf("    %.*s\n", static_cast<int>(end - start), rendered.data() + start);
    start = end + 1;
  }
  FreeChain(memory, chain);
  const bool balanced = allocator.LiveBlocks() == 0 && allocator.BadFrees() == 0;
  allocator.Reset();  // gives back the freed blocks it keeps for its checks
  std::printf("  freed: %s\n", balanced ? "every block" : "NOT every block");
  return balanced;
}

// The pieces of the transaction the session below scans: one per line,
// and the body, which comes in the body-phase event.
bool ShowPieceChains(const ModuleLibrary&) {
  using namespace xrsm::hostkit;
  return ShowPieces("request", SplitMessageText(xrsm::demo::kRequest, true)) &&
         ShowPieces("response, header phase", SplitMessageText(xrsm::demo::kResponseHeaders, false)) &&
         ShowPieces("response, body phase", {MemoryBody(xrsm::demo::kResponseBody)});
}

std::vector<Section> Sections(xrsm::demo::HostSession& a_session) {
  using xrsm::demo::HostSession;
  const auto step = [&a_session](bool (HostSession::*a_step)(const ModuleLibrary&)) {
    return [&a_session, a_step](const ModuleLibrary& a_library) { return (a_session.*a_step)(a_library); };
  };
  return {
      {"What the module exports", ShowExports},
      {"The demo policy and the settings blocks of its module.conf", step(&HostSession::LoadSettings)},
      {"Messages cut into pieces", ShowPieceChains},
      {"The host: the host services over the policy", step(&HostSession::StartHost)},
      {"Start: XrsmInit", step(&HostSession::Init)},
      {"A connection: XrsmCreateContext", step(&HostSession::CreateContext)},
      {"The request: XrsmScan, header phase", step(&HostSession::ScanRequest)},
      {"The response: XrsmScan, header phase", step(&HostSession::ScanResponseHeaders)},
      {"The response: XrsmScan, body phase", step(&HostSession::ScanResponseBody)},
      {"A refused request answered with a notification page", step(&HostSession::ScanRefusedRequest)},
      {"The same refusal again: the feedback queue counts it", step(&HostSession::ScanRepeatedRefusal)},
      {"An approval link followed: the request passes without a rating", step(&HostSession::FollowApprovalLink)},
      {"The approved page again: it passes unrated", step(&HostSession::ScanApprovedRequest)},
      {"A pending rating applied in a later phase", step(&HostSession::ScanPendingRating)},
      {"A redirect chain and its origin", step(&HostSession::ScanRedirectChain)},
      {"Stop: XrsmFreeContext, XrsmExit", step(&HostSession::Stop), true},
      {"The feedback records, decoded", step(&HostSession::ShowFeedback)},
      {"What the module left behind", step(&HostSession::Account), true},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3) {
    std::fprintf(stderr, "usage: xrsm-demo [path/to/libxrsm.so [path/to/policy-folder]]\n");
    return 2;
  }
  const std::string path = argc > 1 ? argv[1] : (ExecutableFolder() / "libxrsm.so").string();
  const std::filesystem::path policy =
      argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::path(XRSM_SOURCE_DIR "/examples/demo-policy");
  std::string error;
  auto library = ModuleLibrary::TryLoad(path, &error);
  if (library == nullptr) {
    std::fprintf(stderr, "xrsm-demo: %s\n", error.c_str());
    return 1;
  }
  std::printf("xrsm-demo: loaded %s\n", path.c_str());
  xrsm::demo::HostSession session(policy, XRSM_SOURCE_DIR "/examples/templates");
  bool allWorked = true;
  for (const auto& section : Sections(session)) {
    std::printf("\n== %s\n", section.title);
    if (!allWorked && !section.always) {
      std::printf("  skipped: an earlier step failed\n");
      continue;
    }
    if (!section.show(*library)) {
      std::printf("  (failed)\n");
      allWorked = false;
    }
  }
  std::printf("\nxrsm-demo: %s\n", allWorked ? "the whole session worked" : "FAILED (see the sections above)");
  return allWorked ? 0 : 1;
}

// Downloads through the real libxrsm.so and the host services over the
// example policy: the module reports each file with PostDigest (a plain
// download at once with the digest the proxy computed, the executables of
// archives and gzip-encoded programs from its background tasks) and the
// services log each in downloads.jsonl with its URL, the URL its redirect
// chain began at, its size, its SHA-1 and the label the policy's SHA-1
// list gives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <tuple>
#include <string>
#include <vector>

#include "host/file_digest.h"
#include "host/json_line.h"
#include "module_fixture.h"
#include "test_files.h"

namespace xrsm::servicestest {
namespace {

std::string Fixture(const std::string& a_name) { return xrsm::testfiles::ReadTestData("downloads/" + a_name); }
using xrsm::testfiles::Gzip;

// The value of a text field of a log line; "null" for a null one.
std::string Field(const std::string& a_line, const std::string& a_key) {
  const std::string quoted = "\"" + a_key + "\":\"";
  const size_t at = a_line.find(quoted);
  if (at == std::string::npos) return a_line.find("\"" + a_key + "\":null") != std::string::npos ? "null" : "?";
  const size_t from = at + quoted.size();
  return a_line.substr(from, a_line.find('"', from) - from);
}

// The type bits of a transfer the proxy marks as a download it digested
// itself (the example's download mask is 0x1), and of one it does not.
constexpr uint32_t kDigested = 1;
constexpr uint32_t kUndigested = 2;

class ModuleDownloadsTest : public ModuleServicesTest {
 protected:
  // The proxy relays a 302 from a_url to a_target.
  void Redirect(XrsmContext a_context, const std::string& a_url, const std::string& a_target) {
    ScannedTransaction transaction(Memory(), a_url, RequestText("GET", a_url));
    ASSERT_EQ(transaction.Scan(module(), a_context, XRSM_TXN_HEADER_PHASE), XRSM_FLOW_PASS);
    transaction.SetMessage("HTTP/1.1 302 Found\r\nLocation: " + a_target + "\r\n\r\n", XRSM_DIRECTION_RESPONSE);
    transaction.record().typeBits = kDigested;
    std::strncpy(transaction.record().redirectTarget, a_target.c_str(), sizeof(transaction.record().redirectTarget) - 1);
    ASSERT_EQ(transaction.Scan(module(), a_context, XRSM_TXN_HEADER_PHASE), XRSM_FLOW_PASS);
  }

  // A download: the request, the response's header phase, then its body
  // phase with the whole body; a_digest is what the proxy computed, if it did.
  void Download(XrsmContext a_context, const std::string& a_url, const std::string& a_headers,
                const std::string& a_body, uint32_t a_typeBits, const uint8_t* a_digest = nullptr) {
    ScannedTransaction transaction(Memory(), a_url, RequestText("GET", a_url));
    ASSERT_EQ(transaction.Scan(module(), a_context, XRSM_TXN_HEADER_PHASE), XRSM_FLOW_PASS);
    const std::string head = "HTTP/1.1 200 OK\r\n" + a_headers + "Content-Length: " + std::to_string(a_body.size()) +
                             "\r\n\r\n";
    transaction.SetMessage(head, XRSM_DIRECTION_RESPONSE);
    transaction.record().typeBits = a_typeBits;
    if (a_digest != nullptr) std::memcpy(transaction.record().digest, a_digest, 20);
    ASSERT_EQ(transaction.Scan(module(), a_context, XRSM_TXN_HEADER_PHASE), XRSM_FLOW_PASS);
    transaction.SetMessage(head + a_body, XRSM_DIRECTION_RESPONSE);
    ASSERT_EQ(transaction.Scan(module(), a_context, XRSM_TXN_BODY_PHASE), XRSM_FLOW_PASS);
  }
};

TEST_F(ModuleDownloadsTest, EachDownloadedFileIsLoggedWithItsSha1) {
  const std::string kSetup = "64e9efdb5dc4ff1f7935ae9c245fea66876748dc";
  const std::string kTool = "f12a8fec6bbe9c0f5a536509f405cf22b16a1749";
  WritePolicyFile("downloads.sha1", PolicyFile("downloads.sha1") + kSetup + " setup-kit\n");
  ASSERT_TRUE(services().Reload().applied);
  ASSERT_EQ(Init(), XRSM_OK);
  const XrsmContext context = Context();

  // A plain program the proxy digested: reported at once with that digest.
  const std::string program = "MZ" + std::string(999, 'p');
  const std::string programFile = runtime() + "/program.exe";
  std::ofstream(programFile, std::ios::binary) << program;
  uint8_t digest[20] = {};
  std::string problem;
  ASSERT_TRUE(services::Sha1OfFile(programFile, digest, nullptr, &problem)) << problem;
  Download(context, "http://files.test/program.exe", "Content-Type: application/octet-stream\r\n", program, kDigested,
           digest);
  // An archive reached through a redirect: each executable in it.
  Redirect(context, "http://www.files.test/get-kit", "http://files.test/kit.zip");
  Download(context, "http://files.test/kit.zip", "Content-Type: application/zip\r\n", Fixture("kit.zip"), kUndigested);
  Download(context, "http://files.test/kit.tar.gz", "Content-Type: application/gzip\r\n", Fixture("kit.tar.gz"),
           kUndigested);
  // A gzip-encoded program: the digest of the program, not of its encoding.
  const std::string tool = "MZ" + std::string(40000, '\x90') + "end of program";
  Download(context, "http://files.test/tool.exe", "Content-Encoding: gzip\r\n", Gzip(tool), kDigested);
  // The module's background tasks have all ended once XrsmExit returns.
  Exit();

  struct Logged {
    std::string url, originUrl, sha1, size, listed;
    bool operator<(const Logged& a_other) const {
      return std::tie(url, sha1, originUrl) < std::tie(a_other.url, a_other.sha1, a_other.originUrl);
    }
    bool operator==(const Logged& a_other) const {
      return std::tie(url, originUrl, sha1, size, listed) ==
             std::tie(a_other.url, a_other.originUrl, a_other.sha1, a_other.size, a_other.listed);
    }
  };
  std::vector<Logged> logged;
  for (const std::string& line : Records(LogLines(services::LogKind::kDownloads), "download")) {
    const size_t size = line.find("\"size\":");
    logged.push_back({Field(line, "url"), Field(line, "originUrl"), Field(line, "sha1"),
                      size == std::string::npos ? "?" : line.substr(size + 7, line.find(',', size) - size - 7),
                      Field(line, "listed")});
  }
  std::vector<Logged> expected = {
      {"http://files.test/program.exe", "http://files.test/program.exe", services::HexOf(digest, 20), "1001", "null"},
      {"http://files.test/kit.zip", "http://www.files.test/get-kit", kSetup, "1402", "setup-kit"},
      {"http://files.test/kit.zip", "http://www.files.test/get-kit", kTool, "252", "null"},
      {"http://files.test/kit.tar.gz", "http://files.test/kit.tar.gz", kSetup, "1402", "setup-kit"},
      {"http://files.test/kit.tar.gz", "http://files.test/kit.tar.gz", kTool, "252", "null"},
      {"http://files.test/tool.exe", "http://files.test/tool.exe", "a61ac2a2fc185132ed407d1d49f82db82c8f35a2", "40016",
       "null"},
  };
  std::sort(logged.begin(), logged.end());
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(logged.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(logged[i] == expected[i]) << "logged " << logged[i].url << " " << logged[i].originUrl << " "
                                          << logged[i].sha1 << " " << logged[i].size << " " << logged[i].listed
                                          << "\nexpected " << expected[i].url << " " << expected[i].originUrl << " "
                                          << expected[i].sha1 << " " << expected[i].size << " " << expected[i].listed;
  }
  EXPECT_EQ(ModuleErrors(), std::vector<std::string>{});
}

}  // namespace
}  // namespace xrsm::servicestest

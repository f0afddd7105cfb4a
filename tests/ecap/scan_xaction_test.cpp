// The adapter's transactions as Squid runs them, in process: each test
// starts the adapter's runtime over a copy of the example policy and the
// built libxrsm.so, and runs requests and their responses through the
// adapter's eCAP transactions on the fake Squid of fakesquid/. The bodies
// that reach the client, the answers and the logs are what is checked;
// after every test the account of host blocks, handles and component
// outputs must balance.
#include <gtest/gtest.h>
#include <libecap/common/name.h>
#include <libecap/common/names.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adapter_options.h"
#include "fakesquid/fake_squid.h"
#include "hostkit/temp_folder.h"
#include "scan_runtime.h"
#include "scan_xaction.h"
#include "test_digests.h"

namespace xrsm::ecap {
namespace {

namespace fs = fakesquid;

using testfiles::Sha1Hex;

// Bytes that look like no known file type, the same for a given size.
std::string Filler(size_t a_size) {
  // A xorshift generator from a fixed seed. The seed must not be zero, because shifts and
  // exclusive-ors keep zero at zero and every byte would then be 'a'. A shorter filler is the
  // beginning of a longer one, and all bytes are lower-case letters, so no markup or file
  // signature with other bytes can turn up in it.
  std::string bytes(a_size, '\0');
  uint32_t state = 2463534242u;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>('a' + state % 26);
  }
  return bytes;
}

// The result is exactly a_size bytes long once a_size reaches the 77 bytes of markup (59 before
// the filler, 18 after): Html(1024) holds 947 bytes of filler. Below that the bare markup comes
// back, longer than asked.
std::string Html(size_t a_size) {
  std::string page = "<!DOCTYPE html><html><head><title>t</title></head><body><p>";
  const std::string end = "</p></body></html>";
  // The comparison comes before the subtraction because size_t would wrap to a huge filler for a
  // small a_size.
  page += Filler(a_size > page.size() + end.size() ? a_size - page.size() - end.size() : 0);
  return page + end;
}

// The standard anti-virus test file, put together here so that no file of
// the tree holds it.
std::string TestVirus() {
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

// A ZIP archive holding one stored (uncompressed) file.
std::string StoredZip(const std::string& a_name, const std::string& a_bytes) {
  // Appends the low byte first, as ZIP wants its numbers: 0x04034b50 in four bytes becomes 50 4b
  // 03 04, the "PK" signature. Bits above a_width bytes are dropped.
  auto little = [](std::string& a_out, uint32_t a_value, int a_width) {
    for (int i = 0; i < a_width; ++i) a_out.push_back(static_cast<char>(a_value >> (8 * i)));
  };
  // The checksum and the sizes are worked out first because both the local and the central header
  // carry them, and the two must agree.
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(a_bytes.data()), static_cast<uInt>(a_bytes.size())));
  const auto size = static_cast<uint32_t>(a_bytes.size());
  const auto nameSize = static_cast<uint32_t>(a_name.size());
  std::string zip;
  little(zip, 0x04034b50, 4);  // local header: version, flags, method 0, time, date
  little(zip, 10, 2), little(zip, 0, 2), little(zip, 0, 2), little(zip, 0, 2), little(zip, 0x21, 2);
  // The size is written twice, as compressed and as plain size; they are equal because the file is
  // stored. The last zero says there is no extra field between the name and the data.
  little(zip, crc, 4), little(zip, size, 4), little(zip, size, 4), little(zip, nameSize, 2), little(zip, 0, 2);
  zip += a_name + a_bytes;
  // The central directory starts here, 30 bytes of local header plus name and data from the
  // beginning. For "eicar.com" with the 68-byte test file that is 30 + 9 + 68 = 107.
  const auto directory = static_cast<uint32_t>(zip.size());
  little(zip, 0x02014b50, 4);  // central header
  little(zip, 10, 2), little(zip, 10, 2), little(zip, 0, 2), little(zip, 0, 2), little(zip, 0, 2), little(zip, 0x21, 2);
  little(zip, crc, 4), little(zip, size, 4), little(zip, size, 4), little(zip, nameSize, 2);
  // The last four bytes are the offset of the local header, zero because it opens the archive.
  little(zip, 0, 2), little(zip, 0, 2), little(zip, 0, 2), little(zip, 0, 2), little(zip, 0, 4), little(zip, 0, 4);
  zip += a_name;
  // Taken before the end record is appended, so it covers just the central header and its name: 46
  // + 9 = 55 bytes for "eicar.com".
  const auto directorySize = static_cast<uint32_t>(zip.size()) - directory;
  little(zip, 0x06054b50, 4);  // end of the central directory
  little(zip, 0, 2), little(zip, 0, 2), little(zip, 1, 2), little(zip, 1, 2);
  little(zip, directorySize, 4), little(zip, directory, 4), little(zip, 0, 2);
  return zip;
}

// A file that cannot be opened reads as empty text rather than as an error, so a caller that needs
// the file has to check for that.
std::string ReadFile(const std::string& a_path) {
  std::ifstream in(a_path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Empty lines are skipped, and a log that does not exist yet gives no lines, so a count taken
// before the first write is 0.
std::vector<std::string> Lines(const std::string& a_path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(a_path));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The response keeps its default state, with answer kNone, when the request was already answered
// in the origin's place and no response was run.
struct Exchange {
  fs::Outcome request;
  fs::Outcome response;
};

// SetUp only prepares the folder and the options; no runtime exists until the test calls Start, so
// a test can still change files such as the hosts list before it. Run may then be called any
// number of times on the same runtime. Stop has to come before a check of what background work
// logs.
class AdapterTransactions : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::InstallHost();
    ASSERT_FALSE(m_folder.path().empty());
    std::filesystem::copy(XRSM_SOURCE_DIR "/examples/policy", m_folder.Path("policy"),
                          std::filesystem::copy_options::recursive);
    m_folder.Write("hosts", "127.0.0.1 www.xrsm.test files.xrsm.test malware.test\n");
    m_options.modulePath = XRSM_BINARY_DIR "/libxrsm.so";
    m_options.policyFolder = m_folder.Path("policy");
    m_options.runtimeFolder = m_folder.Path("runtime");
    m_options.hostsFile = m_folder.Path("hosts");
    // Small limits, so that small bodies take every path: memory, a file,
    // past the hold limit.
    m_options.memoryBodyLimit = 64 * 1024;
    // With 65536 and 1048576 as the two limits, a body of 5000 bytes stays in memory, one of
    // 300000 needs a file, and one of 1500000 is past what may be held.
    m_options.holdLimit = 1024 * 1024;
  }

  void TearDown() override {
    if (!m_runtime) return;
    Stop();
    // The stop event is written as the runtime ends, so the log is read only after Stop. Exactly
    // one must be there before its text is indexed.
    const std::vector<std::string> stops = Log("adapter.jsonl", "\"event\":\"stop\"");
    ASSERT_EQ(stops.size(), 1u);
    // The comma belongs to the searched text, so the value must be 0 and nothing longer.
    for (const char* field : {"\"liveBlocks\":0,", "\"badFrees\":0,", "\"openHandles\":0,", "\"outstandingOutputs\":0,"}) {
      EXPECT_NE(stops[0].find(field), std::string::npos) << field << " at the stop: " << stops[0];
    }
    std::vector<std::string> problems;
    // A problem line is accepted when it contains one of the texts the test announced. The others
    // are gathered and compared with an empty list, so a failure prints the lines themselves.
    for (const std::string& line : Log("adapter.jsonl", "\"event\":\"problem\"")) {
      bool allowed = false;
      for (const std::string& text : m_allowedProblems) allowed = allowed || line.find(text) != std::string::npos;
      if (!allowed) problems.push_back(line);
    }
    EXPECT_EQ(problems, std::vector<std::string>{});
  }

  void Start() { m_runtime = std::make_shared<ScanRuntime>(m_options); }
  // Ends the runtime: background work is done and every log written.
  void Stop() { m_runtime.reset(); }

  // A plain substring search in each line, not JSON parsing: the text must be written exactly as
  // the log writes it, quotes and spacing included. The lines come back in log order, so the last
  // one is the newest.
  std::vector<std::string> Log(const std::string& a_name, const std::string& a_text) const {
    std::vector<std::string> found;
    for (const std::string& line : Lines(m_options.runtimeFolder.string() + "/logs/" + a_name)) {
      if (line.find(a_text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  // A request, then its response, as Squid runs them: the response's
  // transaction is offered the identity the request's shared.
  Exchange Run(const std::string& a_request, fs::VirginBody a_requestBody, const std::string& a_response,
               fs::VirginBody a_responseBody, size_t a_clientWindow = fs::FakeXaction::kPipeBytes) {
    Exchange exchange;
    // A request has a body only when there are bytes for it; a response, below, has one even when
    // its bytes are empty.
    auto request = fs::FakeMessage::Parse(a_request, !a_requestBody.bytes.empty());
    std::string shared;
    {
      // The block ends the request's transaction before the response's begins. Inside it the
      // adapter is declared after the host it points to, so it is destroyed first and never
      // outlives it.
      fs::FakeXaction host(request, nullptr, a_requestBody);
      host.SetOption(libecap::metaClientIp.image(), "127.0.0.1");
      ScanXaction adapter(&host, Direction::kRequest, m_runtime);
      exchange.request = host.Run(adapter);
      // The identity is asked for after the run and copied into a string while the adapter still
      // lives, because the adapter is gone when the response needs it.
      const libecap::Area id = adapter.option(libecap::Name(AdapterOptions::kSharedName));
      shared.assign(id.start, id.size);
    }
    // An adapted answer alone does not end the exchange: it may be a rewritten request, which
    // still goes to the origin. Only an adapted message that is itself a response stands in for
    // the origin's.
    if (a_response.empty() || exchange.request.answer == fs::Outcome::Answer::kBlocked ||
        (exchange.request.answer == fs::Outcome::Answer::kAdapted &&
         !dynamic_cast<const fs::FakeMessage&>(*exchange.request.adapted).isRequest())) {
      return exchange;  // answered in the origin's place
    }
    auto response = fs::FakeMessage::Parse(a_response, true);
    // The cause is the request as the client sent it, even where the adapter sent a rewritten one
    // on.
    fs::FakeXaction host(response, request, a_responseBody);
    host.SetClientWindow(a_clientWindow);
    // Without an identity the option is left unset, not set to empty text, so the adapter sees a
    // transaction that offers none.
    if (!shared.empty()) host.SetOption(AdapterOptions::kSharedName, shared);
    ScanXaction adapter(&host, Direction::kResponse, m_runtime);
    exchange.response = host.Run(adapter);
    return exchange;
  }

  // a_extra holds whole header lines, each with its own line end, because the final line end here
  // is the empty line that closes the header.
  static std::string Get(const std::string& a_url, const std::string& a_host, const std::string& a_extra = "") {
    return "GET " + a_url + " HTTP/1.1\r\nHost: " + a_host + "\r\nUser-Agent: test\r\n" + a_extra + "\r\n";
  }
  // Without a length no Content-Length is written, and the adapter cannot know the size of the
  // body beforehand.
  static std::string Ok(const std::string& a_type, std::optional<size_t> a_length, const std::string& a_extra = "") {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + a_type + "\r\n" +
           (a_length ? "Content-Length: " + std::to_string(*a_length) + "\r\n" : std::string()) + a_extra + "\r\n";
  }

  // Declared first and so destroyed last: the runtime is gone before the folder that holds its
  // policy and logs.
  hostkit::TempFolder m_folder{"xrsm-ecap-xaction-"};
  std::vector<std::string> m_allowedProblems;  // texts of the problems a test provokes
  AdapterOptions m_options;
  std::shared_ptr<ScanRuntime> m_runtime;
};

TEST_F(AdapterTransactions, PassedBodiesReachTheClientByteForByte) {
  struct Row {
    const char* label;
    std::string type;
    std::string body;
    bool declared;       // a Content-Length header
    size_t alreadyHere;  // bytes that came with the header
    size_t chunk;        // bytes per arrival
    size_t window;       // bytes the client takes per pull
    bool download;       // reported in downloads.jsonl with the body's digest
  };
  const std::string download = "attachment; filename=\"x.bin\"";
  // The rows vary how bytes arrive against how they leave. In the second, nothing came with the
  // header, 7000 bytes arrive per step and the client takes at most 4096 per pull, so the adapter
  // has to keep the rest between pulls without losing its place.
  const Row rows[] = {
      {"a small page, all there at once (held for the content check)", "text/html", Html(1024), true, 1024, 1024,
       65536, false},
      {"a page that comes in pieces and leaves in smaller ones", "text/html", Html(200000), true, 0, 7000, 4096, false},
      {"a page held in a file", "text/html", Html(300000), false, 100, 65536, 65536, false},
      {"a download held in memory", "application/octet-stream", Filler(5000), true, 0, 512, 1000, true},
      {"a download held in a file", "application/octet-stream", Filler(700000), true, 0, 65536, 32768, true},
      {"a download too large to hold streams, copied as it goes", "application/octet-stream", Filler(3000000), true,
       0, 65536, 65536, true},
      {"a download of unknown length past the hold limit", "application/octet-stream", Filler(1500000), false, 0,
       65536, 65536, false},
  };
  Start();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Eight hex digits of the label's digest give each row its own URL, so no row can meet what an
    // earlier one left for the same address.
    const std::string url = "http://files.xrsm.test/" + Sha1Hex(row.label).substr(0, 8);
    const Exchange exchange = Run(Get(url, "files.xrsm.test"), {},
                                  Ok(row.type, row.declared ? std::optional(row.body.size()) : std::nullopt,
                                     row.download ? "Content-Disposition: " + download + "\r\n" : ""),
                                  {row.body, row.alreadyHere, row.chunk, false}, row.window);
    // Faults are calls the real proxy would refuse, for instance asking for the virgin body after
    // some of it was consumed. They are checked apart from the bytes, which could come out right
    // all the same.
    EXPECT_EQ(exchange.request.faults, std::vector<std::string>{});
    EXPECT_EQ(exchange.response.faults, std::vector<std::string>{});
    EXPECT_TRUE(exchange.response.bodyEnded);
    EXPECT_TRUE(exchange.response.bodyAtEnd);
    EXPECT_EQ(exchange.response.body.size(), row.body.size());
    // Digests are compared instead of the bodies, so a failure does not print megabytes; the size
    // check before it tells a lost tail from changed bytes.
    EXPECT_EQ(Sha1Hex(exchange.response.body), Sha1Hex(row.body));
  }
  // The download reports count as complete only once the runtime has ended, so the log is read
  // after this.
  Stop();
  for (const Row& row : rows) {
    if (!row.download) continue;
    // Exactly one report per body: none would mean it was missed, two that it was reported twice.
    // The rows looked up differ in size, so their digests cannot stand for each other.
    EXPECT_EQ(Log("downloads.jsonl", "\"sha1\":\"" + Sha1Hex(row.body) + "\"").size(), 1u) << row.label;
  }
}

TEST_F(AdapterTransactions, ABodyThatBreaksOffEndsBrokenWithWhatCame) {
  struct Case {
    const char* label;
    std::string type;
    size_t size;
    bool declared;
  };
  const Case cases[] = {
      {"a held page", "text/html", 100000, true},
      {"a streamed download", "application/octet-stream", 2000000, true},
  };
  Start();
  for (const Case& row : cases) {
    SCOPED_TRACE(row.label);
    const std::string body = row.type == "text/html" ? Html(row.size) : Filler(row.size);
    // The declared length is 1000 bytes more than will come, so a page of 100000 bytes announces
    // 101000, and breaksOff ends the origin's side early. The page is held in full first while the
    // download, past the hold limit, is already on its way to the client; both must end as broken.
    const Exchange exchange =
        Run(Get("http://files.xrsm.test/broken", "files.xrsm.test"), {},
            Ok(row.type, row.declared ? std::optional(row.size + 1000) : std::nullopt), {body, 0, 65536, true});
    EXPECT_EQ(exchange.response.faults, std::vector<std::string>{});
    EXPECT_TRUE(exchange.response.bodyEnded);
    EXPECT_FALSE(exchange.response.bodyAtEnd) << "a broken body must not look whole";
    // The bytes that did arrive are still delivered, all of them and unchanged.
    EXPECT_EQ(Sha1Hex(exchange.response.body), Sha1Hex(body));
  }
}

TEST_F(AdapterTransactions, RefusedMessagesAreAnsweredWithTheirPage) {
  struct Row {
    const char* label;
    std::string request;
    std::string posted;
    std::string response;  // empty: the request is refused
    std::string body;
    std::vector<std::string> pageHolds;
  };
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: ";
  // The plus signs are spaces in form encoding, so the digits form a card number only after the
  // form is decoded.
  const std::string card = "message=hello&card=4111+1111+1111+1111";
  // An empty response marks a row whose request is to be refused. The first row also checks that
  // the page names the category and the URL, the others only that a page came.
  const Row rows[] = {
      {"a refused category", Get("http://malware.test/start", "malware.test"), "", "", "",
       {"Website blocked", "Malware and phishing", "http://malware.test/start"}},
      {"a posted card number",
       "POST http://www.xrsm.test/form HTTP/1.1\r\nHost: www.xrsm.test\r\n" + form + std::to_string(card.size()) +
           "\r\n\r\n",
       card, "", "", {"<html"}},
      {"an archive that carries the test virus", Get("http://files.xrsm.test/v.zip", "files.xrsm.test"), "",
       Ok("application/zip", std::nullopt), StoredZip("eicar.com", TestVirus()), {"<html"}},
  };
  Start();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const Exchange exchange =
        Run(row.request, {row.posted, row.posted.size(), 65536, false}, row.response, {row.body, 0, 65536, false});
    // The refusal is looked for on the side the row expects it; for a refused request the response
    // part was never run.
    const fs::Outcome& refused = row.response.empty() ? exchange.request : exchange.response;
    EXPECT_EQ(refused.faults, std::vector<std::string>{});
    ASSERT_EQ(refused.answer, fs::Outcome::Answer::kAdapted);
    const auto& page = dynamic_cast<const fs::FakeMessage&>(*refused.adapted);
    EXPECT_FALSE(page.isRequest()) << "a page answers in the origin's place";
    EXPECT_EQ(page.statusLine.m_code, 200);
    EXPECT_EQ(page.fields().Find("Content-Type").value_or(""), "text/html");
    EXPECT_TRUE(refused.bodyAtEnd);
    std::string text = refused.body;
    // The page joins words with non-breaking spaces, which would hide a phrase such as "Website
    // blocked" from the plain search below. The loop ends because each pass removes one entity and
    // puts none back.
    for (size_t at; (at = text.find("&nbsp;")) != std::string::npos;) text.replace(at, 6, " ");
    for (const std::string& held : row.pageHolds) EXPECT_NE(text.find(held), std::string::npos) << held;
    EXPECT_EQ(refused.body.find("EICAR"), std::string::npos);
    // The first percent sign must be one followed by a semicolon, as in a style's "100%;". A page
    // with no percent sign passes too, since both searches then give npos.
    EXPECT_EQ(refused.body.find('%'), refused.body.find("%;")) << "a placeholder was left unfilled";
  }
}

TEST_F(AdapterTransactions, RewrittenAndPostedRequestsGoOnAsTheModuleLeftThem) {
  struct Row {
    const char* label;
    std::string request;
    std::string posted;
    fs::Outcome::Answer answer;
    std::vector<std::pair<std::string, std::string>> fields;  // expected in the request sent on
    std::vector<std::string> absent;
  };
  // The length is that of "message=hello", 13 bytes, and has to follow the posted text if that
  // changes.
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 13\r\n";
  const Row rows[] = {
      {"headers the policy rewrites", Get("http://www.xrsm.test/h", "www.xrsm.test", "Referer: http://secret.test/x\r\nDNT: 0\r\n"),
       "", fs::Outcome::Answer::kAdapted, {{"Referer", "http://proxy.invalid/"}, {"DNT", "1"}, {"User-Agent", "test"}}, {}},
      {"no header the policy rewrites", Get("http://www.xrsm.test/h", "www.xrsm.test"), "",
       fs::Outcome::Answer::kVirgin, {{"User-Agent", "test"}}, {"Referer", "DNT"}},
      {"a posted form that passes",
       "POST http://www.xrsm.test/form HTTP/1.1\r\nHost: www.xrsm.test\r\n" + form + "\r\n", "message=hello",
       fs::Outcome::Answer::kVirgin, {{"Content-Length", "13"}}, {}},
      {"a posted form with a header the policy rewrites",
       "POST http://www.xrsm.test/form HTTP/1.1\r\nHost: www.xrsm.test\r\nDNT: 0\r\n" + form + "\r\n",
       "message=hello", fs::Outcome::Answer::kAdapted, {{"DNT", "1"}, {"Content-Length", "13"}}, {}},
  };
  Start();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Nothing of the body came with the header and five bytes arrive per step, so the 13 bytes
    // come as 5, 5 and 3. The empty response makes Run return after the request.
    const Exchange exchange = Run(row.request, {row.posted, 0, 5, false}, "", {});
    EXPECT_EQ(exchange.request.faults, std::vector<std::string>{});
    // The virgin answer is required where no header changes, so a needless copy of the request
    // fails the test as much as a missing rewrite.
    ASSERT_EQ(exchange.request.answer, row.answer);
    EXPECT_TRUE(exchange.request.bodyAtEnd);
    EXPECT_EQ(exchange.request.body, row.posted);
    // When the virgin message goes on there is no adapted one to look at, so the same text is
    // parsed again for the checks below. No body is needed for them, as only the start line and
    // the fields are read.
    const std::shared_ptr<fs::FakeMessage> virgin = fs::FakeMessage::Parse(row.request, false);
    const fs::FakeMessage& sent =
        row.answer == fs::Outcome::Answer::kAdapted ? dynamic_cast<const fs::FakeMessage&>(*exchange.request.adapted)
                                                    : *virgin;
    EXPECT_TRUE(sent.isRequest());
    EXPECT_EQ(sent.StartLine(), row.request.substr(0, row.request.find("\r\n")));
    for (const auto& [name, value] : row.fields) EXPECT_EQ(sent.fields().Find(name).value_or("(none)"), value) << name;
    for (const std::string& name : row.absent) EXPECT_FALSE(sent.fields().Find(name)) << name;
  }
}

TEST_F(AdapterTransactions, AFollowedApprovalLinkGoesOnAsTheModuleLeftIt) {
  // Replaces the hosts file of SetUp and has to come before Start, so that the runtime starts with
  // the name it needs.
  m_folder.Write("hosts", "127.0.0.1 casino.test\n");
  Start();
  const Exchange refused = Run(Get("http://casino.test/", "casino.test"), {}, "", {});
  // Read after the page was made, so the wait below counts from a moment no earlier than the
  // link's own.
  const auto made = std::chrono::steady_clock::now();
  ASSERT_EQ(refused.request.answer, fs::Outcome::Answer::kAdapted);
  // A link carries the millisecond it was made and counts as stale until
  // the clock has passed it.
  while (std::chrono::steady_clock::now() - made < std::chrono::milliseconds(3)) std::this_thread::yield();
  const std::string& page = refused.request.body;
  struct Row {
    const char* label;  // the link's text on the page
  };
  for (const Row row : {Row{"Open this page once"}, Row{"Always allow this page"}}) {
    SCOPED_TRACE(row.label);
    // The text before the label is the end of the link's opening tag. From there the search goes
    // back to the nearest href, and what lies between is the address; 6 is the length of the href
    // attribute's name, equals sign and opening quote.
    const size_t label = page.find(std::string("\">") + row.label);
    ASSERT_NE(label, std::string::npos) << page;
    const size_t start = page.rfind("href=\"", label);
    ASSERT_NE(start, std::string::npos);
    std::string link = page.substr(start + 6, label - start - 6);
    // The page escapes the ampersands of the address; a browser would undo this before it follows
    // the link, so the test does too.
    for (size_t at; (at = link.find("&amp;")) != std::string::npos;) link.replace(at, 5, "&");
    ASSERT_NE(link.find("XrpxAuth"), std::string::npos) << link;
    // The module takes its marker out of the request line and lets the
    // request pass: the origin must get the bare URL.
    const Exchange followed = Run(Get(link, "casino.test"), {}, "", {});
    EXPECT_EQ(followed.request.faults, std::vector<std::string>{});
    // Adapted, not virgin: the URL that was asked for still carries the marker, so the request
    // line has to be replaced.
    ASSERT_EQ(followed.request.answer, fs::Outcome::Answer::kAdapted);
    const auto& sent = dynamic_cast<const fs::FakeMessage&>(*followed.request.adapted);
    EXPECT_TRUE(sent.isRequest());
    EXPECT_EQ(sent.StartLine(), "GET http://casino.test/ HTTP/1.1");
  }
}

TEST_F(AdapterTransactions, ExecutablesInAHeldArchiveAreReportedOneByOne) {
  const std::string archive = ReadFile(XRSM_TEST_DATA "/downloads/kit.zip");
  ASSERT_FALSE(archive.empty());
  Start();
  // The archive trickles in 200 bytes at a time and is declared in full. It must still reach the
  // client unchanged, since looking inside it is no reason to alter it.
  const Exchange exchange = Run(Get("http://files.xrsm.test/kit.zip", "files.xrsm.test"), {},
                                Ok("application/zip", archive.size()), {archive, 0, 200, false});
  EXPECT_EQ(exchange.response.faults, std::vector<std::string>{});
  EXPECT_EQ(Sha1Hex(exchange.response.body), Sha1Hex(archive));
  Stop();
  // Each digest must stand on exactly one line of the log, so an executable that is missed and one
  // that is reported twice both fail.
  for (const char* digest : {"64e9efdb5dc4ff1f7935ae9c245fea66876748dc", "f12a8fec6bbe9c0f5a536509f405cf22b16a1749"}) {
    EXPECT_EQ(Log("downloads.jsonl", std::string("\"sha1\":\"") + digest + "\"").size(), 1u) << digest;
  }
}

// A body the adapter cannot keep a copy of (its scratch folder cannot take
// a file), or a held one that grows past the hold limit, is not scanned:
// it goes on to the client whole, and the log says so.
TEST_F(AdapterTransactions, BodiesThatCannotBeKeptGoOnWholeUnscanned) {
  struct Row {
    const char* label;
    std::string type;
    std::string body;
    bool declared;
    bool storeFails;
    std::string logged;  // in adapter.jsonl
  };
  const std::string download = "Content-Disposition: attachment; filename=\"x.bin\"\r\n";
  const Row rows[] = {
      {"a held page past the hold limit", "text/html", Html(1500000), false, false, "\"event\":\"passed-unchecked\""},
      {"a held page that needs a file", "text/html", Html(300000), true, true, "\"what\":\"body copy\""},
      {"a held page of unknown length that needs a file", "text/html", Html(300000), false, true,
       "\"what\":\"body copy\""},
      {"a streamed download that needs a file", "application/octet-stream", Filler(3000000), true, true,
       "\"what\":\"body copy\""},
  };
  m_allowedProblems = {"\"what\":\"body copy\"", "\"what\":\"held body\""};
  Start();
  // The folder the runtime keeps body files in. The rows swap it while the runtime runs, so its
  // state is set anew for each.
  const std::filesystem::path bodies = m_options.runtimeFolder / "bodies";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::filesystem::remove_all(bodies);
    if (row.storeFails) {
      // A plain file takes the folder's name, so no file can be created beneath it. This fails
      // whatever rights the test runs with, where a write-protected folder would not stop an
      // administrator.
      std::ofstream(bodies.string()) << "not a folder";
    } else {
      std::filesystem::create_directories(bodies);
    }
    // The log grows over all rows and three of them look for the same text, so each row counts
    // from what was there before it.
    const size_t before = Log("adapter.jsonl", row.logged).size();
    const std::string url = "http://files.xrsm.test/" + Sha1Hex(row.label).substr(0, 8);
    const Exchange exchange =
        Run(Get(url, "files.xrsm.test"), {},
            Ok(row.type, row.declared ? std::optional(row.body.size()) : std::nullopt,
               row.type == "text/html" ? "" : download),
            {row.body, 0, 65536, false});
    EXPECT_EQ(exchange.response.faults, std::vector<std::string>{});
    EXPECT_TRUE(exchange.response.bodyEnded);
    EXPECT_TRUE(exchange.response.bodyAtEnd);
    EXPECT_EQ(exchange.response.body.size(), row.body.size());
    EXPECT_EQ(Sha1Hex(exchange.response.body), Sha1Hex(row.body));
    // The log is read while the runtime is still up, so the line has to be in the file by the time
    // Run returns.
    const std::vector<std::string> logged = Log("adapter.jsonl", row.logged);
    ASSERT_EQ(logged.size(), before + 1);
    // The newest line must name this row's URL, which shows that it is about this body and not a
    // late line from the row before.
    EXPECT_NE(logged.back().find(url), std::string::npos) << logged.back();
  }
  std::filesystem::remove_all(bodies);
  // A proper folder is put back before the runtime ends, so its last work does not meet the plain
  // file.
  std::filesystem::create_directories(bodies);
  Stop();
  for (const Row& row : rows) {
    if (!row.storeFails) continue;
    // The bare digest is searched for, in whatever field it may stand: a body that could not be
    // kept must not be reported as if it had been examined. The page that only grew too large is
    // left out of this check.
    EXPECT_EQ(Log("downloads.jsonl", Sha1Hex(row.body)).size(), 0u) << row.label;
  }
}

// A response whose request the adapter never saw (its transaction offers
// no shared identity, or one no request left) is scanned all the same,
// with its request's facts taken from the request Squid gives with it, or
// without them when there is none.
TEST_F(AdapterTransactions, AResponseWhoseRequestWasNotSeenIsScannedAllTheSame) {
  struct Row {
    const char* label;
    bool withCause;
    std::string shared;  // the identity offered, if any
    std::string type;
    std::string body;
    bool refused;
  };
  const std::string virusZip = StoredZip("eicar.com", TestVirus());
  // The second row's identity has 32 characters but belongs to no request, and the fourth's is too
  // short to be one. Both must fall back to the request given as cause, just as when no identity
  // is offered.
  const Row rows[] = {
      {"a page, no identity", true, "", "text/html", Html(5000), false},
      {"a page, an identity no request left", true, std::string(32, 'f'), "text/html", Html(5000), false},
      {"a virus, no identity", true, "", "application/zip", virusZip, true},
      {"a virus, an identity of the wrong length", true, "abc", "application/zip", virusZip, true},
      {"a virus, no request given either", false, "", "application/zip", virusZip, true},
  };
  Start();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string url = "http://files.xrsm.test/" + Sha1Hex(row.label).substr(0, 8);
    auto request = fs::FakeMessage::Parse(Get(url, "files.xrsm.test"), false);
    auto response = fs::FakeMessage::Parse(Ok(row.type, row.body.size()), true);
    // The host is built here and not through Run, because no request transaction may come first.
    // The null cause in the last row leaves the adapter with nothing but the response itself.
    fs::FakeXaction host(response, row.withCause ? request : nullptr, {row.body, 0, 65536, false});
    if (!row.shared.empty()) host.SetOption(AdapterOptions::kSharedName, row.shared);
    ScanXaction adapter(&host, Direction::kResponse, m_runtime);
    const fs::Outcome outcome = host.Run(adapter);
    EXPECT_EQ(outcome.faults, std::vector<std::string>{});
    EXPECT_TRUE(outcome.bodyAtEnd);
    if (!row.refused) {
      // Virgin and adapted are both accepted for a page that passes, as which one is used is not
      // the point here; the body must arrive unchanged either way.
      EXPECT_NE(outcome.answer, fs::Outcome::Answer::kBlocked);
      EXPECT_EQ(Sha1Hex(outcome.body), Sha1Hex(row.body));
      continue;
    }
    ASSERT_EQ(outcome.answer, fs::Outcome::Answer::kAdapted);
    EXPECT_FALSE(dynamic_cast<const fs::FakeMessage&>(*outcome.adapted).isRequest());
    EXPECT_NE(outcome.body.find("<html"), std::string::npos);
    EXPECT_EQ(outcome.body.find("EICAR"), std::string::npos);
    // This works in both directions: with a cause the page has to show its URL, and without one
    // the URL must not appear, since the adapter was never told it.
    EXPECT_EQ(outcome.body.find(url) != std::string::npos, row.withCause) << "the page names the request's URL";
  }
}

}  // namespace
}  // namespace xrsm::ecap

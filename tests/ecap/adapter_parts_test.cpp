// The adapter's parts that need no Squid: its options, the address book,
// URL hosts and response types, the body copy and the body Squid takes,
// and the table of transactions awaiting their responses.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "adapter_options.h"
#include "address_book.h"
#include "body_store.h"
#include "client_transaction.h"
#include "message_cut.h"
#include "outgoing_body.h"
#include "pending_table.h"
#include "test_digests.h"

namespace xrsm::ecap {
namespace {

// Each object owns a fresh folder and removes it with its contents when destroyed. Declare it
// before the stores that write into it, so that they are destroyed first.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the X's in place, which needs a writable array and not a string literal.
    // The path member copies the result before the array goes out of scope.
    char pattern[] = "/tmp/xrsm-ecap-test-XXXXXX";
    m_path = ::mkdtemp(pattern);
  }
  ~TempFolder() { std::filesystem::remove_all(m_path); }
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

using testfiles::Sha1Hex;

// The first call must accept its whole list. Each row after it holds one fault, such as a missing
// runtime, trailing letters, a number out of range or a misspelt option, so the option named in
// the message can be checked without ambiguity.
TEST(AdapterOptionsTest, ReadsEveryOptionAndRejectsWhatItCannotUse) {
  const AdapterOptions options = AdapterOptions::FromPairs({{"runtime", "/var/run/x"},
                                                            {"memory_body_limit", "4096"},
                                                            {"hold_limit", "65536"},
                                                            {"binary_check", "off"},
                                                            {"bypassable", "0"}});
  EXPECT_EQ(options.runtimeFolder, "/var/run/x");
  EXPECT_EQ(options.memoryBodyLimit, 4096u);
  EXPECT_EQ(options.holdLimit, 65536u);
  EXPECT_FALSE(options.binaryCheck);

  struct Row {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string named;  // what the message must name
  };
  const Row rows[] = {
      {{}, "runtime"},
      {{{"runtime", "/r"}, {"hold_limit", "12x"}}, "hold_limit"},
      {{{"runtime", "/r"}, {"hold_limit", "99999999999"}}, "hold_limit"},
      {{{"runtime", "/r"}, {"pending_seconds", "-1"}}, "pending_seconds"},
      {{{"runtime", "/r"}, {"binary_check", "maybe"}}, "binary_check"},
      {{{"runtime", "/r"}, {"polcy", "/p"}}, "polcy"},
      {{{"runtime", "/r"}, {"max_pending", "0"}}, "max_pending"},
  };
  for (const Row& row : rows) {
    // A try block is used instead of EXPECT_THROW because the text of the exception is checked
    // too. ADD_FAILURE records the row and lets the loop go on; another exception type would leave
    // the loop and fail the test.
    try {
      AdapterOptions::FromPairs(row.pairs);
      ADD_FAILURE() << "accepted, expected a problem with " << row.named;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(row.named), std::string::npos) << e.what();
    }
  }
}

TEST(AddressBookTest, ResolvesLiteralsHostsFileNamesAndLocalhostOnly) {
  TempFolder folder;
  const auto hosts = folder.path() / "hosts";
  {
    // The inner block closes the stream, and so flushes it, before Load reads the file.
    std::ofstream out(hosts);
    // The run of letters alone is kMaxLineBytes long, so its line is over the limit whatever that
    // constant is. The last line gives files.xrsm.test a second address ending in 9; the row that
    // expects 1 would fail if later entries won.
    out << "# the lab\n127.0.0.1 Files.Xrsm.Test www.xrsm.test # both\n::1 six.test\n"
        << "10.0.0.1 " << std::string(AddressBook::kMaxLineBytes, 'a') << " long.test\n"
        << "not-an-address bad.test\n127.0.0.9 files.xrsm.test\n";
  }
  const AddressBook book = AddressBook::Load(hosts);
  struct Row {
    const char* host;
    uint32_t family;  // 0: unknown
    uint8_t first;
    uint8_t last;
  };
  // Literal addresses and names under localhost resolve without a line in the file.
  // localhost.example must stay unknown, since localhost counts there only as the last label.
  const Row rows[] = {
      {"files.xrsm.test", XRSM_AF_INET, 127, 1},  // the first entry of a name wins, case is ignored
      {"WWW.XRSM.TEST", XRSM_AF_INET, 127, 1},
      {"six.test", XRSM_AF_INET6, 0, 1},
      {"192.0.2.7", XRSM_AF_INET, 192, 7},
      {"[2001:db8::5]", XRSM_AF_INET6, 0x20, 5},
      {"app.localhost", XRSM_AF_INET, 127, 1},
      {"long.test", 0, 0, 0},  // its line is longer than the book reads
      {"bad.test", 0, 0, 0},
      {"example.com", 0, 0, 0},  // only DNS knows it
      {"localhost.example", 0, 0, 0},
  };
  for (const Row& row : rows) {
    const auto address = book.Resolve(row.host);
    if (row.family == 0) {
      EXPECT_FALSE(address) << row.host;
      continue;
    }
    ASSERT_TRUE(address) << row.host;
    EXPECT_EQ(address->family, row.family) << row.host;
    EXPECT_EQ(address->address[0], row.first) << row.host;
    // An IPv4 address fills 4 bytes and an IPv6 one 16, so the last byte is at index 3 or 15. For
    // 2001:db8::5 the first byte is 0x20 and the last is 5.
    EXPECT_EQ(address->address[row.family == XRSM_AF_INET ? 3 : 15], row.last) << row.host;
  }
}

TEST(MessageFactsTest, HostsOfUrlsAndTheTypeBitsOfResponses) {
  struct UrlRow {
    const char* url;
    const char* host;  // null: none
    uint16_t port;
  };
  const UrlRow urls[] = {
      {"http://Casino.Test:8080/a?b", "casino.test", 8080}, {"https://user:pw@bank.test/x", "bank.test", 443},
      {"http://[::1]:3128/", "::1", 3128},                  {"files.test:443", "files.test", 443},
      {"http://host.test:99999/", nullptr, 0},              {"http:///nohost", nullptr, 0},
      {"http://[::1/", nullptr, 0},
  };
  for (const UrlRow& row : urls) {
    const auto host = HostOfUrl(row.url);
    if (row.host == nullptr) {
      EXPECT_FALSE(host) << row.url;
      continue;
    }
    ASSERT_TRUE(host) << row.url;
    EXPECT_EQ(host->host, row.host) << row.url;
    EXPECT_EQ(host->port, row.port) << row.url;
  }
  struct TypeRow {
    const char* type;
    const char* disposition;
    uint32_t bits;
  };
  // An archive type outweighs the disposition: application/gzip sent as an attachment stays
  // kTypeArchive, while text/html sent that way becomes kTypeDownload instead of kTypePage. An
  // empty type counts as a download.
  const TypeRow types[] = {
      {"application/zip", "", kTypeArchive},      {"application/octet-stream", "", kTypeDownload},
      {"application/gzip", "attachment; filename=a.tar.gz", kTypeArchive},
      {"application/x-7z-compressed", "", kTypeArchive},
      {"application/x-msdownload", "attachment", kTypeDownload},
      {"", "", kTypeDownload},                    {"text/html", "attachment; filename=a.exe", kTypeDownload},
      {"text/html", "inline", kTypePage},         {"application/json", "", kTypePage},
      {"image/png", "", kTypeMedia},              {"video/mp4", "", kTypeMedia},
  };
  for (const TypeRow& row : types) {
    EXPECT_EQ(ResponseTypeBits(row.type, row.disposition), row.bits) << row.type << " / " << row.disposition;
  }
}

TEST(BodyStoreTest, SpillsToAFileItRemovesAndDigestsEveryByte) {
  TempFolder folder;
  std::string path;
  const std::string bytes(5000, 'q');
  {
    // With a memory limit of 3000 the first 2000 bytes stay in memory; the next 3000 would make
    // 5000, so the store moves to a file. The block ends the store's life while the folder still
    // exists, which lets the check after it see that the store itself removed the file.
    BodyStore store(folder.path(), 3000);
    ASSERT_TRUE(store.Append(std::string_view(bytes).substr(0, 2000)));
    EXPECT_FALSE(store.inFile());
    ASSERT_TRUE(store.Append(std::string_view(bytes).substr(2000)));
    ASSERT_TRUE(store.inFile());
    // For file storage the piece's bytes field holds the file's path, and for memory storage the
    // body itself, so readers must look at storage first.
    const hostkit::PieceContent piece = store.Piece();
    EXPECT_EQ(piece.storage, XRSM_STORAGE_FILE);
    path = piece.bytes;
    // The size covers the 2000 bytes that were in memory before, which proves that they were moved
    // and not left behind.
    EXPECT_EQ(std::filesystem::file_size(path), bytes.size());
    const auto digest = store.Digest();
    std::string hex;
    for (uint8_t byte : digest) {
      static const char kDigits[] = "0123456789abcdef";
      hex.push_back(kDigits[byte >> 4]);
      hex.push_back(kDigits[byte & 15]);
    }
    EXPECT_EQ(hex, Sha1Hex(bytes));
    EXPECT_FALSE(store.Append("late")) << "appending after the digest was taken";
  }
  EXPECT_FALSE(std::filesystem::exists(path)) << "the store's file outlived it";

  BodyStore small(folder.path(), 3000);
  ASSERT_TRUE(small.Append("short body"));
  const hostkit::PieceContent piece = small.Piece();
  EXPECT_EQ(piece.storage, XRSM_STORAGE_MEMORY);
  EXPECT_EQ(piece.bytes, "short body");

  // The 14 bytes exceed the limit of 4 and need a file, which cannot be created in a folder that
  // does not exist. The append fails as a whole and nothing counts as kept.
  BodyStore nowhere(folder.path() / "missing", 4);
  EXPECT_FALSE(nowhere.Append("more than four"));
  EXPECT_NE(nowhere.problem().find("missing"), std::string::npos) << nowhere.problem();
  EXPECT_EQ(nowhere.kept(), 0u);

  // What a store kept before it failed stays whole and counted: a held
  // body goes on from it.
  BodyStore partly(folder.path() / "missing", 4);
  ASSERT_TRUE(partly.Append("abc"));
  EXPECT_FALSE(partly.Append("defg"));
  // One more byte would fit, since 3 + 1 is within the limit of 4, yet it is refused: after a
  // failed append the body has a gap, and later bytes must not close over it.
  EXPECT_FALSE(partly.Append("h"));
  EXPECT_FALSE(partly.inFile());
  EXPECT_EQ(partly.kept(), 3u);
  EXPECT_EQ(partly.memory(), "abc");
}

// Runs a_work in a child process whose files may grow to a_fileLimit
// bytes at most, so that writing past it fails as on a full disk; answers
// what a_work answered (an empty text when all its checks held).
std::string WithFileLimit(rlim_t a_fileLimit, const std::function<std::string()>& a_work) {
  int pipe[2];
  if (::pipe(pipe) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    // Writing past the limit raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored the write fails with an error, which is the path under test.
    std::signal(SIGXFSZ, SIG_IGN);
    // The hard limit is lowered as well, and an ordinary process cannot raise it again. That is
    // why this happens in a child and not in the test process.
    const rlimit limit{a_fileLimit, a_fileLimit};
    std::string answer = ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? a_work() : "setrlimit failed";
    // Leaving by _exit skips exit handlers and the flushing of output buffers inherited from the
    // parent. The child's copy of the caller's TempFolder is not destroyed either, so the folder
    // is still there for the parent's checks.
    const bool written = ::write(pipe[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(pipe[1]);
  std::string answer;
  char buffer[512];
  // Reading ends when both copies of the write end are closed: the parent's, just above, and the
  // child's at its exit. It comes before waitpid because a child blocked on a full pipe would
  // never exit.
  for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(got));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child did not report";
  return answer;
}

// A store whose file cannot be written keeps what it held intact and says
// how much that is: what went to the file before the write failed, or, when
// its memory could not be moved to the file, the memory.
TEST(BodyStoreTest, AFileThatCannotBeWrittenLeavesWhatWasKeptIntact) {
  TempFolder folder;
  std::string bytes;
  // The repeating alphabet makes lost or shifted bytes show up in the comparison, unless the shift
  // is a multiple of 26.
  for (int i = 0; i < 8000; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
  // The store holds 2000 bytes in memory when 3000 more force it into a file. With a file limit of
  // 4096 the move succeeds and 2096 of the new bytes fit, so 4096 are kept. With a limit of 1000
  // the move itself fails, and the 2000 bytes stay in memory.
  const struct {
    const char* name;
    rlim_t fileLimit;
    uint64_t kept;
    bool inFile;
  } cases[] = {
      {"the write after the move to a file fails midway", 4096, 4096, true},
      {"the move of memory to a file fails", 1000, 2000, false},
  };
  for (const auto& row : cases) {
    const std::string answer = WithFileLimit(row.fileLimit, [&]() -> std::string {
      BodyStore store(folder.path(), 3000);
      if (!store.Append(std::string_view(bytes).substr(0, 2000))) return "the first bytes were not kept";
      if (store.Append(std::string_view(bytes).substr(2000, 3000))) return "the write did not fail";
      if (store.problem().empty()) return "no problem told";
      if (store.Append("more")) return "appending after a failure";
      if (store.kept() != row.kept) return "kept " + std::to_string(store.kept());
      if (store.inFile() != row.inFile) return "in a file: " + std::to_string(store.inFile());
      std::string held = store.memory();
      // For a store in a file the memory copy is replaced by the file's first kept() bytes. pread
      // reads at offset 0 without moving the descriptor's position.
      if (store.inFile()) {
        held.resize(store.kept());
        if (::pread(store.descriptor(), held.data(), held.size(), 0) != static_cast<ssize_t>(held.size())) {
          return "the file cannot be read";
        }
      }
      if (held != bytes.substr(0, row.kept)) return "what was kept is not the start of the body";
      if (!store.inFile() && !std::filesystem::is_empty(folder.path())) return "a file was left behind";
      return "";
    });
    EXPECT_EQ(answer, "") << row.name;
    // By now the store was destroyed in the child when the lambda returned, so an empty folder
    // shows that its file went with it.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << row.name;
  }
}

TEST(OutgoingBodyTest, AFileGoesOutBeforeWhatIsAppendedInTheOrderTaken) {
  TempFolder folder;
  const auto file = folder.path() / "held";
  std::string held;
  for (int i = 0; i < 100000; ++i) held.push_back(static_cast<char>('a' + i % 26));
  // The temporary stream is closed at the end of this statement, so the whole file is on disk
  // before ServeFile opens it. The extra text checks that serving stops at the promised size and
  // not at the end of the file.
  std::ofstream(file, std::ios::binary) << held << "tail that is not served";
  OutgoingBody body;
  ASSERT_TRUE(body.ServeFile(file.string(), held.size()));
  body.Append("after");
  std::string taken;
  // 100005 bytes at up to 7000 a turn need about 15 turns. The guard ends the loop if the body
  // never becomes empty, and the comparison after it then fails.
  for (int guard = 0; guard < 1000 && !body.empty(); ++guard) {
    // Content lends a view and takes nothing away; Shift drops the bytes. The copy is therefore
    // made before the shift.
    const std::string_view ready = body.Content(0, 7000);  // Squid takes what fits
    ASSERT_FALSE(ready.empty());
    taken.append(ready);
    body.Shift(ready.size());
  }
  EXPECT_EQ(taken, held + "after");
  EXPECT_TRUE(body.problem().empty()) << body.problem();

  OutgoingBody shorter;
  // The file has 100023 bytes with its tail, fewer than the 101000 asked for, so ServeFile must
  // refuse at once instead of running short midway.
  EXPECT_FALSE(shorter.ServeFile(file.string(), held.size() + 1000)) << "a file shorter than promised";
  EXPECT_FALSE(shorter.ServeFile((folder.path() / "none").string(), 1));
}

TEST(PendingTableTest, TakesOnceAndDropsTheOldestAndTheExpired) {
  auto ledger = std::make_shared<TransactionLedger>();
  auto make = [&](const char* a_id) {
    return std::make_shared<ClientTransaction>(ledger, hostkit::ModuleExports{}, hostkit::HostMemory{}, 0, nullptr,
                                               a_id);
  };
  // The table holds two entries for up to 60 seconds. Put and Sweep are given the time, so the
  // test sets ages by arithmetic and does not sleep.
  PendingTable table(2, std::chrono::seconds(60));
  const auto start = PendingTable::Clock::now();
  table.Put(make("a"), start);
  table.Put(make("b"), start + std::chrono::seconds(1));
  table.Put(make("c"), start + std::chrono::seconds(2));  // over the limit: "a" goes
  EXPECT_EQ(table.Take("a"), nullptr);
  ASSERT_NE(table.Take("b"), nullptr);
  EXPECT_EQ(table.Take("b"), nullptr) << "taken twice";
  table.Sweep(start + std::chrono::seconds(63));  // "c" waited 61 s
  EXPECT_EQ(table.size(), 0u);
}

}  // namespace
}  // namespace xrsm::ecap

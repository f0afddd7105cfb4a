// The body of the message under scan, and the transaction-record accessors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "scan_data_fixture.h"
#include "support/xrpx_error.h"

namespace xrsm_test {
namespace {

using namespace xrsm::hostkit;
using Vantle::CHttpScanData;
using Vantle::PieceStorage;
using Vantle::ScopeFile;
using Vantle::XrpxError;

// --- attaching a body ------------------------------------------------------------

TEST_F(ScanDataTest, SettingTheBodyTwiceKeepsOnlyTheSecondAndDeletesTheFirstFile) {
  // An attached body file belongs to the message: replacing the body deletes the file, so the
  // caller must not rely on the old path afterwards. The three pieces at the end are the status
  // line, the header and one body, which shows that the second body took the place of the first.
  TestFolder folder;
  const std::string first = folder.Write("first", "first body");
  const std::string second = folder.Write("second", "second body");
  auto data = Wrap({StatusLine("HTTP/1.1 200 OK"), HeaderLine("A: 1")});
  // The size argument does not count for a File piece: 999 goes in and the piece records 0.
  ASSERT_EQ(data->SetBody(HostPath(first), PieceStorage::File, 999), Vantle::kScanOk);
  EXPECT_EQ(data->GetBodyPiece()->length, 0u) << "a File piece has no length";
  ASSERT_EQ(data->SetBody(HostPath(second), PieceStorage::File, 0), Vantle::kScanOk);
  EXPECT_FALSE(FileExists(first));
  EXPECT_TRUE(FileExists(second));
  const auto views = GiveBack(*data);
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[2].kind, XRSM_PIECE_BODY);
  EXPECT_EQ(views[2].bytes, second);
}

// The buffer changes owner only when SetBody succeeds. A message without pieces has nothing to
// attach a body to, so the bytes are still live after the refusal and the test has to release them
// itself.
TEST_F(ScanDataTest, SetBodyOnAnEmptyMessageAttachesNothingAndLeavesTheDataToTheCaller) {
  auto data = Wrap({});
  char* bytes = HostPath("payload");
  EXPECT_EQ(data->SetBody(bytes, PieceStorage::Memory, 7), Vantle::kScanNoBody);
  EXPECT_EQ(data->GetPieceCount(), 0u);
  EXPECT_TRUE(Tracker().IsLive(bytes));
  Memory().release(bytes);
}

// The old body may be dropped only once its successor exists. Here the new piece fails, so the
// message still ends in "old" and the new bytes remain the caller's to release.
TEST_F(ScanDataTest, SetBodyWhenThePieceCannotBeAllocated) {
  auto data = Wrap({StatusLine("HTTP/1.1 200 OK"), MemoryBody("old")});
  char* bytes = HostPath("new");
  // Armed after the buffer has been allocated, so that the failure hits the allocation inside
  // SetBody and not the one in HostPath.
  Tracker().FailAttempt(0);
  EXPECT_EQ(data->SetBody(bytes, PieceStorage::Memory, 3), Vantle::kScanNoMemory);
  Memory().release(bytes);
  EXPECT_EQ(Texts(GiveBack(*data)), (std::vector<std::string>{"HTTP/1.1 200 OK", "old"}));
}

// The caller keeps its own buffer, because the piece points to a separate live block from the host
// allocator. The host can then free that block together with the rest of the chain.
TEST_F(ScanDataTest, SetBodyCopyAttachesAHostCopy) {
  auto data = Wrap({StatusLine("HTTP/1.1 200 OK"), MemoryBody("old")});
  const std::string page = "<html>page</html>";
  ASSERT_EQ(data->SetBodyCopy(page.data(), static_cast<uint32_t>(page.size())), Vantle::kScanOk);
  const MessagePiece* body = data->GetBodyPiece();
  ASSERT_NE(body, nullptr);
  EXPECT_NE(body->data, page.data());
  EXPECT_TRUE(Tracker().IsLive(body->data));
  EXPECT_EQ(std::string(static_cast<const char*>(data->GetBodyData()), body->length), page);
  EXPECT_EQ(data->GetBodySize(), static_cast<int64_t>(page.size()));
  EXPECT_EQ(Texts(GiveBack(*data)), (std::vector<std::string>{"HTTP/1.1 200 OK", page}));
}

// A null source with a size and a failed allocation give different codes, and neither leaves a
// half-attached body behind.
TEST_F(ScanDataTest, SetBodyCopyFailures) {
  auto data = Wrap({StatusLine("HTTP/1.1 200 OK")});
  EXPECT_EQ(data->SetBodyCopy(nullptr, 3), Vantle::kScanMissingArgument);
  Tracker().FailAttempt(0);
  EXPECT_EQ(data->SetBodyCopy("abc", 3), Vantle::kScanNoMemory);
  EXPECT_FALSE(data->HasBody());

  // Without pieces the copy cannot be attached and is given back at once.
  auto empty = Wrap({});
  EXPECT_EQ(empty->SetBodyCopy("abc", 3), Vantle::kScanNoBody);
}

// Zero bytes still make a body. GetBodySize answers 0 for an empty body and for a missing one, so
// only HasBody tells the two apart.
TEST_F(ScanDataTest, EmptyBodyCopyIsAnEmptyMemoryBody) {
  auto data = Wrap({StatusLine("HTTP/1.1 200 OK")});
  ASSERT_EQ(data->SetBodyCopy("", 0), Vantle::kScanOk);
  ASSERT_TRUE(data->HasBody());
  EXPECT_EQ(data->GetBodySize(), 0);
}

// --- body facts -----------------------------------------------------------------------

TEST_F(ScanDataTest, BodyIsOnlyTheLastPieceOfKindBody) {
  // The last piece is a header here, so the readers answer null and 0 and do not report an error.
  auto noBody = Wrap({StatusLine("HTTP/1.1 200 OK"), HeaderLine("A: 1")});
  EXPECT_FALSE(noBody->HasBody());
  EXPECT_EQ(noBody->GetBodyData(), nullptr);
  EXPECT_EQ(noBody->GetBodySize(), 0);

  auto memory = Wrap({StatusLine("HTTP/1.1 200 OK"), MemoryBody(std::string(100, 'm'))});
  EXPECT_TRUE(memory->HasBody());
  EXPECT_EQ(memory->GetBodySize(), 100);
}

// For a File body GetBodyData returns the path, not the content, and the size is looked up on disk
// at each call. The same object answers 321 while the file exists and -1 once it is gone, so
// callers must expect a negative size.
TEST_F(ScanDataTest, FileBodySizeIsTheFileSizeOrMinusOne) {
  TestFolder folder;
  const std::string path = folder.Write("body", std::string(321, 'f'));
  auto data = Wrap({StatusLine("HTTP/1.1 200 OK"), FileBody(path)});
  EXPECT_STREQ(static_cast<const char*>(data->GetBodyData()), path.c_str());
  EXPECT_EQ(data->GetBodySize(), 321);
  ::unlink(path.c_str());
  EXPECT_EQ(data->GetBodySize(), -1);
}

// --- ReadBody --------------------------------------------------------------------------

TEST_F(ScanDataTest, ReadBodyMemoryCapacityRules) {
  const std::string bytes(100, 'r');
  auto data = Wrap({StatusLine("HTTP/1.1 200 OK"), MemoryBody(bytes)});
  struct Row {
    uint32_t capacity;
    int32_t status;
    uint32_t capacityAfter;
  };
  // The capacity is input and output at once. On success it becomes the number of bytes read, so
  // 4096 comes back as 100; when the buffer is too small it stays at 99 and does not tell the size
  // needed.
  const Row rows[] = {{99, Vantle::kScanTooSmall, 99}, {100, Vantle::kScanOk, 100}, {4096, Vantle::kScanOk, 100}};
  for (const Row& row : rows) {
    std::vector<char> buffer(row.capacity, '#');
    uint32_t capacity = row.capacity;
    EXPECT_EQ(data->ReadBody(buffer.data(), &capacity), row.status) << "capacity " << row.capacity;
    EXPECT_EQ(capacity, row.capacityAfter) << "capacity " << row.capacity;
    if (row.status == Vantle::kScanOk) {
      EXPECT_EQ(std::string(buffer.data(), capacity), bytes);
    }
  }
  char buffer[8];
  EXPECT_EQ(data->ReadBody(buffer, nullptr), Vantle::kScanMissingArgument);
}

TEST_F(ScanDataTest, ReadBodyFromFile) {
  TestFolder folder;
  const std::string path = folder.Write("body", "0123456789");
  auto data = Wrap({StatusLine("HTTP/1.1 200 OK"), FileBody(path)});
  char buffer[16];
  uint32_t capacity = 9;
  EXPECT_EQ(data->ReadBody(buffer, &capacity), Vantle::kScanTooSmall);
  EXPECT_EQ(capacity, 9u);
  capacity = sizeof buffer;
  ASSERT_EQ(data->ReadBody(buffer, &capacity), Vantle::kScanOk);
  EXPECT_EQ(std::string(buffer, capacity), "0123456789");
  ::unlink(path.c_str());
  // The successful read has set capacity to 10, so it is restored to the full buffer size before
  // the next call. The failed read must then leave it alone.
  capacity = sizeof buffer;
  EXPECT_EQ(data->ReadBody(buffer, &capacity), Vantle::kScanFileError);
  EXPECT_EQ(capacity, sizeof buffer);
}

// Buffer and capacity are valid in these calls, so the status depends on the message alone. A
// message that lacks only the body and one without pieces get the same answer.
TEST_F(ScanDataTest, ReadBodyWithoutBodyOrWithACorruptBody) {
  char buffer[16];
  uint32_t capacity = sizeof buffer;
  auto noBody = Wrap({StatusLine("HTTP/1.1 200 OK")});
  EXPECT_EQ(noBody->ReadBody(buffer, &capacity), Vantle::kScanNoBody);
  auto noPieces = Wrap({});
  EXPECT_EQ(noPieces->ReadBody(buffer, &capacity), Vantle::kScanNoBody);

  // A body whose data pointer the host left out.
  for (int32_t storage : {XRSM_STORAGE_MEMORY, XRSM_STORAGE_FILE}) {
    auto data = Wrap({StatusLine("HTTP/1.1 200 OK"), MemoryBody("abcde")});
    MessagePiece* body = data->GetPieces().back();
    // Released before the pointer is cleared, since nothing would refer to the block afterwards.
    // The piece keeps its length of 5.
    Memory().release(body->data);
    body->data = nullptr;
    body->storage = storage;
    capacity = sizeof buffer;
    EXPECT_EQ(data->ReadBody(buffer, &capacity), Vantle::kScanMissingArgument) << "storage " << storage;
    // A memory body needs no loading, so the call succeeds without minding the null pointer, while
    // a file body needs its path. The size follows the same split: 5 comes from the length field,
    // and -1 from a file that cannot be looked up.
    EXPECT_EQ(data->LoadBodyToMemory(), storage == XRSM_STORAGE_FILE ? Vantle::kScanMissingArgument : Vantle::kScanOk);
    EXPECT_EQ(data->GetBodySize(), storage == XRSM_STORAGE_FILE ? -1 : 5);
  }
}

// --- LoadBodyToMemory ---------------------------------------------------------------------

TEST_F(ScanDataTest, LoadBodyToMemoryTurnsTheFileIntoAMemoryBody) {
  TestFolder folder;
  // At 70003 bytes the content is larger than 64 KiB, and its distinct tail shows that the last
  // part arrived as well.
  const std::string bytes = std::string(70000, 'z') + "end";
  const std::string path = folder.Write("body", bytes);
  auto data = Wrap({StatusLine("HTTP/1.1 200 OK"), FileBody(path)});
  // Success turns the piece over as a whole: storage, length and data all change, and the file is
  // deleted because the memory block now holds the body.
  ASSERT_EQ(data->LoadBodyToMemory(), Vantle::kScanOk);
  EXPECT_FALSE(FileExists(path));
  const MessagePiece* body = data->GetBodyPiece();
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->storage, XRSM_STORAGE_MEMORY);
  EXPECT_EQ(body->length, bytes.size());
  EXPECT_EQ(data->GetBodySize(), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(Texts(GiveBack(*data)).back(), bytes);
}

// Reading no bytes is the full content of an empty file and must not be taken for a failed read.
// The file is deleted here as well.
TEST_F(ScanDataTest, LoadBodyToMemoryOfAnEmptyFile) {
  TestFolder folder;
  const std::string path = folder.Write("body", "");
  auto data = Wrap({StatusLine("HTTP/1.1 200 OK"), FileBody(path)});
  ASSERT_EQ(data->LoadBodyToMemory(), Vantle::kScanOk);
  EXPECT_FALSE(FileExists(path));
  EXPECT_EQ(data->GetBodySize(), 0);
}

// The unchanged pointer and allocation count show that a body already in memory is left in place
// and not copied again.
TEST_F(ScanDataTest, LoadBodyToMemoryWithNothingToDo) {
  auto memory = Wrap({StatusLine("HTTP/1.1 200 OK"), MemoryBody("abc")});
  const void* before = memory->GetBodyData();
  const size_t allocations = Tracker().Allocations();
  EXPECT_EQ(memory->LoadBodyToMemory(), Vantle::kScanOk);
  EXPECT_EQ(memory->GetBodyData(), before);
  EXPECT_EQ(Tracker().Allocations(), allocations);

  auto noBody = Wrap({StatusLine("HTTP/1.1 200 OK")});
  EXPECT_EQ(noBody->LoadBodyToMemory(), Vantle::kScanNoBody);
}

// Every failure keeps the file and the File piece exactly as they were.
TEST_F(ScanDataTest, LoadBodyToMemoryFailuresKeepTheFileBody) {
  TestFolder folder;
  const std::string path = folder.Write("body", "content");

  auto missing = Wrap({StatusLine("HTTP/1.1 200 OK"), FileBody(folder.Path("missing"))});
  EXPECT_EQ(missing->LoadBodyToMemory(), Vantle::kScanFileError);
  EXPECT_EQ(missing->GetBodyPiece()->storage, XRSM_STORAGE_FILE);

  auto noMemory = Wrap({StatusLine("HTTP/1.1 200 OK"), FileBody(path)});
  // The file may be deleted only after its content is in memory, so a failed allocation has to
  // leave both the path and the file intact.
  Tracker().FailAttempt(0);
  EXPECT_EQ(noMemory->LoadBodyToMemory(), Vantle::kScanNoMemory);
  EXPECT_TRUE(FileExists(path));
  EXPECT_STREQ(static_cast<const char*>(noMemory->GetBodyData()), path.c_str());
  GiveBack(*noMemory);

  // More than a memory piece can count.
  const std::string huge = folder.Path("huge");
  const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // Setting the size alone makes the file one byte larger than the limit without writing its
  // content.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(Vantle::kMaxMemoryBodySize) + 1), 0);
  ::close(fd);
  auto tooLarge = Wrap({StatusLine("HTTP/1.1 200 OK"), FileBody(huge)});
  EXPECT_EQ(tooLarge->LoadBodyToMemory(), Vantle::kScanTooSmall);
  // The stated capacity is far larger than the single byte behind it. The size check has to refuse
  // the file before anything is written, or the read would run past that byte.
  uint32_t capacity = UINT32_MAX;
  char one;
  EXPECT_EQ(tooLarge->ReadBody(&one, &capacity), Vantle::kScanTooSmall);
  EXPECT_TRUE(FileExists(huge));
  EXPECT_EQ(tooLarge->GetBodyPiece()->storage, XRSM_STORAGE_FILE);
}

// A file that holds more than its size said (here a kernel file whose size
// reads as 0) cannot be read completely: the body stays the file, and no
// bytes that were not read stand as the body.
TEST_F(ScanDataTest, LoadBodyToMemoryOfAFileThatCannotBeReadCompletely) {
  auto data = Wrap({StatusLine("HTTP/1.1 200 OK"), FileBody("/proc/self/status")});
  // An empty file also reports size 0 but loads with kScanOk. What tells this one apart is that
  // there are bytes to read beyond the reported size.
  EXPECT_EQ(data->LoadBodyToMemory(), Vantle::kScanFileError);
  const MessagePiece* body = data->GetBodyPiece();
  EXPECT_EQ(body->storage, XRSM_STORAGE_FILE);
  EXPECT_STREQ(static_cast<const char*>(body->data), "/proc/self/status");
  GiveBack(*data);  // the host keeps its file
}

// --- CloneBodyToFile ----------------------------------------------------------------------

struct CloneFailure {
  const char* name;
  // Neither code nor message identifies a failure alone. Three failures share -8, and a missing
  // body and a body without data share one message but differ in -1 and -3, so both fields are
  // compared.
  int32_t code;
  const char* message;
};

// Cloning reports its failures by exception and not by a kScan code. Besides the exception, this
// checks that a failed clone leaves no partial file at the target path.
void ExpectCloneFailure(const CHttpScanData& a_data, const std::string& a_path, const CloneFailure& a_expected) {
  try {
    ScopeFile file = a_data.CloneBodyToFile(a_path);
    ADD_FAILURE() << a_expected.name << ": no exception";
  } catch (const XrpxError& error) {
    EXPECT_EQ(error.code(), a_expected.code) << a_expected.name;
    EXPECT_STREQ(error.what(), a_expected.message) << a_expected.name;
  }
  if (!a_path.empty()) {
    EXPECT_FALSE(FileExists(a_path)) << a_expected.name << ": file left behind";
  }
}

TEST_F(ScanDataTest, CloneBodyToFileFailures) {
  TestFolder folder;
  const std::string target = folder.Path("clone");
  const std::string empty = folder.Write("empty", "");

  auto noBody = Wrap({StatusLine("HTTP/1.1 200 OK")});
  ExpectCloneFailure(*noBody, target, {"no body", -1, "CHttpScanData::CloneBodyToFile, payload cannot be convert"});

  auto memory = Wrap({StatusLine("HTTP/1.1 200 OK"), MemoryBody("abc")});
  ExpectCloneFailure(*memory, "", {"empty path", -3, "CHttpScanData::CloneBodyToFile, file name cannot be empty"});
  ExpectCloneFailure(*memory, folder.Path("no/such/folder/clone"),
                     {"output cannot be opened", -8, "CHttpScanData::CloneBodyToFile, open output file failed"});

  auto missingSource = Wrap({StatusLine("HTTP/1.1 200 OK"), FileBody(folder.Path("missing"))});
  ExpectCloneFailure(*missingSource, target,
                     {"source cannot be opened", -8, "CHttpScanData::CloneBodyToFile, open source file failed"});

  // An empty source file is an error for cloning, although LoadBodyToMemory accepts one.
  auto emptySource = Wrap({StatusLine("HTTP/1.1 200 OK"), FileBody(empty)});
  ExpectCloneFailure(*emptySource, target,
                     {"empty source file", -8, "CHttpScanData::CloneBodyToFile, write file state bad!"});
  EXPECT_TRUE(FileExists(empty)) << "the source is the host's";

  auto corrupt = Wrap({StatusLine("HTTP/1.1 200 OK"), MemoryBody("abc")});
  MessagePiece* body = corrupt->GetPieces().back();
  Memory().release(body->data);
  // The length still says 3, so the pointer has to be checked by itself before the bytes are
  // copied.
  body->data = nullptr;
  ExpectCloneFailure(*corrupt, target,
                     {"body without data", -3, "CHttpScanData::CloneBodyToFile, payload cannot be convert"});
}

TEST_F(ScanDataTest, CloneBodyToFileWritesTheBodyAndTheOwnerDeletesIt) {
  TestFolder folder;
  // The NUL after 5000 bytes would cut the copy short if the body were handled as text; the whole
  // content is 5005 bytes.
  const std::string bytes = std::string(5000, 'q') + std::string(1, '\0') + "tail";
  const std::string source = folder.Write("source", bytes);
  // The target already exists with other content, so the first pass also shows that cloning
  // replaces a file and does not append to it.
  const std::string target = folder.Write("clone", "old content that is longer than nothing");
  auto fileBody = Wrap({StatusLine("HTTP/1.1 200 OK"), FileBody(source)});
  auto memoryBody = Wrap({StatusLine("HTTP/1.1 200 OK"), MemoryBody(bytes)});
  for (CHttpScanData* data : {fileBody.get(), memoryBody.get()}) {
    {
      // The returned ScopeFile owns the clone and deletes it at the end of this inner block, so
      // the content has to be read before then. The source file is not covered by that ownership
      // and is still there at the end.
      ScopeFile file = data->CloneBodyToFile(target);
      EXPECT_EQ(file.GetFilePath(), target);
      EXPECT_EQ(ReadFileBytes(target), bytes);
    }
    EXPECT_FALSE(FileExists(target));
  }
  EXPECT_TRUE(FileExists(source));
}

// A memory body of no bytes clones without an error, unlike an empty source file.
TEST_F(ScanDataTest, CloneOfAnEmptyMemoryBodyIsAnEmptyFile) {
  TestFolder folder;
  auto data = Wrap({StatusLine("HTTP/1.1 200 OK"), MemoryBody("")});
  ScopeFile file = data->CloneBodyToFile(folder.Path("clone"));
  EXPECT_TRUE(FileExists(file.GetFilePath()));
  EXPECT_EQ(ReadFileBytes(file.GetFilePath()), "");
}

// --- record accessors ---------------------------------------------------------------------

TEST_F(ScanDataTest, SetUrlCutsAt2084BytesAndMarksTheCut) {
  struct Row {
    size_t length;
    size_t stored;
    bool cut;
  };
  // 2084 bytes is the longest URL that is stored whole. One byte more gives the same stored
  // length, and only the flag tells the two cases apart.
  const Row rows[] = {{3000, 2084, true}, {2085, 2084, true}, {2084, 2084, false}, {10, 10, false}, {0, 0, false}};
  for (const Row& row : rows) {
    // The record starts with another URL, so each row also shows that the old text is replaced,
    // even by an empty one. A null pointer, tried after the loop, changes nothing.
    auto data = Wrap({RequestLine("GET / HTTP/1.1")}, RecordFields{.url = "http://previous/"});
    std::string url(row.length, 'u');
    if (!url.empty()) url[0] = 'h';
    data->SetUrl(url.c_str(), url.size());
    EXPECT_EQ(data->GetUrl(), url.substr(0, row.stored)) << "length " << row.length;
    EXPECT_EQ(data->TestFlags(XRSM_TXN_URL_CUT), row.cut) << "length " << row.length;
  }
  auto data = Wrap({}, RecordFields{.url = "http://kept/"});
  data->SetUrl(nullptr, 5);
  EXPECT_EQ(data->GetUrl(), "http://kept/");
}

// Only the selector value 1 picks the alternative template set.
TEST_F(ScanDataTest, AlternativeTemplateIsSelectorOneAlone) {
  struct Row {
    uint8_t selector;
    bool alternative;
  };
  // 2 rules out a test for any nonzero value, and 0xFF rules out a test of the lowest bit.
  const Row rows[] = {{0, false}, {1, true}, {2, false}, {0xFF, false}};
  for (const Row& row : rows) {
    RecordFields fields;
    fields.templateSelector = row.selector;
    auto data = Wrap({StatusLine("HTTP/1.1 200 OK")}, fields);
    EXPECT_EQ(data->IsAlternativeTemplate(), row.alternative) << "selector " << static_cast<int>(row.selector);
  }
}

TEST_F(ScanDataTest, FlagReadersAndEdits) {
  struct Row {
    uint32_t flag;
    bool (Vantle::CHttpScanDataBase::*reader)() const noexcept;
  };
  const Row rows[] = {
      {XRSM_TXN_BODY_PHASE, &Vantle::CHttpScanDataBase::IsBodyPhase},
      {XRSM_TXN_HEADER_PHASE, &Vantle::CHttpScanDataBase::IsHeaderPhase},
      {XRSM_TXN_COMPLETED_BODY, &Vantle::CHttpScanDataBase::IsCompletedBodyPhase},
      {XRSM_TXN_CONNECTION_PHASE, &Vantle::CHttpScanDataBase::IsConnectionPhase},
      {XRSM_TXN_BINARY_CHECK, &Vantle::CHttpScanDataBase::IsBinaryCheckAllowed},
  };
  for (const Row& row : rows) {
    // Every bit except the one under test is set, so a reader that looks at a wrong bit answers
    // true and fails the first check.
    auto data = Wrap({}, RecordFields{.flags = ~row.flag});
    EXPECT_FALSE(((*data).*row.reader)()) << std::hex << row.flag;
    data->AddFlags(row.flag);
    EXPECT_TRUE(((*data).*row.reader)()) << std::hex << row.flag;
    data->RemoveFlags(row.flag);
    EXPECT_FALSE(((*data).*row.reader)()) << std::hex << row.flag;
  }
  auto data = Wrap({}, RecordFields{.flags = 0x4 | 0x8});
  EXPECT_TRUE(data->TestFlags(0x4 | 0x8));
  EXPECT_FALSE(data->TestFlags(0x4 | 0x10)) << "every bit of the mask must be set";
  // SetFlags replaces the whole value: the earlier 0x4 and 0x8 are gone and 0x10 is left, in the
  // host record itself.
  data->SetFlags(0x10);
  EXPECT_EQ(data->GetFlags(), 0x10u);
  EXPECT_EQ(data->GetRecord()->flags, 0x10u);
}

TEST_F(ScanDataTest, ReadersAnswerDefaultsWithoutRecord) {
  CHttpScanData data(Memory().allocate, Memory().release, nullptr);
  EXPECT_EQ(data.GetDirection(), 0);
  EXPECT_EQ(data.GetFlags(), 0u);
  // An empty mask asks for no bit at all, so the answer false comes from the missing record and
  // not from the comparison.
  EXPECT_FALSE(data.TestFlags(0));
  EXPECT_FALSE(data.IsBodyPhase() || data.IsHeaderPhase() || data.IsCompletedBodyPhase() || data.IsConnectionPhase() ||
               data.IsBinaryCheckAllowed());
  EXPECT_EQ(data.GetUrl(), "");
  EXPECT_EQ(data.GetProcessId(), 0u);
  EXPECT_EQ(data.GetTypeBits(), 0u);
  EXPECT_EQ(data.GetHostValue(), 65536u);
  EXPECT_EQ(data.GetSecondAddress(), nullptr);
  EXPECT_STREQ(data.GetSiteText(), "");
  EXPECT_FALSE(data.IsAlternativeTemplate());
  // The 7 is a marker: it would be lost if the block were copied or cleared, so without a record
  // the caller's buffer stays as it was.
  uint8_t digest[20] = {7};
  data.CopyDigestBlock(digest);
  EXPECT_EQ(digest[0], 7);
  data.SetUrl("http://x/", 9);
  data.AddFlags(1);
  EXPECT_EQ(data.GetUrl(), "");
  EXPECT_FALSE(data.IsPageDone());
  // Unlike the URL and the flags, whose edits are lost without a record, the page-done mark is
  // kept by the object itself.
  data.SetPageDone(true);
  EXPECT_TRUE(data.IsPageDone());
}

TEST_F(ScanDataTest, UrlWithoutTerminatorIsReadWithinItsField) {
  auto data = Wrap({});
  // Fills the field to its last byte and leaves no NUL in it. GetUrl has to stop at the size of
  // the field, or it would read on into whatever follows.
  std::memset(data->GetRecord()->url, 'a', sizeof data->GetRecord()->url);
  EXPECT_EQ(data->GetUrl().size(), static_cast<size_t>(XRSM_URL_FIELD_SIZE));
}

}  // namespace
}  // namespace xrsm_test

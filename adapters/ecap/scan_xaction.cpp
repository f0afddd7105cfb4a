/*
 * Takes one message from start() to a single answer: it is cut into lines, scanned by the module,
 * then passed on, blocked, replaced by a page or sent with changed lines, and m_answered stops a
 * second answer. Body bytes come in through PullVirgin, which holds them for a scan or relays them
 * into m_out, and Notify tells the host what m_out can give. A request leaves its
 * ClientTransaction in the pending table under an id that the response uses to take it out again.
 * Calls into the host can come back into this object or end it through stop(), which nulls m_host,
 * so state is set before such calls and m_host is tested after them.
 */
#include "scan_xaction.h"

#include <libecap/common/area.h>
#include <libecap/common/message.h>
#include <libecap/common/name.h>
#include <libecap/common/named_values.h>
#include <libecap/common/names.h>
#include <libecap/host/xaction.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string_view>

#include "message_build.h"
#include "scan_runtime.h"

namespace xrsm::ecap {
namespace {

// Flags the module keeps for a whole client transaction; the others
// describe one message and are cleared when the response starts.
constexpr uint32_t kMessageFlags = XRSM_TXN_CANNOT_HOLD | XRSM_TXN_HOLD | XRSM_TXN_BODY_PHASE |
                                   XRSM_TXN_HEADER_PHASE | XRSM_TXN_COMPLETED_BODY | XRSM_TXN_SCANNED_STATUS |
                                   XRSM_TXN_DIRECT_DOWNLOAD | XRSM_TXN_CONNECTION_PHASE | XRSM_TXN_BINARY_CHECK |
                                   XRSM_TXN_REPORT_DOWNLOAD;
constexpr uint32_t kPhaseFlags =
    XRSM_TXN_HEADER_PHASE | XRSM_TXN_BODY_PHASE | XRSM_TXN_COMPLETED_BODY | XRSM_TXN_CONNECTION_PHASE;

// Windows file time of now: 100 ns units since 1601-01-01 UTC.
uint64_t FileTimeNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // A second is 10,000,000 units and a unit is 100 ns; the constant is the span from 1601 to 1970
  // in those units. One second and 250 ns past the Unix epoch gives 116444736000000000 + 10000000
  // + 2 = 116444736010000002.
  return static_cast<uint64_t>(now.tv_sec) * 10000000u + static_cast<uint64_t>(now.tv_nsec) / 100u +
         116444736000000000ull;
}

// Text that does not fit is cut at a byte, not a character, and the field always ends in a zero:
// ten bytes into a field of eight keep seven. a_size must be at least 1, as a_size - 1 would wrap
// at zero.
void CopyText(char* a_field, size_t a_size, std::string_view a_text) {
  const size_t length = std::min(a_text.size(), a_size - 1);
  std::memcpy(a_field, a_text.data(), length);
  a_field[length] = '\0';
}

// Clears every phase bit before setting the new one, so that the record names one phase at a time;
// the other flags, such as XRSM_TXN_HOLD, stay as they were.
void SetPhase(XrsmTransactionRecord& a_record, uint32_t a_phase) {
  a_record.flags = (a_record.flags & ~kPhaseFlags) | a_phase;
}

// Only the last piece can be the body. The result points into a_pieces and is good only as long as
// that vector is unchanged.
const hostkit::PieceView* BodyOf(const std::vector<hostkit::PieceView>& a_pieces) {
  if (!a_pieces.empty() && a_pieces.back().kind == XRSM_PIECE_BODY) return &a_pieces.back();
  return nullptr;
}

// Whether the lines of the chain the module gave back (its pieces but the
// body, line ends aside) differ from a_lines: a module that passes a
// message may still have changed it in place (an approval link's marker
// taken out of the request line).
template <class Lines, class TextOf>
bool ChainLinesDiffer(const MessagePiece* a_chain, const Lines& a_lines, TextOf a_textOf) {
  size_t index = 0;
  for (size_t walked = 0; a_chain != nullptr && walked < hostkit::kMaxChainPieces; a_chain = a_chain->next, ++walked) {
    if (a_chain->kind == XRSM_PIECE_BODY) continue;
    // More lines than before, or a line that is not in memory and so cannot be compared here,
    // count as a change.
    if (index >= a_lines.size() || a_chain->storage != XRSM_STORAGE_MEMORY) return true;
    std::string_view text(static_cast<const char*>(a_chain->data), a_chain->data == nullptr ? 0 : a_chain->length);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (text != a_textOf(a_lines[index++])) return true;
  }
  // Catches lines missing at the end: two matching lines against three leave index at 2, which
  // differs from 3. An empty chain differs from any non-empty set of lines in the same way.
  return index != a_lines.size();
}

std::array<uint8_t, 20> Sha1Of(std::string_view a_bytes) {
  std::array<uint8_t, 20> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(a_bytes.data()), a_bytes.size(), digest.data());
  return digest;
}

// The view borrows the area's bytes. A temporary area lasts to the end of the full expression,
// which is enough when the view is passed straight into a call; otherwise the area needs a name.
std::string_view AreaView(const libecap::Area& a_area) {
  if (a_area.start == nullptr || a_area.size == 0) return {};
  return std::string_view(a_area.start, a_area.size);
}

}  // namespace

ScanXaction::ScanXaction(libecap::host::Xaction* a_host, Direction a_direction, std::shared_ptr<ScanRuntime> a_runtime)
    : m_host(a_host), m_direction(a_direction), m_runtime(std::move(a_runtime)) {}

ScanXaction::~ScanXaction() = default;

const libecap::Area ScanXaction::option(const libecap::Name& a_name) const {
  // m_sharedId is set by KeepForResponse alone, so a blocked request, a CONNECT and a response
  // share no identity.
  if (!m_sharedId.empty() && a_name == AdapterOptions::kSharedName) {
    return libecap::Area::FromTempString(m_sharedId);
  }
  return libecap::Area();
}

void ScanXaction::visitEachOption(libecap::NamedValueVisitor& a_visitor) const {
  if (!m_sharedId.empty()) {
    a_visitor.visit(libecap::Name(AdapterOptions::kSharedName), libecap::Area::FromTempString(m_sharedId));
  }
}

// A body the module does not hold still gets its body phase, from a copy
// kept as it streams, when download scanning may want it: the module asked
// to hold it or to report it whole (a download it cannot hold), or it is a
// file or an archive of a scanned status, which download scanning opens
// when its bytes are an archive.
bool ScanXaction::WantsBodyPhase(const XrsmTransactionRecord& a_record) const {
  if ((a_record.flags & (XRSM_TXN_HOLD | XRSM_TXN_DIRECT_DOWNLOAD)) != 0) return true;
  return (a_record.flags & XRSM_TXN_SCANNED_STATUS) != 0 && (a_record.typeBits & (kTypeDownload | kTypeArchive)) != 0 &&
         m_runtime->downloadScanning();
}

// These results stop the message. Whether the client gets a page or a plain block is decided apart
// from this, by whether the returned pieces start with a status line.
bool ScanXaction::IsRefusal(int32_t a_result) {
  return a_result == XRSM_FLOW_PAGE || a_result == XRSM_FLOW_CONTENT_REFUSED_ALT ||
         a_result == XRSM_FLOW_CONTENT_REFUSED || a_result == XRSM_FLOW_CONTENT_PAGE;
}

void ScanXaction::Problem(const std::string& a_what, const std::string& a_detail) {
  m_runtime->log().Problem(a_what, (m_facts.url.empty() ? std::string() : m_facts.url + ": ") + a_detail);
}

void ScanXaction::TakeChangedLines() {
  const XrsmTransactionRecord* record = m_transaction ? m_transaction->record() : nullptr;
  if (record == nullptr) return;
  // The comparison is with the lines that would go out now: m_lines once the module has changed
  // something, else the virgin's. A change made in the header phase is therefore not taken for a
  // new one after the body phase.
  const bool changed =
      m_lines ? ChainLinesDiffer(record->pieces, *m_lines, [](const std::string& a_line) { return std::string_view(a_line); })
              : ChainLinesDiffer(record->pieces, m_facts.lines,
                                 [](const hostkit::PieceContent& a_line) { return std::string_view(a_line.bytes); });
  if (changed) TakeLines(hostkit::ReadChain(record->pieces));
}

void ScanXaction::TakeLines(const std::vector<hostkit::PieceView>& a_pieces) {
  std::vector<std::string> lines = LineTexts(a_pieces);
  // A result without lines leaves the earlier choice standing.
  if (lines.empty()) return;
  // Lines equal to the virgin's clear m_lines, even after an earlier rewrite. An unset m_lines is
  // what lets the callers pass the virgin message with its body untouched.
  if (lines == LineTexts(m_facts.lines)) {
    m_lines.reset();
  } else {
    m_lines = std::move(lines);
  }
}

libecap::shared_ptr<libecap::Message> ScanXaction::Outgoing() const {
  if (!m_lines) return m_host->virgin().clone();
  return RewrittenClone(m_host->virgin(), LineTexts(m_facts.lines), *m_lines);
}

// --- start ------------------------------------------------------------------

void ScanXaction::start() {
  try {
    if (m_direction == Direction::kRequest) {
      StartRequest();
    } else {
      StartResponse();
    }
  } catch (const MessageTooLarge& e) {
    Problem("message refused", e.what());
    if (!m_answered && m_host != nullptr) Block();
  } catch (const std::exception& e) {
    Problem("message passed unscanned", e.what());
    if (!m_answered && m_host != nullptr) PassVirgin();
  }
}

void ScanXaction::StartRequest() {
  m_facts = CutRequest(m_host->virgin());
  m_transaction = m_runtime->Begin();
  // Without a transaction there is nothing to scan with, so the message passes.
  if (!m_transaction) return PassVirgin();
  XrsmTransactionRecord& record = *m_transaction->record();
  record.direction = XRSM_DIRECTION_REQUEST;
  CopyText(record.url, sizeof record.url, m_facts.url);
  if (m_facts.url.size() > XRSM_URL_MAX_LENGTH) record.flags |= XRSM_TXN_URL_CUT;
  record.transactionTime = FileTimeNow();
  record.secondPort = m_facts.port;
  if (const auto address = m_runtime->addresses().Resolve(m_facts.host)) record.secondAddress = *address;
  if (const auto client = ParseAddress(AreaView(m_host->option(libecap::metaClientIp)))) {
    record.firstAddress = *client;
  }
  SetPhase(record, XRSM_TXN_HEADER_PHASE);
  // Only a declared length strictly over the limit is flagged here. A body of unknown length may
  // still be held, and PullVirgin calls Overflow if it grows past the limit.
  if (m_facts.contentLength && *m_facts.contentLength > m_runtime->options().holdLimit) {
    record.flags |= XRSM_TXN_CANNOT_HOLD;
  }
  AfterRequestScan(m_transaction->Scan(m_facts.lines, false));
}

void ScanXaction::AfterRequestScan(const ClientTransaction::Outcome& a_outcome) {
  XrsmTransactionRecord* record = m_transaction->record();
  // The record can be gone after a scan, so it is fetched and tested again before any of its flags
  // are read.
  if (record == nullptr) return PassVirgin();
  if (IsRefusal(a_outcome.result) && StartsWithStatusLine(LineTexts(a_outcome.pieces))) {
    m_transaction.reset();
    return ReplyWithPage(a_outcome.pieces);
  }
  if (IsRefusal(a_outcome.result)) {
    m_transaction.reset();
    return Block();
  }
  if (a_outcome.result == XRSM_FLOW_HEADERS_REWRITTEN) {
    TakeLines(a_outcome.pieces);
  } else {
    TakeChangedLines();
  }
  // Both flags count: a module that asks to hold a body flagged as too large does not get it held,
  // and the request goes on after the header phase.
  const bool hold = (record->flags & XRSM_TXN_HOLD) != 0 && (record->flags & XRSM_TXN_CANNOT_HOLD) == 0;
  if (hold && m_facts.hasBody) return StartHold();
  // The transaction is stored and m_sharedId set before the request is answered, so both are ready
  // when the response looks for them. This call moves m_transaction away, so record must not be
  // used below it.
  KeepForResponse();
  if (!m_lines) return PassVirgin();
  AnswerWithRelay();
}

void ScanXaction::KeepForResponse() {
  if (!m_transaction) return;
  if (m_facts.method == "CONNECT") {
    m_transaction.reset();  // a tunnel has no response to scan
    return;
  }
  m_transaction->DropChain();
  // The id is copied first because Put takes the transaction and leaves m_transaction null. A
  // second call then returns at the top.
  m_sharedId = m_transaction->id();
  m_runtime->pending().Put(std::move(m_transaction));
}

void ScanXaction::StartResponse() {
  m_facts = CutResponse(m_host->virgin());
  const libecap::Area id = m_host->option(libecap::Name(AdapterOptions::kSharedName));
  // An id of any other length is not looked up, and the response is treated as one whose request
  // was not seen.
  if (id.size == 32) m_transaction = m_runtime->pending().Take(AreaView(id));
  if (m_transaction && m_transaction->record() != nullptr) {
    const XrsmTransactionRecord& known = *m_transaction->record();
    // The length is bounded by the field, so the read ends inside the record even if no zero is
    // found. The URL is the record's copy and may have been cut.
    m_facts.url.assign(known.url, strnlen(known.url, sizeof known.url));
  } else {
    // A response whose request was not seen: its request's facts come from
    // the request Squid gives with it.
    MessageFacts request;
    // If the request cannot be cut, request stays empty and the scan goes on with an empty URL and
    // host.
    try {
      request = CutRequest(m_host->cause());
    } catch (const std::exception&) {
      // The response is scanned without them.
    }
    m_facts.url = request.url;
    m_transaction = m_runtime->Begin();
    if (!m_transaction) return PassVirgin();
    XrsmTransactionRecord& fresh = *m_transaction->record();
    CopyText(fresh.url, sizeof fresh.url, request.url);
    if (request.url.size() > XRSM_URL_MAX_LENGTH) fresh.flags |= XRSM_TXN_URL_CUT;
    fresh.transactionTime = FileTimeNow();
    fresh.secondPort = request.port;
    if (const auto address = m_runtime->addresses().Resolve(request.host)) fresh.secondAddress = *address;
  }
  XrsmTransactionRecord* record = m_transaction->record();
  if (record == nullptr) return PassVirgin();
  record->direction = XRSM_DIRECTION_RESPONSE;
  // This must come before the flags set below, since XRSM_TXN_BINARY_CHECK and
  // XRSM_TXN_CANNOT_HOLD are in the mask and would be wiped. XRSM_TXN_URL_CUT is not in it and
  // carries over from the request.
  record->flags &= ~kMessageFlags;
  record->contentCheckState = 0;
  record->cachedContentType = 0;
  std::memset(record->digest, 0, sizeof record->digest);
  record->typeBits = ResponseTypeBits(m_facts.contentType, m_facts.contentDisposition);
  record->redirectTarget[0] = '\0';
  // A Location counts only for a redirect status: with 302 it is copied, with 201 the field stays
  // empty.
  if (m_facts.status >= 300 && m_facts.status < 400) {
    CopyText(record->redirectTarget, sizeof record->redirectTarget, m_facts.location);
  }
  if (m_runtime->options().binaryCheck) record->flags |= XRSM_TXN_BINARY_CHECK;
  if (m_facts.contentLength && *m_facts.contentLength > m_runtime->options().holdLimit) {
    record->flags |= XRSM_TXN_CANNOT_HOLD;
  }

  if (record->pendingRatings > 0) {
    SetPhase(*record, XRSM_TXN_CONNECTION_PHASE);
    const ClientTransaction::Outcome connection = m_transaction->Scan(m_facts.lines, false);
    // Only a page ends the response in this phase. A refusal without one falls through, and the
    // header phase decides.
    if (IsRefusal(connection.result) && StartsWithStatusLine(LineTexts(connection.pieces))) {
      m_transaction.reset();
      return ReplyWithPage(connection.pieces);
    }
    record = m_transaction->record();
    if (record == nullptr) return PassVirgin();
  }

  SetPhase(*record, XRSM_TXN_HEADER_PHASE);
  const ClientTransaction::Outcome outcome = m_transaction->Scan(m_facts.lines, false);
  record = m_transaction->record();
  if (IsRefusal(outcome.result) && StartsWithStatusLine(LineTexts(outcome.pieces))) {
    m_transaction.reset();
    return ReplyWithPage(outcome.pieces);
  }
  if (IsRefusal(outcome.result)) {
    m_transaction.reset();
    return Block();
  }
  if (record == nullptr || !m_facts.hasBody) {
    m_transaction.reset();
    return PassVirgin();
  }
  const bool cannotHold = (record->flags & XRSM_TXN_CANNOT_HOLD) != 0;
  // SetPhase cleared XRSM_TXN_COMPLETED_BODY before the header scan, so finding it here means it
  // was set during that scan.
  m_wantsCompleted = !cannotHold && (record->flags & XRSM_TXN_COMPLETED_BODY) != 0;
  if (!m_wantsCompleted && !WantsBodyPhase(*record)) {
    m_transaction.reset();
    return PassVirgin();
  }
  // Only a body the module reports whole needs the host's digest of it.
  m_withDigest = (record->flags & XRSM_TXN_DIRECT_DOWNLOAD) != 0;
  if (m_wantsCompleted) return StartHold();
  m_store = std::make_unique<BodyStore>(m_runtime->bodyFolder(), m_runtime->options().memoryBodyLimit, m_withDigest);
  // Marks the kept copy as one that ScheduleLastEvent should scan once the relayed body has ended
  // whole.
  m_collect = true;
  AnswerWithRelay();  // asks Squid for the virgin body
}

// --- holding ------------------------------------------------------------------

void ScanXaction::StartHold() {
  m_body = Body::kHold;
  // An unknown length starts in Squid's buffer too, and PullVirgin moves to a store when more
  // arrives. A declared 16384 bytes waits there; 16385 gets a store at once.
  m_peek = !(m_facts.contentLength && *m_facts.contentLength > kPeekBytes);
  if (!m_peek) {
    m_store = std::make_unique<BodyStore>(m_runtime->bodyFolder(), m_runtime->options().memoryBodyLimit, m_withDigest);
  }
  // Set before vbMake because the host may report content from within that call, and PullVirgin
  // does nothing while m_vbOn is false.
  m_vbOn = true;
  m_host->vbMake();
  PullVirgin();
}

// The caller must have checked that the transaction and its record exist. After false the answer
// has been given and the caller must return without touching the body.
bool ScanXaction::ScanHeld(hostkit::PieceContent a_body, const std::array<uint8_t, 20>* a_digest) {
  XrsmTransactionRecord* record = m_transaction->record();
  if (m_direction == Direction::kResponse && a_digest != nullptr) {
    std::memcpy(record->digest, a_digest->data(), a_digest->size());
  }
  SetPhase(*record, XRSM_TXN_BODY_PHASE);
  ClientTransaction::Outcome outcome = m_transaction->Rescan(std::move(a_body), false);
  // The completed-body phase runs only when it was asked for and the body phase passed; any other
  // result stands as it is.
  if (outcome.result == XRSM_FLOW_PASS && m_wantsCompleted && m_transaction->record() != nullptr) {
    SetPhase(*m_transaction->record(), XRSM_TXN_COMPLETED_BODY);
    outcome = m_transaction->Rescan(std::nullopt, false);
  }
  if (IsRefusal(outcome.result) && StartsWithStatusLine(LineTexts(outcome.pieces))) {
    m_transaction.reset();
    ReplyWithPage(outcome.pieces);
    return false;
  }
  if (IsRefusal(outcome.result)) {
    m_transaction.reset();
    Block();
    return false;
  }
  if (outcome.result == XRSM_FLOW_HEADERS_REWRITTEN) {
    TakeLines(outcome.pieces);
  } else if (m_direction == Direction::kRequest) {
    TakeChangedLines();
  }
  return true;
}

void ScanXaction::FinishPeek() {
  m_body = Body::kNone;
  if (m_host == nullptr) return;
  // A body that broke off is not scanned, because the module would take a part for the whole.
  if (m_vbAtEnd && m_transaction && m_transaction->record() != nullptr) {
    const libecap::Area area = m_host->vbContent(0, libecap::nsize);  // owns the bytes the view shows
    const std::string_view held = AreaView(area);
    const std::array<uint8_t, 20> digest = m_withDigest ? Sha1Of(held) : std::array<uint8_t, 20>{};
    if (!ScanHeld(hostkit::MemoryBody(held), m_withDigest ? &digest : nullptr)) return;
  }
  // Scanned, or broken off (which goes on as broken as it came, unscanned).
  if (m_direction == Direction::kRequest) KeepForResponse();
  m_transaction.reset();
  if (!m_lines) return PassVirgin();  // the body Squid holds goes on untouched
  // Changed lines rule out useVirgin, so the waiting bytes are copied into m_out. That has to
  // happen before EndVirgin, which tells the host to stop making the body they come from.
  m_out.Append(AreaView(m_host->vbContent(0, libecap::nsize)));
  EndVirgin();
  AnswerWithHeld(m_vbAtEnd);
}

void ScanXaction::FinishHold() {
  if (m_host == nullptr) return;
  // Three things can rule out the scan: a broken body, a missing transaction or record, and a
  // store that failed to keep the bytes.
  const bool whole = m_vbAtEnd && m_transaction && m_transaction->record() != nullptr && m_store->problem().empty();
  if (!m_store->problem().empty()) Problem("held body", m_store->problem());
  if (whole) {
    const std::array<uint8_t, 20> digest = m_withDigest ? m_store->Digest() : std::array<uint8_t, 20>{};
    if (!ScanHeld(m_store->Piece(), m_withDigest ? &digest : nullptr)) return;
  }
  // Scanned, or broken off or not kept (what came goes on and ends as
  // broken as it came, unscanned).
  if (m_direction == Direction::kRequest) KeepForResponse();
  m_transaction.reset();
  if (m_store->inFile()) {
    if (!m_out.ServeDescriptor(m_store->descriptor(), m_store->size())) Problem("held body", m_out.problem());
  } else {
    m_out.Take(m_store->TakeMemory());
  }
  AnswerWithHeld(m_vbAtEnd);
}

// A held body past the hold limit: what is held goes out, the rest follows
// as it comes, and the module does not see this body.
void ScanXaction::Overflow() {
  services::JsonObject fields;
  fields.Text("url", m_facts.url).Unsigned("holdLimit", m_runtime->options().holdLimit);
  m_runtime->log().Write("passed-unchecked", fields);
  ServeKept();
  RelayRest();
}

void ScanXaction::ServeKept() {
  if (m_store->inFile()) {
    // kept() counts what the store really has, which can be less than it was offered when an
    // Append failed part way.
    if (!m_out.ServeDescriptor(m_store->descriptor(), m_store->kept())) Problem("held body", m_out.problem());
  } else {
    m_out.Take(m_store->TakeMemory());
  }
}

void ScanXaction::RelayRest() {
  m_store.reset();
  // The state turns to relay before useAdapted, since the host may pull from within it and those
  // bytes must go to m_out. The virgin body is already being made, so vbMake is not called again.
  m_body = Body::kRelay;
  if (m_direction == Direction::kRequest) KeepForResponse();
  m_transaction.reset();
  libecap::shared_ptr<libecap::Message> adapted = Outgoing();
  m_answered = true;
  m_host->useAdapted(adapted);
}

// --- answers ----------------------------------------------------------------

void ScanXaction::PassVirgin() {
  if (m_answered || m_host == nullptr) return;
  m_answered = true;
  // A body looked at but not consumed goes on as Squid holds it.
  m_vbOn = false;
  m_host->useVirgin();
}

void ScanXaction::Block() {
  if (m_answered || m_host == nullptr) return;
  m_answered = true;
  m_host->blockVirgin();
}

void ScanXaction::ReplyWithPage(const std::vector<hostkit::PieceView>& a_pieces) {
  if (m_answered || m_host == nullptr) return;
  std::vector<std::string> lines = LineTexts(a_pieces);
  // A page answering a tunnel request must not read as "tunnel established".
  if (m_direction == Direction::kRequest && m_facts.method == "CONNECT" && !lines.empty()) {
    lines.front() = "HTTP/1.1 403 Forbidden";
  }
  const hostkit::PieceView* body = BodyOf(a_pieces);
  libecap::shared_ptr<libecap::Message> page = NewResponse(lines, body != nullptr);
  if (body != nullptr) {
    // For file storage the piece's bytes are the path of the file, not its content.
    if (body->storage == XRSM_STORAGE_FILE) {
      std::error_code error;
      const uint64_t size = std::filesystem::file_size(body->bytes, error);
      if (error || !m_out.ServeFile(body->bytes, size)) Problem("page body", m_out.problem());
    } else {
      m_out.Append(body->bytes);
    }
  }
  // Must run before m_answered is set: a virgin body that was never asked for is discarded only
  // while the message is unanswered.
  EndVirgin();
  m_store.reset();
  m_answered = true;
  // The whole page is already in m_out, so Notify can announce the content and its end together.
  m_sourceDone = true;
  m_sourceAtEnd = true;
  m_host->useAdapted(page);
  Notify();
}

void ScanXaction::AnswerWithRelay() {
  if (m_answered || m_host == nullptr) return;
  libecap::shared_ptr<libecap::Message> adapted = Outgoing();
  m_answered = true;
  if (!m_facts.hasBody) {
    m_host->useAdapted(adapted);
    return;
  }
  m_body = Body::kRelay;
  // A body that is already being made must not be asked for twice.
  if (!m_vbOn) {
    m_vbOn = true;
    m_host->vbMake();
  }
  m_host->useAdapted(adapted);
  PullVirgin();
  Notify();
}

void ScanXaction::AnswerWithHeld(bool a_atEnd) {
  if (m_answered || m_host == nullptr) return;
  libecap::shared_ptr<libecap::Message> adapted = Outgoing();
  m_store.reset();  // the body being sent keeps its own hold on a file
  m_answered = true;
  m_sourceDone = true;
  m_sourceAtEnd = a_atEnd;
  m_host->useAdapted(adapted);
  Notify();
}

// --- the last event of a relayed body --------------------------------------

void ScanXaction::ScheduleLastEvent() {
  if (!m_collect || !m_transaction || !m_store) return;
  // Cleared at once so that one body gives at most one job.
  m_collect = false;
  struct LastEvent {
    std::shared_ptr<ScanRuntime> runtime;
    std::shared_ptr<ClientTransaction> transaction;
    std::shared_ptr<BodyStore> store;
    std::string url;
    bool withDigest;
  };
  // The job takes over the transaction and the store and shares the runtime, so it can run after
  // this object is gone. Nothing here may use the two after the move.
  auto last = std::make_shared<LastEvent>(LastEvent{m_runtime, std::move(m_transaction),
                                                    std::shared_ptr<BodyStore>(std::move(m_store)), m_facts.url,
                                                    m_withDigest});
  const bool posted = m_runtime->worker().Post([last] {
    XrsmTransactionRecord* record = last->transaction->record();
    if (record == nullptr) return;
    // The digest goes into the record before Rescan so that the module finds it there during the
    // body phase.
    if (last->withDigest) {
      const std::array<uint8_t, 20> digest = last->store->Digest();
      std::memcpy(record->digest, digest.data(), digest.size());
    }
    SetPhase(*record, XRSM_TXN_BODY_PHASE);
    // The outcome is not used, because by now the body has been relayed and can no longer be
    // replaced.
    last->transaction->Rescan(last->store->Piece(), false);
    services::HostServices& services = last->runtime->services();
    // A copy small enough to stay in memory has no path to hand over, so only one that went to a
    // file gets the file scan.
    if (services.ScansDownloadFiles() && last->store->inFile()) {
      services.ScanDownloadFile(last->store->path(), last->url);
    }
  });
  // A full queue costs only the scan; the client's download is not affected.
  if (!posted) m_runtime->log().Problem("download scan skipped", m_facts.url + ": the background queue is full");
}

// --- bodies -----------------------------------------------------------------

void ScanXaction::PullVirgin() {
  if (!m_vbOn || m_host == nullptr) return;
  if (m_body == Body::kHold && m_peek) {
    // Nothing is shifted while peeking, so the content from offset 0 is all that has come so far.
    // Up to 16384 bytes it just waits for the end.
    if (m_host->vbContent(0, libecap::nsize).size <= kPeekBytes) {
      if (m_vbDone) FinishPeek();
      return;
    }
    // More than waits in Squid's buffer: the store takes it from here on.
    m_peek = false;
    m_store = std::make_unique<BodyStore>(m_runtime->bodyFolder(), m_runtime->options().memoryBodyLimit, m_withDigest);
  }
  for (;;) {
    // Returning here leaves the rest with Squid and the end unhandled, even if m_vbDone is set.
    // abContentShift pulls again once the client has taken some bytes.
    if (m_body == Body::kRelay && m_out.buffered() >= kRelayWindow) return;
    const libecap::Area chunk = m_host->vbContent(0, libecap::nsize);
    if (chunk.size == 0 || chunk.start == nullptr) break;
    size_t take = chunk.size;
    // Keeps m_out within the window: with 262000 of 262144 bytes waiting, at most 144 are taken in
    // this round.
    if (m_body == Body::kRelay) take = std::min(take, kRelayWindow - m_out.buffered());
    const std::string_view bytes(chunk.start, take);
    // Lets the failure path find the part of this chunk that was not kept. With 1000 bytes kept
    // before and 1200 after a failed Append of 500, the substr below starts at 200 and sends the
    // last 300.
    const uint64_t keptBefore = m_store ? m_store->kept() : 0;
    if (m_store && !m_store->Append(bytes)) {
      Problem("body copy", m_store->problem());
      if (m_body == Body::kHold) {
        // A held body whose copy cannot be kept goes on unscanned, as one
        // past the hold limit does: what was kept, then what of these
        // bytes was not, then the rest as it comes. The virgin bytes are
        // taken before the answer, which pulls again from within.
        ServeKept();
        m_out.Append(bytes.substr(static_cast<size_t>(m_store->kept() - keptBefore)));
        m_host->vbContentShift(take);
        RelayRest();
        if (m_host == nullptr) return;
        continue;
      }
      // A relayed body goes on without its copy: the client still gets every byte, but there is no
      // last event for it.
      m_store.reset();
      m_collect = false;
    }
    if (m_body == Body::kRelay) m_out.Append(bytes);
    // Comes after both copies, since bytes points into the host's buffer and the shift gives that
    // part back.
    m_host->vbContentShift(take);
    // The chunk that crosses the limit is already in the store, so Overflow sends it with the
    // rest. The loop then continues as a relay.
    if (m_body == Body::kHold && m_store && m_store->size() > m_runtime->options().holdLimit) Overflow();
    if (m_host == nullptr) return;
  }
  if (!m_vbDone) return;
  // Everything the virgin body will ever hold has been taken.
  EndVirgin();
  if (m_body == Body::kHold) {
    m_body = Body::kNone;
    FinishHold();
    return;
  }
  if (m_body == Body::kRelay && !m_sourceDone) {
    m_sourceDone = true;
    m_sourceAtEnd = m_vbAtEnd;
    // Only a copy of a complete body is scanned; a broken one is dropped with its transaction.
    if (m_vbAtEnd) {
      ScheduleLastEvent();
    } else {
      m_collect = false;
    }
    m_store.reset();
    m_transaction.reset();
  }
}

// A body being made is stopped; one never asked for is discarded, provided there is one and no
// answer was given. Clearing m_vbOn or setting m_vbDone first makes a repeated call harmless.
void ScanXaction::EndVirgin() {
  if (m_vbOn && m_host != nullptr) {
    m_vbOn = false;
    m_host->vbStopMaking();
  } else if (!m_vbOn && !m_vbDone && m_facts.hasBody && m_host != nullptr && !m_answered) {
    m_vbDone = true;
    m_host->vbDiscard();
  }
}

void ScanXaction::Notify() {
  if (!m_abMade || m_abDone || m_host == nullptr) return;
  // The host may take content from within a note and so call Notify again. The inner call only
  // leaves a mark and the outer loop goes round once more, so notes do not nest.
  if (m_notifying) {
    m_notifyAgain = true;
    return;
  }
  m_notifying = true;
  do {
    m_notifyAgain = false;
    if (!m_out.empty()) m_host->noteAbContentAvailable();
    if (m_host != nullptr && m_sourceDone && !m_abDone) {
      // Set before the call so that the end is announced once, even if the host calls back from
      // within it.
      m_abDone = true;
      m_host->noteAbContentDone(m_sourceAtEnd);
    }
  } while (m_notifyAgain && m_host != nullptr && !m_abDone);
  m_notifying = false;
}

void ScanXaction::noteVbContentAvailable() {
  try {
    PullVirgin();
    Notify();
  } catch (const std::exception& e) {
    Problem("virgin body", e.what());
  }
}

void ScanXaction::noteVbContentDone(bool a_atEnd) {
  try {
    // Both are set before PullVirgin, which reads them to decide whether the body is finished and
    // whether it came whole.
    m_vbDone = true;
    m_vbAtEnd = a_atEnd;
    PullVirgin();
    Notify();
  } catch (const std::exception& e) {
    Problem("virgin body end", e.what());
  }
}

void ScanXaction::abMake() { m_abMade = true; }

void ScanXaction::abMakeMore() {
  PullVirgin();
  Notify();
}

void ScanXaction::abStopMaking() {
  // Nobody takes the body any more (the client went away): the virgin
  // body is let go and a relayed copy is not scanned.
  m_abDone = true;
  m_collect = false;
  m_store.reset();
  m_transaction.reset();
  if (m_vbOn && m_host != nullptr) {
    m_vbOn = false;
    m_host->vbStopMaking();
  }
}

libecap::Area ScanXaction::abContent(libecap::size_type a_offset, libecap::size_type a_size) {
  const std::string_view ready = m_out.Content(a_offset, a_size);
  if (!m_out.problem().empty() && ready.empty() && !m_sourceDone) {
    // A held body that cannot be read ends the answer as broken.
    m_sourceDone = true;
    m_sourceAtEnd = false;
  }
  // The bytes are copied into the area, so it stays valid after m_out is shifted.
  return libecap::Area::FromTempBuffer(ready.data(), ready.size());
}

void ScanXaction::abContentShift(libecap::size_type a_size) {
  // The shift makes room in the relay window, PullVirgin fills it from the virgin body and Notify
  // announces the new bytes, which keeps a large body moving.
  m_out.Shift(a_size);
  try {
    PullVirgin();
    Notify();
  } catch (const std::exception& e) {
    Problem("adapted body", e.what());
  }
}

void ScanXaction::stop() {
  // The null pointer is what turns later calls into no-ops. A last event already posted has its
  // own hold on the transaction and store and still runs.
  m_host = nullptr;
  m_vbOn = false;
  m_collect = false;
  m_store.reset();
  m_transaction.reset();
}

}  // namespace xrsm::ecap

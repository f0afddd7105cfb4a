// One eCAP adapter transaction: one message (a request at REQMOD, a
// response at RESPMOD) of a client transaction, scanned by the module and
// answered to Squid as the flow result says.
//
//   request:  header phase; a page answers the request (request
//             satisfaction), a refusal without page blocks it, rewritten
//             headers go on as rewritten; a body the module asks to hold
//             is held (memory, then a file) and scanned in the body phase.
//             The transaction then waits for its response in the pending
//             table, named by the identity Squid shares with the response.
//   response: connection phase when a rating is pending, header phase; a
//             page replaces the response; a body the module wants to see
//             complete is held, scanned in the body and completed-body
//             phases and then sent (or replaced); a body wanted only for
//             download scanning streams to the client as it comes while a
//             copy (memory, then a file) and its SHA-1 are kept, and the
//             body phase runs on the background worker once it ended.
//
// Every flow result other than a page or a refusal lets the message pass;
// a failure inside the adapter does too, unless the message is past the
// sizes the adapter checks, which is refused.
//
// Squid's thread only; Squid owns the object and calls stop() last.
#pragma once

#include <libecap/adapter/xaction.h>

#include <memory>
#include <string>
#include <vector>

#include "body_store.h"
#include "client_transaction.h"
#include "message_cut.h"
#include "outgoing_body.h"

namespace libecap::host {
class Xaction;
}

namespace xrsm::ecap {

class ScanRuntime;

enum class Direction { kRequest, kResponse };

class ScanXaction : public libecap::adapter::Xaction {
 public:
  ScanXaction(libecap::host::Xaction* a_host, Direction a_direction, std::shared_ptr<ScanRuntime> a_runtime);
  ~ScanXaction() override;

  // libecap::Options: the identity a response finds its request by.
  const libecap::Area option(const libecap::Name& a_name) const override;
  void visitEachOption(libecap::NamedValueVisitor& a_visitor) const override;

  void start() override;
  void stop() override;

  void abDiscard() override {}
  void abMake() override;
  void abMakeMore() override;
  void abStopMaking() override;
  libecap::Area abContent(libecap::size_type a_offset, libecap::size_type a_size) override;
  void abContentShift(libecap::size_type a_size) override;

  void noteVbContentDone(bool a_atEnd) override;
  void noteVbContentAvailable() override;

  // The relay keeps at most this many bytes waiting for Squid.
  static constexpr size_t kRelayWindow = 256 * 1024;

 private:
  enum class Body { kNone, kHold, kRelay };

  void StartRequest();
  void StartResponse();
  void FinishHold();
  void AfterRequestScan(const ClientTransaction::Outcome& a_outcome);

  // Answers.
  void PassVirgin();
  void Block();
  void ReplyWithPage(const std::vector<hostkit::PieceView>& a_pieces);
  // The virgin message with m_lines, its body relayed from the virgin.
  void AnswerWithRelay();
  // The virgin message with m_lines, its body the given piece's bytes,
  // ending whole or (a_atEnd false) broken off.
  void AnswerWithBody(const hostkit::PieceView* a_body, bool a_atEnd = true);
  void Overflow();

  void PullVirgin();
  void Notify();
  void EndVirgin();
  void ScheduleLastEvent();
  void KeepForResponse();
  void Problem(const std::string& a_what, const std::string& a_detail);

  bool WantsBodyPhase(const XrsmTransactionRecord& a_record) const;
  std::vector<hostkit::PieceContent> LinePieces() const;
  static bool IsRefusal(int32_t a_result);

  libecap::host::Xaction* m_host;
  Direction m_direction;
  std::shared_ptr<ScanRuntime> m_runtime;
  std::shared_ptr<ClientTransaction> m_transaction;
  std::string m_sharedId;

  MessageFacts m_facts;
  std::vector<std::string> m_virginLines;
  std::vector<std::string> m_lines;  // the start line and header to send

  Body m_body = Body::kNone;
  std::unique_ptr<BodyStore> m_store;
  bool m_collect = false;     // a relayed body whose copy gets the last event
  bool m_wantsCompleted = false;
  bool m_vbOn = false;
  bool m_vbDone = false;
  bool m_vbAtEnd = false;
  bool m_answered = false;

  OutgoingBody m_out;
  bool m_abMade = false;
  bool m_abDone = false;
  bool m_sourceDone = false;
  bool m_sourceAtEnd = false;
  bool m_notifying = false;
  bool m_notifyAgain = false;
};

}  // namespace xrsm::ecap

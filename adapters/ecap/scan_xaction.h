// One eCAP adapter transaction: one message (a request at REQMOD, a
// response at RESPMOD) of a client transaction, scanned by the module and
// answered to Squid as the flow result says.
//
//   request:  header phase; a page answers the request (request
//             satisfaction), a refusal without page blocks it, rewritten
//             headers go on as rewritten; a body the module asks to hold
//             is held and scanned in the body phase. The transaction then
//             waits for its response in the pending table, named by the
//             identity Squid shares with the response.
//   response: connection phase when a rating is pending, header phase; a
//             page replaces the response; a body the module wants to see
//             complete is held, scanned in the body and completed-body
//             phases and then sent (or replaced); a body wanted only for
//             download scanning streams to the client as it comes while a
//             copy (memory, then a file) is kept, and the body phase runs
//             on the background worker once it ended.
//
// Holding: a body that stays within kPeekBytes is held where Squid keeps
// it, unconsumed, and the message then goes on as Squid has it (no copy is
// made and sent back); a larger one is taken into a body store (memory,
// then a file) and sent from there. Either way the module has scanned the
// whole body before the first byte of it goes to the client.
//
// Every flow result other than a page or a refusal lets the message pass;
// a failure inside the adapter does too, unless the message is past the
// sizes the adapter checks, which is refused.
//
// Squid's thread only; Squid owns the object and calls stop() last.
#pragma once

#include <libecap/adapter/xaction.h>

#include <array>
#include <memory>
#include <optional>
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
  // A held body up to this size waits in Squid's own buffer (which holds
  // more than this), unconsumed.
  static constexpr size_t kPeekBytes = 16 * 1024;

 private:
  enum class Body { kNone, kHold, kRelay };

  void StartRequest();
  void StartResponse();
  void AfterRequestScan(const ClientTransaction::Outcome& a_outcome);
  void StartHold();
  // The body (all of it, or all that came) is here: scan it and answer.
  void FinishPeek();
  void FinishHold();
  // The body and completed-body phases over the held body; false when the
  // answer was given (a page, a refusal).
  bool ScanHeld(hostkit::PieceContent a_body, const std::array<uint8_t, 20>* a_digest);

  // Answers.
  void PassVirgin();
  void Block();
  void ReplyWithPage(const std::vector<hostkit::PieceView>& a_pieces);
  // The message to send on: the virgin one, or with the module's lines.
  libecap::shared_ptr<libecap::Message> Outgoing() const;
  // The outgoing message, its body relayed from the virgin.
  void AnswerWithRelay();
  // The outgoing message, its body what m_out holds (which the caller
  // filled), ending whole or (a_atEnd false) broken off.
  void AnswerWithHeld(bool a_atEnd);
  void Overflow();
  // A held body that is not held on: what the store kept goes out first,
  // and the outgoing message is answered with the rest relayed.
  void ServeKept();
  void RelayRest();

  void PullVirgin();
  void Notify();
  void EndVirgin();
  void ScheduleLastEvent();
  void KeepForResponse();
  void Problem(const std::string& a_what, const std::string& a_detail);

  bool WantsBodyPhase(const XrsmTransactionRecord& a_record) const;
  // Keeps the lines the module gave back when they differ from the virgin's.
  void TakeLines(const std::vector<hostkit::PieceView>& a_pieces);
  // The same from the chain the record holds, read only when it differs
  // from the lines that go on now.
  void TakeChangedLines();
  static bool IsRefusal(int32_t a_result);

  libecap::host::Xaction* m_host;
  Direction m_direction;
  std::shared_ptr<ScanRuntime> m_runtime;
  std::shared_ptr<ClientTransaction> m_transaction;
  std::string m_sharedId;

  MessageFacts m_facts;
  // The start line and header to send, when the module changed them.
  std::optional<std::vector<std::string>> m_lines;

  Body m_body = Body::kNone;
  bool m_peek = false;        // a held body waits unconsumed in Squid
  bool m_withDigest = false;  // the module reports the body whole, with its SHA-1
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

/*
 * Drives the module's scan events for one transaction, using a context and a record that live
 * across events. Scan replaces the record's piece chain and Rescan changes only its body; both
 * then go through Run, which calls the module and may read the chain back. Ending happens under
 * the ledger's lock, either from the destructor or from whoever calls EndLocked while holding it.
 * After that, scans return the default failed outcome with scanned unset.
 */
#include "client_transaction.h"

namespace xrsm::ecap {

ClientTransaction::ClientTransaction(std::shared_ptr<TransactionLedger> a_ledger, const hostkit::ModuleExports& a_module,
                                     hostkit::HostMemory a_memory, XrsmContext a_context,
                                     XrsmTransactionRecord* a_record, std::string a_id)
    : m_ledger(std::move(a_ledger)),
      m_module(a_module),
      m_memory(a_memory),
      m_context(a_context),
      m_record(a_record),
      m_id(std::move(a_id)) {}

ClientTransaction::~ClientTransaction() {
  // The same lock covers ending and leaving the live set, so a holder of the lock never finds a
  // pointer there to a destroyed object.
  std::lock_guard lock(m_ledger->mutex);
  if (m_record != nullptr || m_context != 0) EndLocked();
  m_ledger->live.erase(this);
}

// Each handle is cleared once freed, so a second call does nothing.
void ClientTransaction::EndLocked() noexcept {
  if (m_context != 0) {
    m_module.XrsmFreeContext(m_context);
    m_context = 0;
  }
  if (m_record != nullptr) {
    hostkit::FreeRecord(m_memory, m_record);
    m_record = nullptr;
  }
}

ClientTransaction::Outcome ClientTransaction::Scan(const std::vector<hostkit::PieceContent>& a_pieces,
                                                   bool a_readBack) {
  if (m_record == nullptr || m_context == 0) return {};
  // Files of body pieces are the adapter's body stores: they remove them.
  hostkit::FreeChain(m_memory, m_record->pieces, hostkit::BodyFiles::Keep);
  // Cleared before the new chain is built, because a failed build returns early and the record
  // must not point at freed pieces.
  m_record->pieces = nullptr;
  MessagePiece* chain = hostkit::BuildChain(m_memory, a_pieces);
  if (chain == nullptr && !a_pieces.empty()) return {};
  m_record->pieces = chain;
  return Run(a_readBack);
}

ClientTransaction::Outcome ClientTransaction::Rescan(std::optional<hostkit::PieceContent> a_body, bool a_readBack) {
  if (m_record == nullptr || m_context == 0) return {};
  if (a_body) {
    std::vector<hostkit::PieceContent> one;
    one.push_back(std::move(*a_body));
    // Built before the old chain is touched, so a failure leaves the record as it was.
    MessagePiece* body = hostkit::BuildChain(m_memory, one);
    if (body == nullptr) return {};
    // Walks by the address of the link, not of the piece, so one assignment can replace or append.
    // For line, line, body it stops at the second line's next pointer; without a body at the end
    // it stops at the null link.
    MessagePiece** link = &m_record->pieces;
    for (size_t walked = 0; *link != nullptr && walked < hostkit::kMaxChainPieces; ++walked) {
      if ((*link)->kind == XRSM_PIECE_BODY && (*link)->next == nullptr) break;
      link = &(*link)->next;
    }
    hostkit::FreeChain(m_memory, *link, hostkit::BodyFiles::Keep);  // the body piece it replaces, if any
    *link = body;
  }
  return Run(a_readBack);
}

void ClientTransaction::DropChain() noexcept {
  if (m_record == nullptr) return;
  hostkit::FreeChain(m_memory, m_record->pieces, hostkit::BodyFiles::Keep);
  m_record->pieces = nullptr;
}

ClientTransaction::Outcome ClientTransaction::Run(bool a_readBack) {
  Outcome outcome;
  XrsmScanEvent event = hostkit::MakeScanEvent(m_record);
  outcome.result = m_module.XrsmScan(m_context, &event);
  outcome.scanned = true;
  // The module gives the record back through the event; it is ours.
  if (event.record != nullptr) m_record = event.record;
  // A result other than pass is read back even when not asked for, as the caller then needs the
  // pieces the module left. The read uses the record just taken from the event.
  if (a_readBack || outcome.result != XRSM_FLOW_PASS) outcome.pieces = hostkit::ReadChain(m_record->pieces);
  return outcome;
}

}  // namespace xrsm::ecap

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
  std::lock_guard lock(m_ledger->mutex);
  if (m_record != nullptr || m_context != 0) EndLocked();
  m_ledger->live.erase(this);
}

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
  Outcome outcome;
  if (m_record == nullptr || m_context == 0) return outcome;
  MessagePiece* chain = hostkit::BuildChain(m_memory, a_pieces);
  if (chain == nullptr && !a_pieces.empty()) return outcome;
  m_record->pieces = chain;
  XrsmScanEvent event = hostkit::MakeScanEvent(m_record);
  outcome.result = m_module.XrsmScan(m_context, &event);
  outcome.scanned = true;
  // The module gives the record back through the event; it is ours.
  if (event.record != nullptr) m_record = event.record;
  if (a_readBack || outcome.result != XRSM_FLOW_PASS) outcome.pieces = hostkit::ReadChain(m_record->pieces);
  // Files of body pieces are the adapter's body stores: they remove them.
  hostkit::FreeChain(m_memory, m_record->pieces, hostkit::BodyFiles::Keep);
  m_record->pieces = nullptr;
  return outcome;
}

}  // namespace xrsm::ecap

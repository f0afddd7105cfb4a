// One client transaction as the module sees it: one scan context and one
// per-transaction record, shared by the request and its response. The
// record is the host's (allocated through the host services' memory slots)
// and carries what the module remembers between the events: its flags,
// the pending-rating counter, the verdict block.
//
// Between the events of one message the record keeps the chain the module
// gave back, so that the body phase and the completed-body phase scan it
// again with the body put in place instead of building every line anew; a
// new message (the response after its request) replaces it.
//
// Lifetime: created by the runtime for a request (or for a response whose
// request was not seen), kept in the pending table while the response is
// awaited, and ended by its last owner. The ledger lets the runtime end the
// ones still owned elsewhere when it stops, so that the module can exit;
// after that a transaction's destructor does nothing.
//
// One event at a time: Squid's thread, or the background worker that runs a
// response's last event.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "hostkit/loader.h"
#include "hostkit/message.h"
#include "xrsm/exports.h"

namespace xrsm::ecap {

class ClientTransaction;

// The transactions alive, for the runtime's stop.
struct TransactionLedger {
  std::mutex mutex;
  std::unordered_set<ClientTransaction*> live;
  bool closed = false;
};

class ClientTransaction {
 public:
  ClientTransaction(std::shared_ptr<TransactionLedger> a_ledger, const hostkit::ModuleExports& a_module,
                    hostkit::HostMemory a_memory, XrsmContext a_context, XrsmTransactionRecord* a_record,
                    std::string a_id);
  ~ClientTransaction();
  ClientTransaction(const ClientTransaction&) = delete;
  ClientTransaction& operator=(const ClientTransaction&) = delete;

  const std::string& id() const noexcept { return m_id; }
  // Null once the runtime has ended the transaction.
  XrsmTransactionRecord* record() noexcept { return m_record; }

  struct Outcome {
    int32_t result = XRSM_FLOW_FAILED;
    bool scanned = false;                  // the module was asked
    std::vector<hostkit::PieceView> pieces;  // what it gave back, when read
  };
  // One scan event over a_pieces, which replace the chain the record held.
  // The pieces given back are read when a_readBack is set or the result is
  // not 0.
  Outcome Scan(const std::vector<hostkit::PieceContent>& a_pieces, bool a_readBack);
  // One scan event over the chain the module gave back last, with a_body
  // in place of its body piece (appended when it has none); without a_body
  // the chain is scanned as it is.
  Outcome Rescan(std::optional<hostkit::PieceContent> a_body, bool a_readBack);
  // Frees the chain the record holds (a request waiting for its response
  // keeps none).
  void DropChain() noexcept;

  // Ends the context and frees the record; the ledger's lock is held.
  void EndLocked() noexcept;

 private:
  Outcome Run(bool a_readBack);

  std::shared_ptr<TransactionLedger> m_ledger;
  hostkit::ModuleExports m_module;
  hostkit::HostMemory m_memory;
  XrsmContext m_context;
  XrsmTransactionRecord* m_record;
  std::string m_id;
};

}  // namespace xrsm::ecap

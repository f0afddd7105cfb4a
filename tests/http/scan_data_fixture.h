// Builds scan data around records made by the host kit, with every host block
// tracked (see HostMemoryTest).
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "host_memory_fixture.h"
#include "http/scan_data.h"

namespace xrsm_test {

class ScanDataTest : public HostMemoryTest {
 protected:
  using PieceContent = xrsm::hostkit::PieceContent;

  // A scan data object that owns a host record holding a_pieces.
  std::unique_ptr<Vantle::CHttpScanData> Wrap(const std::vector<PieceContent>& a_pieces,
                                              const xrsm::hostkit::RecordFields& a_fields = {}) {
    MessagePiece* chain = xrsm::hostkit::BuildChain(Memory(), a_pieces);
    if (!a_pieces.empty() && chain == nullptr) ADD_FAILURE() << "chain not built";
    XrsmTransactionRecord* record = xrsm::hostkit::BuildRecord(Memory(), a_fields, chain);
    if (record == nullptr) ADD_FAILURE() << "record not built";
    return std::make_unique<Vantle::CHttpScanData>(Memory().allocate, Memory().release, record);
  }

  // Hands the message back as the scan context does, reads the chain and
  // frees the record as the host would. Body files are left on disk.
  std::vector<xrsm::hostkit::PieceView> GiveBack(Vantle::CHttpScanDataBase& a_data) {
    XrsmTransactionRecord* record = a_data.GetHostRecord(true);
    if (record == nullptr) {
      ADD_FAILURE() << "no record to give back";
      return {};
    }
    std::vector<xrsm::hostkit::PieceView> views = xrsm::hostkit::ReadChain(record->pieces);
    xrsm::hostkit::FreeRecord(Memory(), record);
    return views;
  }

  // The texts of a handed-back chain, body included as its bytes or path.
  static std::vector<std::string> Texts(const std::vector<xrsm::hostkit::PieceView>& a_views) {
    std::vector<std::string> texts;
    for (const auto& view : a_views) texts.push_back(view.bytes);
    return texts;
  }

  // A host-allocated NUL-terminated copy of a path, as a File body needs.
  static char* HostPath(const std::string& a_path) {
    auto* buffer = static_cast<char*>(Memory().allocate(a_path.size() + 1));
    std::memcpy(buffer, a_path.c_str(), a_path.size() + 1);
    return buffer;
  }
};

}  // namespace xrsm_test

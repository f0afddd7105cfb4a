/*
 * Ties a file's lifetime to an object that holds its path on the heap. A null pointer means that
 * nothing is owned, which is the state after a move or a deletion.
 */
#include "scan/scope_file.h"

#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/trace.h"

XRSM_TRACE_UNIT("scan/scope_file");

namespace Vantle {

namespace {

using Trace::kInformation;
using Trace::kManager;
using Trace::kVerbose;

}  // namespace

ScopeFile::ScopeFile(std::string a_path) : m_impl(std::make_unique<std::string>(std::move(a_path))) {}

ScopeFile::~ScopeFile() { DeleteOwnedFile(); }

// Moving a unique_ptr leaves the source null, so the source's destructor deletes nothing.
ScopeFile::ScopeFile(ScopeFile&& a_other) noexcept : m_impl(std::move(a_other.m_impl)) {}

ScopeFile& ScopeFile::operator=(ScopeFile&& a_other) noexcept {
  if (this != &a_other) {
    // The old file must go before its path is overwritten; afterwards nothing would name it.
    DeleteOwnedFile();
    m_impl = std::move(a_other.m_impl);
  }
  return *this;
}

const std::string& ScopeFile::GetFilePath() const {
  if (!m_impl) throw std::logic_error("ScopeFile::GetFilePath, m_impl is nullptr");
  return *m_impl;
}

// Deletion failures are traced and go no further: an owner going out of
// scope must never fail its caller.
void ScopeFile::DeleteOwnedFile() noexcept {
  if (m_impl && !m_impl->empty()) {
    XRSM_TRACE(kManager, kVerbose, 1, *m_impl);
    // A file that was never created or is already gone only leaves a trace here.
    const int result = ::unlink(m_impl->c_str());
    if (result != 0) XRSM_TRACE(kManager, kInformation, 2, static_cast<int32_t>(errno), *m_impl);
    XRSM_TRACE(kManager, kVerbose, 3, *m_impl);
  }
  m_impl.reset();
}

}  // namespace Vantle

// The approval part of a URL-filter refusal page: the add-to-list and
// allow-once links, each the refused URL with the "XrpxAuth" marker and a
// sealed token appended, and the optional arithmetic challenge.
//
// Runs on the scan thread that builds the page; reads only the
// process-wide token key. Allocation failures throw std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace Vantle {

// The approval settings (block 2) as the links use them.
struct ApprovalPolicy {
  bool challengeOn = false;      // the page asks the challenge; the links carry its answer
  uint32_t challengeDigits = 0;  // digits of both operands together (clamped to 2..9)
  bool lifetimeOn = false;       // tokens carry their issue time and expire
};

// Whether block 2 turns the links on: only the value 1 does.
constexpr bool IsApprovalOn(uint32_t a_approvalEnabled) noexcept { return a_approvalEnabled == 1; }

// The policy of block 2's values: the challenge is on only for the value 1;
// a lifetime of 0 means tokens never expire.
constexpr ApprovalPolicy MakeApprovalPolicy(uint32_t a_challengeEnabled, uint32_t a_challengeDigits,
                                            uint32_t a_lifetimeSeconds) noexcept {
  return ApprovalPolicy{a_challengeEnabled == 1, a_challengeDigits, a_lifetimeSeconds != 0};
}

// The link kind of "%AddToWhiteList%": with approval mode 2, kind 3 for any
// block reason bit of 0x2a, else kind 4 for bit 0x04; kind 0 otherwise.
uint8_t AddToListLinkKind(uint32_t a_approvalMode, uint32_t a_blockReason) noexcept;

// Fills the approval placeholders of a refusal page for the refused URL
// a_url. With the challenge on, the low-security sections go, "%Challenge%"
// becomes the question and every "?" of the URL is hidden as "XrpxQM" in
// the links and in the URL the tokens are bound to; with it off, the
// high-security sections go. The links replace "%AddToWhiteList%" and
// "%AllowOnce%" with "&", "<", ">" and '"' written as entities.
// 0, or -1 with the page unchanged when a token or the challenge cannot be
// made.
int32_t BuildApprovalSections(std::string& a_page, std::string_view a_url, const ApprovalPolicy& a_policy,
                              uint32_t a_approvalMode, uint32_t a_blockReason,
                              uint32_t a_now = Platform::TickCount());

}  // namespace Vantle

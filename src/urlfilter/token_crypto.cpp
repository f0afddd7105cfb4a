/*
 * Encrypts and decrypts two fixed blocks and computes a keyed digest through OpenSSL's EVP calls.
 * Sealing and opening share RunCipher and differ only in its direction flag, while HmacSha1 stands
 * alone. Both paths clear the output, acquire the algorithm and context, then chain the library
 * calls with short-circuit tests, so a failing step skips those after it and ends in a traced
 * false.
 */
#include "urlfilter/token_crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>

#include "support/trace.h"

XRSM_TRACE_UNIT("urlfilter/token_crypto")

namespace Vantle {
namespace {

struct CipherDeleter {
  void operator()(EVP_CIPHER* a_cipher) const noexcept { EVP_CIPHER_free(a_cipher); }
};
struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* a_context) const noexcept { EVP_CIPHER_CTX_free(a_context); }
};
struct MacDeleter {
  void operator()(EVP_MAC* a_mac) const noexcept { EVP_MAC_free(a_mac); }
};
struct MacContextDeleter {
  void operator()(EVP_MAC_CTX* a_context) const noexcept { EVP_MAC_CTX_free(a_context); }
};
// The algorithms are fetched per call and released with it: tokens are
// made and checked a few times per refusal, and a fetched algorithm kept
// in a static would outlive the library when a host unloads it.
using Cipher = std::unique_ptr<EVP_CIPHER, CipherDeleter>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;
using Mac = std::unique_ptr<EVP_MAC, MacDeleter>;
using MacContext = std::unique_ptr<EVP_MAC_CTX, MacContextDeleter>;

// One pass over both blocks in the given direction (1 encrypts, 0 decrypts).
bool RunCipher(const TokenKey& a_key, const TokenBlocks& a_in, TokenBlocks& a_out, int a_encrypt) noexcept {
  // Cleared before a_in is read, so a_in and a_out must be different arrays; the early return
  // below relies on this clearing.
  a_out.fill(0);
  static constexpr uint8_t kZeroIv[16] = {};
  const Cipher cipher(EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr));
  CipherContext context(EVP_CIPHER_CTX_new());
  // Padding goes off once the init has set the context up. Left on, encrypting 32 bytes would
  // produce 48 and overrun a_out.
  if (!cipher || !context ||
      EVP_CipherInit_ex2(context.get(), cipher.get(), a_key.data(), kZeroIv, a_encrypt, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 1, a_encrypt);
    return false;
  }
  int written = 0;
  int finished = 0;
  if (EVP_CipherUpdate(context.get(), a_out.data(), &written, a_in.data(), static_cast<int>(a_in.size())) != 1 ||
      EVP_CipherFinal_ex(context.get(), a_out.data() + written, &finished) != 1 ||
      static_cast<size_t>(written) + static_cast<size_t>(finished) != a_out.size()) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 2, a_encrypt);
    // The update may have written blocks before the final step failed; none of them may reach the
    // caller.
    a_out.fill(0);
    return false;
  }
  return true;
}

}  // namespace

bool SealTokenBlocks(const TokenKey& a_key, const TokenBlocks& a_plain, TokenBlocks& a_sealed) noexcept {
  return RunCipher(a_key, a_plain, a_sealed, 1);
}

// True means only that the cipher ran: without padding a wrong key yields different bytes, not an
// error, so the caller has to judge the contents.
bool OpenTokenBlocks(const TokenKey& a_key, const TokenBlocks& a_sealed, TokenBlocks& a_plain) noexcept {
  return RunCipher(a_key, a_sealed, a_plain, 0);
}

bool HmacSha1(std::span<const uint8_t> a_key, std::span<const uint8_t> a_message, HmacSha1Digest& a_digest) noexcept {
  a_digest.fill(0);
  // An empty span can carry a null pointer, which EVP_MAC_init takes as no key supplied.
  if (a_key.empty()) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 3, static_cast<uint64_t>(a_key.size()));
    return false;
  }
  const Mac method(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  MacContext context(method ? EVP_MAC_CTX_new(method.get()) : nullptr);
  // The parameter points at this writable array and does not copy it, so it must live until
  // EVP_MAC_init; length 0 makes OpenSSL measure the string.
  char digestName[] = "SHA1";
  const OSSL_PARAM parameters[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                                   OSSL_PARAM_construct_end()};
  size_t length = 0;
  if (!context || EVP_MAC_init(context.get(), a_key.data(), a_key.size(), parameters) != 1 ||
      EVP_MAC_update(context.get(), a_message.data(), a_message.size()) != 1 ||
      EVP_MAC_final(context.get(), a_digest.data(), &length, a_digest.size()) != 1 || length != a_digest.size()) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 4);
    a_digest.fill(0);
    return false;
  }
  return true;
}

}  // namespace Vantle

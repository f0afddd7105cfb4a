#include "urlfilter/token_crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>

#include "support/trace.h"

XRSM_TRACE_UNIT("urlfilter/token_crypto")

namespace Vantle {
namespace {

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* a_context) const noexcept { EVP_CIPHER_CTX_free(a_context); }
};
struct MacContextDeleter {
  void operator()(EVP_MAC_CTX* a_context) const noexcept { EVP_MAC_CTX_free(a_context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;
using MacContext = std::unique_ptr<EVP_MAC_CTX, MacContextDeleter>;

// The algorithms are fetched once: an implicit fetch per call would cost a
// provider look-up per token. They are kept for the life of the process on
// purpose: freeing them from a static destructor could run after
// libcrypto's own clean-up.
const EVP_CIPHER* Aes128Cbc() noexcept {
  static const EVP_CIPHER* const fetched = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  return fetched != nullptr ? fetched : EVP_aes_128_cbc();
}

EVP_MAC* HmacMethod() noexcept {
  static EVP_MAC* const fetched = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return fetched;
}

// One pass over both blocks in the given direction (1 encrypts, 0 decrypts).
bool RunCipher(const TokenKey& a_key, const TokenBlocks& a_in, TokenBlocks& a_out, int a_encrypt) noexcept {
  a_out.fill(0);
  static constexpr uint8_t kZeroIv[16] = {};
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context || EVP_CipherInit_ex2(context.get(), Aes128Cbc(), a_key.data(), kZeroIv, a_encrypt, nullptr) != 1 ||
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
    a_out.fill(0);
    return false;
  }
  return true;
}

}  // namespace

bool SealTokenBlocks(const TokenKey& a_key, const TokenBlocks& a_plain, TokenBlocks& a_sealed) noexcept {
  return RunCipher(a_key, a_plain, a_sealed, 1);
}

bool OpenTokenBlocks(const TokenKey& a_key, const TokenBlocks& a_sealed, TokenBlocks& a_plain) noexcept {
  return RunCipher(a_key, a_sealed, a_plain, 0);
}

bool HmacSha1(std::span<const uint8_t> a_key, std::span<const uint8_t> a_message, HmacSha1Digest& a_digest) noexcept {
  a_digest.fill(0);
  EVP_MAC* method = HmacMethod();
  if (method == nullptr || a_key.empty()) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 3, static_cast<uint64_t>(a_key.size()));
    return false;
  }
  MacContext context(EVP_MAC_CTX_new(method));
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

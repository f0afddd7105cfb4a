// The approval token key: 16 bytes built once per process from the key
// material (a base key, a key text and a volume serial) and used as both
// the AES-128 key and the HMAC-SHA1 key of every approval token.
//
// The key is the base key with its first 11 bytes overwritten by the first
// 11 upper-case hexadecimal digits of HMAC-SHA1 over the 4-byte volume
// serial (little-endian), keyed with the key text. It therefore differs per
// machine; a token made under another key no longer opens.
//
// The material comes from the host's optional token key block
// (XrsmTokenKeySettings, read at start-up); every part the host leaves out
// keeps its built-in value. The process-wide key is prepared at the first
// context set-up and only read afterwards: the preparation runs once,
// whichever thread comes first, and a later call changes nothing. No key
// byte is ever logged or traced.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "urlfilter/token_crypto.h"
#include "xrsm/settings.h"

namespace Vantle {

struct TokenKeyMaterial {
  TokenKey baseKey{};
  std::string keyText;        // the HMAC key; never empty
  uint32_t fallbackSerial = 0;  // stands in when the volume serial cannot be read
  bool fixedSerial = false;     // the fallback serial is used instead of the volume's
};

// The values built into the module.
TokenKeyMaterial BuiltInTokenKeyMaterial();

// The material a host block asks for: each part whose bit is set replaces
// the built-in value (an empty key text does not).
TokenKeyMaterial TokenKeyMaterialFrom(const XrsmTokenKeySettings& a_block);

// The key for this material on a machine whose volume serial is
// a_volumeSerial (nullopt: it could not be read). Should HMAC-SHA1 fail,
// the base key stands as it is: making and checking use the same key
// either way.
TokenKey DeriveTokenKey(const TokenKeyMaterial& a_material, std::optional<uint32_t> a_volumeSerial);

// One key, built at most once.
class CTokenKeyStore {
 public:
  CTokenKeyStore() = default;
  CTokenKeyStore(const CTokenKeyStore&) = delete;
  CTokenKeyStore& operator=(const CTokenKeyStore&) = delete;

  // Builds the key from a_material and the system volume serial, unless it
  // was built before.
  void Prepare(const TokenKeyMaterial& a_material) noexcept;
  // The key; built from the built-in material when nothing prepared it.
  const TokenKey& Get() noexcept;
  bool IsPrepared() const noexcept { return m_prepared.load(std::memory_order_acquire); }

 private:
  void Build(const TokenKeyMaterial& a_material) noexcept;

  std::once_flag m_once;
  std::atomic<bool> m_prepared{false};
  TokenKey m_key{};
};

// The process-wide key that approval links are made and checked with.
CTokenKeyStore& ProcessTokenKey() noexcept;

// Context set-up: prepares the process-wide key from the host's block.
void PrepareTokenKey(const XrsmTokenKeySettings& a_block) noexcept;

}  // namespace Vantle

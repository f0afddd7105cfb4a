/*
 * Turns key material into the token key and holds one such key for the process. The host's block
 * is laid over the built-in material, DeriveTokenKey mixes in a serial, and CTokenKeyStore runs
 * that derivation under call_once and publishes the result through m_prepared. Whichever of
 * PrepareTokenKey and Get builds the process key first fixes its material for good, so the host's
 * block has to arrive before the first Get.
 */
#include "urlfilter/token_key.h"

#include <cstring>

#include "platform/volume.h"
#include "support/trace.h"
#include "support/hex_text.h"

XRSM_TRACE_UNIT("urlfilter/token_key")

namespace Vantle {
namespace {

// Built-in material; a host replaces it with the token key block.
constexpr TokenKey kBuiltInBaseKey = {0x5E, 0x21, 0x9B, 0xC4, 0x07, 0x6D, 0xF3, 0x88,
                                      0x1A, 0xE2, 0x47, 0xB9, 0x30, 0xD5, 0x6C, 0x0F};
constexpr char kBuiltInKeyText[] = "3f6e2a91-7c4b-4d08-b5e3-91a0c7d24f6b";
constexpr uint32_t kBuiltInSerial = 0x2F8C41D7;

// The key keeps this many digits of the machine digest, the rest of the base key.
constexpr size_t kDigestDigitsInKey = 11;
// The digest text covers the first 15 bytes of HMAC-SHA1.
constexpr size_t kDigestBytesInText = 15;
// Bounds the copy in DeriveTokenKey on both sides: 11 digits out of the 30 that 15 bytes give,
// into a key of 16 bytes.
static_assert(kDigestDigitsInKey <= 2 * kDigestBytesInText && kDigestDigitsInKey <= kTokenKeySize);

}  // namespace

TokenKeyMaterial BuiltInTokenKeyMaterial() {
  TokenKeyMaterial material;
  material.baseKey = kBuiltInBaseKey;
  material.keyText = kBuiltInKeyText;
  material.fallbackSerial = kBuiltInSerial;
  return material;
}

TokenKeyMaterial TokenKeyMaterialFrom(const XrsmTokenKeySettings& a_block) {
  TokenKeyMaterial material = BuiltInTokenKeyMaterial();
  if ((a_block.parts & XRSM_TOKEN_KEY_BASE) != 0) std::memcpy(material.baseKey.data(), a_block.baseKey, kTokenKeySize);
  if ((a_block.parts & XRSM_TOKEN_KEY_TEXT) != 0) {
    // The field may be filled to its end without a terminator, so the scan stops at its size.
    const size_t length = strnlen(a_block.keyText, sizeof(a_block.keyText));
    if (length > 0) material.keyText.assign(a_block.keyText, length);
  }
  // The fixed-serial bit counts only together with the serial bit; on its own it is ignored and
  // the volume's serial is still preferred.
  if ((a_block.parts & XRSM_TOKEN_KEY_SERIAL) != 0) {
    material.fallbackSerial = a_block.serial;
    material.fixedSerial = (a_block.parts & XRSM_TOKEN_KEY_FIXED_SERIAL) != 0;
  }
  return material;
}

TokenKey DeriveTokenKey(const TokenKeyMaterial& a_material, std::optional<uint32_t> a_volumeSerial) {
  TokenKey key = a_material.baseKey;
  const uint32_t serial =
      a_material.fixedSerial || !a_volumeSerial.has_value() ? a_material.fallbackSerial : *a_volumeSerial;
  // Shifts fix the byte order whatever the processor: serial 0x12345678 becomes 78 56 34 12.
  const uint8_t message[4] = {static_cast<uint8_t>(serial), static_cast<uint8_t>(serial >> 8),
                              static_cast<uint8_t>(serial >> 16), static_cast<uint8_t>(serial >> 24)};
  HmacSha1Digest digest{};
  const auto* text = reinterpret_cast<const uint8_t*>(a_material.keyText.data());
  if (!HmacSha1({text, a_material.keyText.size()}, message, digest)) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 1);
    return key;
  }
  // The digits go in as characters, not as values: a digest starting with 0xA3 puts 'A' (0x41) and
  // '3' (0x33) into the first two key bytes. Key bytes 11 to 15 stay those of the base key.
  const std::string digits = HexUpper(std::span<const uint8_t>(digest.data(), kDigestBytesInText));
  std::memcpy(key.data(), digits.data(), kDigestDigitsInKey);
  return key;
}

void CTokenKeyStore::Build(const TokenKeyMaterial& a_material) noexcept {
  try {
    std::call_once(m_once, [&] {
      m_key = DeriveTokenKey(a_material, Platform::SystemVolumeSerial());
      // Stored after m_key is complete; the release pairs with the acquire in IsPrepared, so a
      // thread that sees true can read the key without a lock.
      m_prepared.store(true, std::memory_order_release);
    });
  } catch (...) {
    // call_once reports a failed wait as an exception; the key then stays
    // unbuilt and the next call tries again.
    XRSM_TRACE(Trace::kManager, Trace::kError, 2);
  }
}

void CTokenKeyStore::Prepare(const TokenKeyMaterial& a_material) noexcept {
  if (IsPrepared()) return;
  Build(a_material);
  XRSM_TRACE(Trace::kManager, Trace::kInformation, 3);
}

const TokenKey& CTokenKeyStore::Get() noexcept {
  if (!IsPrepared()) {
    try {
      Build(BuiltInTokenKeyMaterial());
    } catch (...) {
      // Only the material's text copy can fail; the key stays unbuilt.
      XRSM_TRACE(Trace::kManager, Trace::kError, 4);
    }
  }
  return m_key;
}

CTokenKeyStore& ProcessTokenKey() noexcept {
  static CTokenKeyStore store;
  return store;
}

void PrepareTokenKey(const XrsmTokenKeySettings& a_block) noexcept {
  CTokenKeyStore& store = ProcessTokenKey();
  if (store.IsPrepared()) return;
  try {
    // Building the material copies text and can throw, which must not leave a noexcept function;
    // the store then stays unprepared and a later call can still build the key.
    store.Prepare(TokenKeyMaterialFrom(a_block));
  } catch (...) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 5);
  }
}

}  // namespace Vantle

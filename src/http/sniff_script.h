// The script scan of the content sniffer: a walk over 16-bit text, word by
// word, that decides on the first conclusive word whether the text is HTML,
// XML, JNLP, JScript or VBScript.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vantle {

// 0 (nothing recognised), or the SniffedType code kHtml, kXml, kJScript,
// kVbScript or kJnlp. Reads a_text[0, a_count) only; a word is examined
// when a delimiter ends it.
int32_t ClassifyScriptText(const char16_t* a_text, size_t a_count) noexcept;

}  // namespace Vantle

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

// ClassifyScriptText of a text given as bytes in which every ASCII
// character is its own byte and every other character is one or more bytes
// from 0x80 up (UTF-8, ISO-8859-1 and the like). The scan tells only ASCII
// units apart and treats every other unit alike, and a run of them like any
// other run, so the bytes give the type their decoded text would.
int32_t ClassifyScriptBytes(const uint8_t* a_bytes, size_t a_length) noexcept;

}  // namespace Vantle

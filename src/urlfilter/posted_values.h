// The text the posted-content component is shown for a query string: the
// values of its name=value pairs, one per line, with form encoding undone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Vantle {

// The values of a query (the text after its "?"), before percent decoding.
// With "=" or "&" in it, the query is split at every one of them: a token
// followed by "=" is a name and is skipped, a token followed by "&" or by the
// end is a value; empty tokens are skipped; values are joined with LF and
// every "+" becomes a space. Without either delimiter the query is one text
// whose "+" become LF.
std::string BuildQueryValuesText(std::string_view a_query);

// Decodes "%" and two hexadecimal digits (either case) into their byte and
// copies any other "%" unchanged, up to the first NUL of a_text, then writes
// a NUL. The result is never longer than the text, so a_output may be
// a_text itself. Returns the decoded length, or -1 for a null argument.
int32_t DecodePercent(const char* a_text, char* a_output);

}  // namespace Vantle

/*
 * Stands between a module and the host services and prints the traffic between them. The
 * constructor loads the policy, creates the services and fills a table with the TracedSlots
 * functions; a call through that table takes the host's mutex, goes on to the matching slot of the
 * services and ends as a printed line. The slots carry no context argument, so they reach the host
 * through g_current, which limits the program to one DemoHost at a time. After the module has
 * stopped, MarkModuleStopped is to be called, and Problems then gathers late calls, logged errors
 * and whatever was not given back.
 */
#include "hostkit/demo/demo_host.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string_view>

#include "hostkit/settings_file.h"
#include "xrsm/approval.h"
#include "xrsm/components.h"
#include "xrsm/content_check.h"
#include "xrsm/destination.h"
#include "xrsm/download.h"
#include "xrsm/header_rewrite.h"
#include "xrsm/posted_content.h"
#include "xrsm/transaction.h"
#include "xrsm/url_filter.h"

namespace xrsm::demo {

namespace {

// Set as the last step of the constructor and cleared first in the destructor. The traced slots
// dereference it unchecked, so the table may be used only between those two points.
DemoHost* g_current = nullptr;

// The names of the settings blocks the policy's module.conf encodes, by
// address, for the call lines.
std::vector<hostkit::SettingsBlock> g_blockNames;
// The component each open handle belongs to, for the call lines.
std::map<XrsmHandle, int32_t> g_handleComponents;

// Returns string literals, so the pointer stays valid for good. A number without a case still gets
// a text, so a stray component value from the module can be printed.
const char* ComponentName(int32_t a_component) {
  switch (a_component) {
    case XRSM_COMPONENT_URL_FILTER:
      return "URL filter";
    case XRSM_COMPONENT_POSTED_CONTENT:
      return "posted content";
    case XRSM_COMPONENT_DESTINATION:
      return "destination";
    case XRSM_COMPONENT_DOWNLOAD_SCAN:
      return "download scan";
    case XRSM_COMPONENT_CONTENT_CHECK:
      return "content check";
    case XRSM_COMPONENT_HEADER_REWRITE:
      return "header rewrite";
    case XRSM_MODULE_COMPONENT:
      return "xrsm";
    default:
      return "unknown component";
  }
}

// ASCII of a UTF-16 text of at most a_max units; anything else shows as '?'.
std::string Narrow(const char16_t* a_text, size_t a_max) {
  // Null gives an empty string. Reading stops at the first zero unit or after a_max units, so a
  // fixed-size field filled to its end without a terminator is not read past. The units 'a',
  // 0x00E9, 'b' give "a?b", and a character stored as a surrogate pair gives two '?'.
  std::string text;
  for (size_t i = 0; a_text != nullptr && i < a_max && a_text[i] != u'\0'; ++i) {
    text.push_back(a_text[i] >= 0x20 && a_text[i] < 0x7F ? static_cast<char>(a_text[i]) : '?');
  }
  return text;
}

// For char fields that need not be terminated: strnlen looks at no more than a_max bytes, so "abc"
// in a full 3-byte field gives three characters. Null shows as "(null)", where Narrow would give
// an empty text.
std::string Bounded(const char* a_text, size_t a_max) {
  return a_text == nullptr ? std::string("(null)") : std::string(a_text, strnlen(a_text, a_max));
}

// The attribute lets GCC and Clang check the arguments against the format. It sits on a separate
// declaration because GCC does not accept it in this position on a function definition.
std::string Format(const char* a_format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* a_format, ...) {
  // vsnprintf counts the terminator within the 512 bytes, so a longer text is cut to 511
  // characters. Callers that append a name with + instead of passing it through here keep that
  // name whole.
  char buffer[512];
  va_list arguments;
  va_start(arguments, a_format);
  std::vsnprintf(buffer, sizeof(buffer), a_format, arguments);
  va_end(arguments);
  return buffer;
}

// The cast gives %llx the type it expects, whatever integer type a handle is. A zero handle reads
// "0x0".
std::string Hex(XrsmHandle a_handle) { return Format("0x%llx", static_cast<unsigned long long>(a_handle)); }

// One slot call, one line: the slot, its arguments, what the services answered.
void Say(const char* a_slot, const std::string& a_arguments, const std::string& a_answer) {
  // The widths are minimums: a shorter slot name or argument text is padded so that the arrows
  // line up, a longer one is printed whole and pushes the rest to the right.
  std::printf("    %-17s %-32s -> %s\n", a_slot, a_arguments.c_str(), a_answer.c_str());
  // Puts the line out at once, so the calls printed so far are not lost in the buffer if the
  // module brings the process down.
  std::fflush(stdout);
}

// A block's name without its address in brackets: the arguments show it.
std::string BlockName(hostkit::ConfigSlot a_slot, int32_t a_kind, int32_t a_component, int32_t a_block) {
  // All four parts must match. The slot is one of them, so equal numbers asked through QueryConfig
  // and QueryConfigEx are told apart.
  for (const auto& block : g_blockNames) {
    const auto& address = block.address;
    if (address.slot == a_slot && address.kind == a_kind && address.component == a_component &&
        address.block == a_block) {
      // Cuts at the first " (", so "limits (1, 2, 3)" becomes "limits". Without that mark find
      // returns npos and substr keeps the whole name.
      const std::string_view name = address.name;
      return std::string(name.substr(0, name.find(" (")));
    }
  }
  return "not in the policy: the module keeps its default";
}

// Call it after the slot has returned: on success it reads *a_size as the slot left it. On a
// failure the size is not looked at, and a result of 5 for the block "limits" reads "5, limits". A
// null a_size shows as 0 bytes.
std::string Served(int32_t a_result, const uint64_t* a_size, const std::string& a_name) {
  if (a_result != XRSM_OK) return Format("%d, ", a_result) + a_name;
  return Format("0, %llu bytes  ", static_cast<unsigned long long>(a_size != nullptr ? *a_size : 0)) + a_name;
}

// A status that is neither refuse nor pending reads "allow", so a further status value needs a
// case of its own here.
const char* RatingStatus(int32_t a_status) {
  return a_status == XRSM_RATING_REFUSE ? "refuse" : a_status == XRSM_RATING_PENDING ? "pending" : "allow";
}

// What a component's answer says, for the call line.
std::string DescribeAnswer(int32_t a_component, const ComponentRequest& a_request, int32_t a_result,
                           const ComponentOutput& a_output) {
  // The content check carries its verdict in the result, so a value other than XRSM_OK can be an
  // answer there. For the other components it ends the description here and the output is not
  // read.
  if (a_result != XRSM_OK && a_component != XRSM_COMPONENT_CONTENT_CHECK) return Format("%d", a_result);
  switch (a_component) {
    case XRSM_COMPONENT_URL_FILTER: {
      // The rating and the request arrive as untyped memory. A size that differs from the struct
      // means the layout read below does not apply, so neither is touched then.
      if (a_output.size != sizeof(UrlRating) || a_request.size != sizeof(UrlRatingRequest)) return "0, no rating";
      UrlRating rating;
      // Copying into a local makes no demand on the alignment of a_output.data. The other cases
      // below do the same.
      std::memcpy(&rating, a_output.data, sizeof(rating));
      const auto& request = *static_cast<const UrlRatingRequest*>(a_request.record);
      const std::string category = Bounded(rating.categoryName, sizeof(rating.categoryName));
      // A refused URL in the category "games" gives: 0, refuse, category "games", and then the
      // URL. An empty category name reads "unrated". Both texts go through Bounded because they
      // are fixed-size fields.
      return std::string("0, ") + RatingStatus(rating.status) +
             (category.empty() ? std::string(", unrated") : ", category \"" + category + "\"") + "  " +
             Bounded(request.url, sizeof(request.url));
    }
    case XRSM_COMPONENT_DESTINATION: {
      if (a_output.size != sizeof(XrsmDestinationAnswer)) return "0, no answer";
      XrsmDestinationAnswer answer;
      std::memcpy(&answer, a_output.data, sizeof(answer));
      return answer.status == XRSM_DESTINATION_REFUSE ? "0, refuse" : "0, allow";
    }
    case XRSM_COMPONENT_POSTED_CONTENT: {
      // A lower bound, where the other answers must match their size exactly: an answer longer
      // than the struct is accepted, and only the struct at its head is read.
      if (a_output.size < sizeof(XrsmPostedContentAnswer)) return "0, no answer";
      XrsmPostedContentAnswer answer;
      std::memcpy(&answer, a_output.data, sizeof(answer));
      return Format("0, status %d, %u patterns matched", answer.status, answer.entryCount);
    }
    case XRSM_COMPONENT_CONTENT_CHECK:
      return a_result == XRSM_CONTENT_ANSWER_REFUSE   ? "3, refuse"
             : a_result == XRSM_CONTENT_ANSWER_REPORT ? "104, report"
                                                      : Format("%d, no objection", a_result);
    case XRSM_COMPONENT_HEADER_REWRITE: {
      if (a_output.size != sizeof(XrsmHeaderRewriteAnswer)) return "0, no answer";
      XrsmHeaderRewriteAnswer answer;
      std::memcpy(&answer, a_output.data, sizeof(answer));
      return answer.changed != 0 ? "0, changed" : "0, unchanged";
    }
    // Reached only with XRSM_OK, since other results of a component without a case have already
    // left at the top.
    default:
      return Format("%d", a_result);
  }
}

}  // namespace

// Puts words beside the code in a ReportError line. A code without a case is not treated as an
// error here, because the module may pass on a number it got from a slot.
const char* StatusMeaning(int32_t a_code) {
  switch (a_code) {
    case XRSM_OK:
      return "success";
    case XRSM_E_FAILED:
      return "failure";
    case XRSM_E_TOO_SMALL:
      return "buffer too small or body too large";
    case XRSM_E_INVALID:
      return "invalid or missing argument, or a settings list the module rejects";
    case XRSM_E_NOT_FOUND:
      return "a template or history file was not found";
    case XRSM_E_NO_MEMORY:
      return "out of memory";
    case XRSM_E_FILE:
      return "a file cannot be opened, read or written";
    case XRSM_E_DECODE:
      return "content decoding failed";
    case XRSM_E_PLATFORM:
      return "scanning-platform registration failed";
    default:
      return "a code the host's own slot returned";
  }
}

// The printed slots. Each takes the host's lock, so lines from the module's
// own threads never mix, hands the call to the services' slot and prints
// what it answered.
struct TracedSlots {
  static DemoHost& Host() { return *g_current; }
  // The services' own table, as opposed to the traced one in m_table. Going through m_table here
  // would lead back into the traced functions and lock the mutex a second time on the same thread.
  static const HostInterface& Inner() { return *g_current->m_inner; }

  // Takes the lock and notes a call that arrives after the module stopped.
  struct Call {
    // The lock is taken in the initialiser list, so m_stopped and m_faults are already touched
    // under the mutex. A late call is noted but still goes on to the services, and the caller gets
    // their answer.
    explicit Call(const char* a_slot) : lock(Host().m_mutex) {
      if (Host().m_stopped) Host().m_faults.push_back(std::string(a_slot) + " called after XrsmExit");
    }
    // Held until the slot's local Call goes out of scope, thus across the services' work and the
    // printing. std::mutex is not recursive, so meanwhile this thread must not enter another
    // traced slot, RatingCount, MarkModuleStopped or Problems.
    std::lock_guard<std::mutex> lock;
  };

  // Nothing is added to m_faults here: Problems finds the module's reports later by reading
  // errors.jsonl. The component is cast because %x expects an unsigned argument.
  static void ReportError(int32_t a_kind, int32_t a_component, int32_t a_code) {
    Call call("ReportError");
    Inner().ReportError(a_kind, a_component, a_code);
    Say("ReportError", Format("(%d, 0x%x, %d)", a_kind, static_cast<unsigned>(a_component), a_code),
        std::string(StatusMeaning(a_code)) + ", logged in errors.jsonl");
  }

  static const char* GetDataFolder(char* a_buffer, uint32_t a_size) {
    Call call("GetDataFolder");
    const char* folder = Inner().GetDataFolder(a_buffer, a_size);
    // Prints the returned pointer and not a_buffer, because a null return is how the slot says
    // that the folder does not fit.
    Say("GetDataFolder", Format("(buffer %u)", a_size), folder != nullptr ? folder : "null (does not fit)");
    return folder;
  }

  static int32_t QueryConfig(int32_t a_kind, int32_t a_component, int32_t a_block, void* a_buffer, uint64_t* a_size) {
    Call call("QueryConfig");
    // Built before the call because the slot may overwrite *a_size: this part shows the size the
    // module passed in, while Served shows the one that came back. A call with room for 4096 bytes
    // may so read "size 4096" on the left and "0, 120 bytes" on the right.
    const std::string arguments = Format("(%d, 0x%x, %d) size %llu", a_kind, static_cast<unsigned>(a_component),
                                         a_block, static_cast<unsigned long long>(a_size != nullptr ? *a_size : 0));
    const int32_t result = Inner().QueryConfig(a_kind, a_component, a_block, a_buffer, a_size);
    const bool approved = a_component == XRSM_COMPONENT_URL_FILTER && a_block == XRSM_BLOCK_URLF_APPROVED_LIST &&
                          a_kind == XRSM_KIND_PROCESS;
    // The buffer is read as a list only after XRSM_OK. With any other result the call falls
    // through to the general line below, which does not look into the buffer.
    if (approved && result == XRSM_OK) {
      const auto* list = static_cast<const XrsmApprovedList*>(a_buffer);
      Say("QueryConfig", arguments, Format("0, approved list %u, %u entries", list->selector, list->count));
      return result;
    }
    Say("QueryConfig", arguments,
        Served(result, a_size, BlockName(hostkit::ConfigSlot::kQueryConfig, a_kind, a_component, a_block)));
    return result;
  }

  // a_key takes the place of the block number when the name is looked up. a_reserved is passed on
  // and printed but plays no part in the look-up.
  static int32_t QueryConfigEx(int32_t a_kind, int32_t a_component, int32_t a_key, int32_t a_reserved, void* a_buffer,
                               uint64_t* a_size) {
    Call call("QueryConfigEx");
    const std::string arguments = Format("(%d, %d, key %d, %d)", a_kind, a_component, a_key, a_reserved);
    const int32_t result = Inner().QueryConfigEx(a_kind, a_component, a_key, a_reserved, a_buffer, a_size);
    Say("QueryConfigEx", arguments,
        Served(result, a_size, BlockName(hostkit::ConfigSlot::kQueryConfigEx, a_kind, a_component, a_key)));
    return result;
  }

  static int32_t StoreConfig(int32_t a_kind, int32_t a_component, int32_t a_block, const void* a_buffer,
                             uint64_t a_size) {
    Call call("StoreConfig");
    const std::string arguments = Format("(%d, 0x%x, %d) size %llu", a_kind, static_cast<unsigned>(a_component),
                                         a_block, static_cast<unsigned long long>(a_size));
    const int32_t result = Inner().StoreConfig(a_kind, a_component, a_block, a_buffer, a_size);
    std::string answer = Format("%d", result);
    // The list is recognised by its exact size, and it is read only once the services have
    // accepted it.
    if (result == XRSM_OK && a_size == sizeof(XrsmApprovedList)) {
      const auto& list = *static_cast<const XrsmApprovedList*>(a_buffer);
      answer += Format(", approved list %u written, %u entries", list.selector, list.count);
      // count comes out of the module's buffer, so it is checked before it serves as an index:
      // with 0 there is no last entry, and a count above XRSM_APPROVED_LIST_ENTRIES would lead
      // past the end of urls. A count of 3 prints urls[2].
      if (list.count != 0 && list.count <= XRSM_APPROVED_LIST_ENTRIES) {
        answer += ", last: " + Bounded(list.urls[list.count - 1], XRSM_APPROVED_URL_SIZE);
      }
    }
    Say("StoreConfig", arguments, answer);
    return result;
  }

  // The block comes from the services, whose count of live blocks Problems reads at the end. A
  // null result is printed and returned unchanged.
  static void* Allocate(uint64_t a_size) {
    Call call("Allocate");
    void* block = Inner().Allocate(a_size);
    Say("Allocate", Format("(%llu)", static_cast<unsigned long long>(a_size)), Format("%p", block));
    return block;
  }

  // The address printed here can be matched with the one on an Allocate line to see which block
  // came back.
  static void Free(void* a_block) {
    Call call("Free");
    Inner().Free(a_block);
    Say("Free", Format("(%p)", a_block), "freed");
  }

  // The record's bytes go to the services without being looked at here; the line shows just their
  // size. PostKindRecord does the same with one more number, the record kind.
  static int32_t PostRecord(int32_t a_kind, int32_t a_component, const void* a_record, uint32_t a_size) {
    Call call("PostRecord");
    const int32_t result = Inner().PostRecord(a_kind, a_component, a_record, a_size);
    Say("PostRecord", Format("(%d, %s) size %u", a_kind, ComponentName(a_component), a_size), Format("%d", result));
    return result;
  }

  static int32_t PostKindRecord(int32_t a_kind, int32_t a_component, int32_t a_recordKind, const void* a_record,
                                uint32_t a_size) {
    Call call("PostKindRecord");
    const int32_t result = Inner().PostKindRecord(a_kind, a_component, a_recordKind, a_record, a_size);
    Say("PostKindRecord", Format("(%d, %s, kind %d) size %u", a_kind, ComponentName(a_component), a_recordKind, a_size),
        Format("%d, logged", result));
    return result;
  }

  static int32_t PostDigest(int32_t a_kind, int32_t a_component, int32_t a_reserved, const void* a_record) {
    Call call("PostDigest");
    const int32_t result = Inner().PostDigest(a_kind, a_component, a_reserved, a_record);
    std::string facts = "no record";
    // The record is looked at for the printed line only. A null one has already gone to the
    // services like any other and reads "no record".
    if (a_record != nullptr) {
      const auto& record = *static_cast<const DownloadFileRecord*>(a_record);
      // %02x keeps leading zeros, so digest bytes 0a 1b 00 ff read "0a1b00ff...". The two URLs
      // stand last, so when Format cuts an overlong text, the size and the digest are still there.
      facts = Format("%u bytes, sha1 %02x%02x%02x%02x..., %s, origin %s", record.size, record.sha1[0], record.sha1[1],
                     record.sha1[2], record.sha1[3], Narrow(record.url, XRSM_URL_MAX_LENGTH).c_str(),
                     Narrow(record.originUrl, XRSM_URL_MAX_LENGTH).c_str());
    }
    Say("PostDigest", Format("(%d, %s)", a_kind, ComponentName(a_component)), Format("%d  ", result) + facts);
    return result;
  }

  static int32_t PostNotice(int32_t a_kind, int32_t a_component, int32_t a_reserved, const void* a_record) {
    Call call("PostNotice");
    const int32_t result = Inner().PostNotice(a_kind, a_component, a_reserved, a_record);
    Say("PostNotice", Format("(%d, %s)", a_kind, ComponentName(a_component)), Format("%d", result));
    return result;
  }

  static int32_t PostLogLine(int32_t a_kind, int32_t a_component, const char16_t* a_line, uint32_t a_argument) {
    Call call("PostLogLine");
    const int32_t result = Inner().PostLogLine(a_kind, a_component, a_line, a_argument);
    // Shortens only the printed text: the services have received the full line in the call above.
    constexpr size_t kShown = 60;
    Say("PostLogLine", Format("(%d, %s, %u)", a_kind, ComponentName(a_component), a_argument),
        Format("%d  \"", result) + Narrow(a_line, kShown) + "\"");
    return result;
  }

  static XrsmHandle OpenComponent(int32_t a_kind, int32_t a_component) {
    Call call("OpenComponent");
    const XrsmHandle handle = Inner().OpenComponent(a_kind, a_component);
    // Zero means that the component is not served, so it is not filed. The entry is what lets
    // CallComponent and CloseComponent name the component, as they receive nothing but the handle.
    if (handle != 0) g_handleComponents[handle] = a_component;
    Say("OpenComponent", Format("(%d, %d %s)", a_kind, a_component, ComponentName(a_component)),
        handle != 0 ? "handle " + Hex(handle) : std::string("0, not served"));
    return handle;
  }

  static void CloseComponent(XrsmHandle a_handle) {
    Call call("CloseComponent");
    Inner().CloseComponent(a_handle);
    // The entry is erased only after the line is printed, because the line needs its component. A
    // handle without an entry, such as one closed a second time, prints "NOT OPEN", though the
    // services were given the call as well.
    const auto found = g_handleComponents.find(a_handle);
    Say("CloseComponent", "(handle " + Hex(a_handle) + ")",
        found != g_handleComponents.end() ? std::string("closed ") + ComponentName(found->second) : "NOT OPEN");
    if (found != g_handleComponents.end()) g_handleComponents.erase(found);
  }

  static int32_t CallComponent(XrsmHandle a_handle, const ComponentRequest* a_request, ComponentOutput* a_output) {
    Call call("CallComponent");
    const int32_t result = Inner().CallComponent(a_handle, a_request, a_output);
    // A null request prints as type -1 and size 0. Hex returns a temporary string that lives until
    // the whole statement ends, so its c_str() stays valid while Format runs.
    const std::string arguments = Format("(%s, type %d, size %u)", Hex(a_handle).c_str(),
                                         a_request != nullptr ? a_request->type : -1,
                                         a_request != nullptr ? a_request->size : 0);
    const auto found = g_handleComponents.find(a_handle);
    // DescribeAnswer needs a known component, a request and an output. A call that lacks one of
    // them prints its bare result and is not counted as a rating.
    if (found == g_handleComponents.end() || a_request == nullptr || a_output == nullptr) {
      Say("CallComponent", arguments, Format("%d (no open handle, or no request)", result));
      return result;
    }
    // Counts calls, not successes: a URL filter call that came back with an error adds one too.
    // The mutex held by call guards the counter against RatingCount.
    if (found->second == XRSM_COMPONENT_URL_FILTER) ++Host().m_ratings;
    Say("CallComponent", arguments,
        DescribeAnswer(found->second, *a_request, result, *a_output) + "  (" + ComponentName(found->second) + ")");
    return result;
  }

  static void FreeOutput(XrsmHandle a_handle, ComponentOutput* a_output) {
    Call call("FreeOutput");
    // Noted before the call, because the services may clear data while releasing it; a look
    // afterwards could then claim that there was nothing to release.
    const bool withData = a_output != nullptr && a_output->data != nullptr;
    Inner().FreeOutput(a_handle, a_output);
    Say("FreeOutput", "(" + Hex(a_handle) + (withData ? ", data)" : ", no data)"), withData ? "released" : "nothing to release");
  }

  static uint8_t IsConfigChanged(int32_t a_kind, int32_t a_component) {
    Call call("IsConfigChanged");
    const uint8_t changed = Inner().IsConfigChanged(a_kind, a_component);
    // The answer is about one pair of kind and component, so the line shows both numbers next to
    // the name.
    Say("IsConfigChanged", Format("(%d, %d %s)", a_kind, a_component, ComponentName(a_component)),
        changed != 0 ? "1, changed: read it again" : "0");
    return changed;
  }

  static int32_t SubmitFeedback(const uint8_t* a_data, uint32_t a_length, const char* a_recordName) {
    Call call("SubmitFeedback");
    const int32_t result = Inner().SubmitFeedback(a_data, a_length, a_recordName);
    // At most 64 characters of the record name are printed, and a null name reads "(null)". The
    // services get the pointer as it came.
    Say("SubmitFeedback", Format("(%u bytes, %s)", a_length, Bounded(a_recordName, 64).c_str()),
        Format("%d, decoded into feedback.jsonl", result));
    return result;
  }

  static int32_t SubmitFeedbackEx(const uint8_t* a_data, uint32_t a_length, const char* a_recordName,
                                  const char16_t* a_path) {
    Call call("SubmitFeedbackEx");
    const int32_t result = Inner().SubmitFeedbackEx(a_data, a_length, a_recordName, a_path);
    // The path is UTF-16 and goes through Narrow, so a null path prints as nothing while a null
    // record name prints as "(null)".
    Say("SubmitFeedbackEx",
        Format("(%u bytes, %s, %s)", a_length, Bounded(a_recordName, 64).c_str(), Narrow(a_path, 64).c_str()),
        Format("%d, decoded into feedback.jsonl", result));
    return result;
  }

  static int32_t ComputeFileSha1(const char16_t* a_path, uint8_t* a_digest) {
    Call call("ComputeFileSha1");
    const int32_t result = Inner().ComputeFileSha1(a_path, a_digest);
    Say("ComputeFileSha1", "(" + Narrow(a_path, 60) + ")", Format("%d", result));
    return result;
  }

  static uint8_t GetProcessPath(uint32_t a_pid, char16_t* a_buffer, uint32_t* a_size) {
    Call call("GetProcessPath");
    const uint8_t found = Inner().GetProcessPath(a_pid, a_buffer, a_size);
    // The buffer is read only after a true answer. After false nothing says that it holds a
    // terminated text, or any text at all.
    Say("GetProcessPath", Format("(pid %u)", a_pid), found != 0 ? "true, " + Narrow(a_buffer, 60) : "false");
    return found;
  }

  static uint8_t CanHashFile(uint64_t a_size, uint64_t* a_out) {
    Call call("CanHashFile");
    const uint8_t can = Inner().CanHashFile(a_size, a_out);
    // Anything the slot stores through a_out goes to the caller without showing in the line.
    Say("CanHashFile", Format("(%llu)", static_cast<unsigned long long>(a_size)), can != 0 ? "1, yes" : "0, no");
    return can;
  }

  static uint8_t IsFeatureOn(int32_t a_feature) {
    Call call("IsFeatureOn");
    const uint8_t on = Inner().IsFeatureOn(a_feature);
    Say("IsFeatureOn", Format("(%d)", a_feature), on != 0 ? "1, on" : "0, off");
    return on;
  }

  static uint8_t IsFeedbackQueued(int32_t a_recordType) {
    Call call("IsFeedbackQueued");
    const uint8_t queued = Inner().IsFeedbackQueued(a_recordType);
    Say("IsFeedbackQueued", Format("(%d)", a_recordType), queued != 0 ? "1, yes" : "0, no");
    return queued;
  }

  static uint8_t IsSummarySendOn(int32_t a_recordType) {
    Call call("IsSummarySendOn");
    const uint8_t on = Inner().IsSummarySendOn(a_recordType);
    Say("IsSummarySendOn", Format("(%d)", a_recordType), on != 0 ? "1, yes" : "0, no");
    return on;
  }

  static void GetFeedbackSettings(uint32_t* a_maxEntries, uint32_t* a_intervalSeconds) {
    Call call("GetFeedbackSettings");
    Inner().GetFeedbackSettings(a_maxEntries, a_intervalSeconds);
    // Both values are read after the call, since the slot delivers them through these pointers. A
    // null pointer prints as 0, which looks the same as a real 0.
    Say("GetFeedbackSettings", "()",
        Format("%u entries, every %u s", a_maxEntries != nullptr ? *a_maxEntries : 0,
               a_intervalSeconds != nullptr ? *a_intervalSeconds : 0));
  }

  static uint8_t IsProcessExcluded(const void* a_query) {
    Call call("IsProcessExcluded");
    const uint8_t excluded = Inner().IsProcessExcluded(a_query);
    // The slot takes an untyped pointer, so the cast relies on the module passing an
    // XrsmProcessQuery. std::size takes the bound from the fileName array itself and follows if
    // its length changes.
    const auto* query = static_cast<const XrsmProcessQuery*>(a_query);
    const std::string name = query != nullptr ? Narrow(query->fileName, std::size(query->fileName)) : "(null)";
    Say("IsProcessExcluded", "(" + name + ")", excluded != 0 ? "1, excluded" : "0, not excluded");
    return excluded;
  }

  static int32_t GetSiteRules() {
    Call call("GetSiteRules");
    const int32_t rules = Inner().GetSiteRules();
    Say("GetSiteRules", "()", rules != 0 ? Format("%d, excluded sites are left alone", rules)
                                         : std::string("0, excluded sites stay monitored"));
    return rules;
  }

  static uint8_t IsSiteExcluded(uint32_t a_pid, const char* a_host) {
    Call call("IsSiteExcluded");
    const uint8_t excluded = Inner().IsSiteExcluded(a_pid, a_host);
    // The host text is printed up to XRSM_SITE_TEXT_SIZE bytes, so a host without a terminator
    // within that length does not run on.
    Say("IsSiteExcluded", Format("(%u, %s)", a_pid, Bounded(a_host, XRSM_SITE_TEXT_SIZE).c_str()),
        excluded != 0 ? "1, excluded" : "0, not excluded");
    return excluded;
  }

  static int32_t WantsMonitoring(int32_t a_size, const void* a_query) {
    Call call("WantsMonitoring");
    const int32_t wanted = Inner().WantsMonitoring(a_size, a_query);
    // The query is read only for the line. A null one still goes to the services and prints as
    // "null" beside the size the module gave.
    const auto* query = static_cast<const XrsmMonitorQuery*>(a_query);
    const std::string arguments =
        query != nullptr ? Format("(%d, source %u, 0x%x, 0x%x)", a_size, query->source, query->hostValue, query->mask)
                         : Format("(%d, null)", a_size);
    Say("WantsMonitoring", arguments, wanted != 0 ? "1, yes" : "0, no");
    return wanted;
  }

  static int32_t ReportTransaction(const void* a_report) {
    Call call("ReportTransaction");
    const int32_t result = Inner().ReportTransaction(a_report);
    std::string arguments = "(null)";
    // As with the other untyped records, null is passed on and only the description depends on a
    // record being there.
    if (a_report != nullptr) {
      const auto& report = *static_cast<const XrsmTransactionReport*>(a_report);
      arguments = Format("(result %d, pid %u, source %u)", report.flowResult, report.processId, report.source);
    }
    Say("ReportTransaction", arguments, Format("%d, logged in transactions.jsonl", result));
    return result;
  }

  // The record and a_one are passed on but not shown, so the line holds nothing but the result.
  // UnregisterClient prints in the same way.
  static int32_t RegisterClient(const void* a_record, int32_t a_one) {
    Call call("RegisterClient");
    const int32_t result = Inner().RegisterClient(a_record, a_one);
    Say("RegisterClient", "()", Format("%d", result));
    return result;
  }

  static int32_t UnregisterClient(const void* a_record, int32_t a_one) {
    Call call("UnregisterClient");
    const int32_t result = Inner().UnregisterClient(a_record, a_one);
    Say("UnregisterClient", "()", Format("%d", result));
    return result;
  }

  // These handles are not filed in g_handleComponents, which knows component handles only.
  // ClosePlatformHandle can therefore print "closed" but not whether the handle was open.
  static XrsmHandle OpenPlatformHandle(uint32_t a_id, uint32_t a_subId) {
    Call call("OpenPlatformHandle");
    const XrsmHandle handle = Inner().OpenPlatformHandle(a_id, a_subId);
    Say("OpenPlatformHandle", Format("(%u, %u)", a_id, a_subId), Hex(handle));
    return handle;
  }

  static void ClosePlatformHandle(XrsmHandle a_handle) {
    Call call("ClosePlatformHandle");
    Inner().ClosePlatformHandle(a_handle);
    Say("ClosePlatformHandle", "(" + Hex(a_handle) + ")", "closed");
  }

  // The input and output bytes and the returned length pass through without being printed; the
  // line identifies the call by handle and command.
  static int32_t PlatformControl(XrsmHandle a_handle, uint32_t a_command, const void* a_input, uint32_t a_inputSize,
                                 void* a_output, uint32_t a_outputSize, uint32_t* a_returned) {
    Call call("PlatformControl");
    const int32_t result =
        Inner().PlatformControl(a_handle, a_command, a_input, a_inputSize, a_output, a_outputSize, a_returned);
    Say("PlatformControl", Format("(%s, 0x%x)", Hex(a_handle).c_str(), a_command), Format("%d", result));
    return result;
  }
};

// Throws when another host is alive or the runtime folder could not be made. Both checks come
// before the policy is read and the services are created.
DemoHost::DemoHost(const std::filesystem::path& a_policyFolder) {
  if (g_current != nullptr) throw std::runtime_error("a demo host exists already");
  if (m_runtime.path().empty()) {
    throw std::runtime_error("cannot create a runtime folder in " + std::filesystem::temp_directory_path().string());
  }
  // Replaces the names left by an earlier host, so the printed block names belong to the policy
  // folder that the services are given on the next line.
  g_blockNames = hostkit::LoadSettingsFile(a_policyFolder / "module.conf").Blocks();
  m_services = std::make_unique<services::HostServices>(services::ServicesOptions{a_policyFolder, m_runtime.path(), {}});
  // Must come before the offer lines below, which read the services' table through it to see which
  // slots exist.
  m_inner = m_services->Table();

  // A slot the services leave null stays null: the module never calls it.
  const auto offer = [](auto& a_slot, const auto& a_inner, auto a_traced) { a_slot = a_inner != nullptr ? a_traced : nullptr; };
  // Each line below names one slot three times. The compiler catches a mix-up only where the
  // signatures differ: IsFeatureOn, IsFeedbackQueued and IsSummarySendOn, for example, share
  // theirs. A slot added to HostInterface needs a TracedSlots function and a line here, as this
  // constructor sets no other entries. The order of the lines does not matter.
  const HostInterface& inner = *m_inner;
  offer(m_table.ReportError, inner.ReportError, &TracedSlots::ReportError);
  offer(m_table.GetDataFolder, inner.GetDataFolder, &TracedSlots::GetDataFolder);
  offer(m_table.QueryConfig, inner.QueryConfig, &TracedSlots::QueryConfig);
  offer(m_table.StoreConfig, inner.StoreConfig, &TracedSlots::StoreConfig);
  offer(m_table.QueryConfigEx, inner.QueryConfigEx, &TracedSlots::QueryConfigEx);
  offer(m_table.Allocate, inner.Allocate, &TracedSlots::Allocate);
  offer(m_table.Free, inner.Free, &TracedSlots::Free);
  offer(m_table.PostRecord, inner.PostRecord, &TracedSlots::PostRecord);
  offer(m_table.PostKindRecord, inner.PostKindRecord, &TracedSlots::PostKindRecord);
  offer(m_table.PostDigest, inner.PostDigest, &TracedSlots::PostDigest);
  offer(m_table.PostNotice, inner.PostNotice, &TracedSlots::PostNotice);
  offer(m_table.PostLogLine, inner.PostLogLine, &TracedSlots::PostLogLine);
  offer(m_table.OpenComponent, inner.OpenComponent, &TracedSlots::OpenComponent);
  offer(m_table.CloseComponent, inner.CloseComponent, &TracedSlots::CloseComponent);
  offer(m_table.CallComponent, inner.CallComponent, &TracedSlots::CallComponent);
  offer(m_table.FreeOutput, inner.FreeOutput, &TracedSlots::FreeOutput);
  offer(m_table.IsConfigChanged, inner.IsConfigChanged, &TracedSlots::IsConfigChanged);
  offer(m_table.SubmitFeedback, inner.SubmitFeedback, &TracedSlots::SubmitFeedback);
  offer(m_table.ComputeFileSha1, inner.ComputeFileSha1, &TracedSlots::ComputeFileSha1);
  offer(m_table.GetProcessPath, inner.GetProcessPath, &TracedSlots::GetProcessPath);
  offer(m_table.CanHashFile, inner.CanHashFile, &TracedSlots::CanHashFile);
  offer(m_table.IsFeatureOn, inner.IsFeatureOn, &TracedSlots::IsFeatureOn);
  offer(m_table.IsFeedbackQueued, inner.IsFeedbackQueued, &TracedSlots::IsFeedbackQueued);
  offer(m_table.IsSummarySendOn, inner.IsSummarySendOn, &TracedSlots::IsSummarySendOn);
  offer(m_table.GetFeedbackSettings, inner.GetFeedbackSettings, &TracedSlots::GetFeedbackSettings);
  offer(m_table.IsProcessExcluded, inner.IsProcessExcluded, &TracedSlots::IsProcessExcluded);
  offer(m_table.GetSiteRules, inner.GetSiteRules, &TracedSlots::GetSiteRules);
  offer(m_table.IsSiteExcluded, inner.IsSiteExcluded, &TracedSlots::IsSiteExcluded);
  offer(m_table.WantsMonitoring, inner.WantsMonitoring, &TracedSlots::WantsMonitoring);
  offer(m_table.ReportTransaction, inner.ReportTransaction, &TracedSlots::ReportTransaction);
  offer(m_table.SubmitFeedbackEx, inner.SubmitFeedbackEx, &TracedSlots::SubmitFeedbackEx);
  offer(m_table.RegisterClient, inner.RegisterClient, &TracedSlots::RegisterClient);
  offer(m_table.UnregisterClient, inner.UnregisterClient, &TracedSlots::UnregisterClient);
  offer(m_table.OpenPlatformHandle, inner.OpenPlatformHandle, &TracedSlots::OpenPlatformHandle);
  offer(m_table.ClosePlatformHandle, inner.ClosePlatformHandle, &TracedSlots::ClosePlatformHandle);
  offer(m_table.PlatformControl, inner.PlatformControl, &TracedSlots::PlatformControl);
  // Left to the end so that a throw further up leaves g_current null and a later attempt to create
  // a host is not refused.
  g_current = this;
}

// The module and its threads must be done by now, since a traced slot called after the first
// statement would dereference a null g_current. The handle map is emptied because a later host may
// give out the same numbers for other components. The services are released explicitly, before the
// remaining members such as m_runtime, whose folder they were given.
DemoHost::~DemoHost() {
  g_current = nullptr;
  g_handleComponents.clear();
  m_services.reset();
}

// Hands out the services' own functions and not the traced ones, so the demo's own use of host
// memory prints no lines and takes no mutex. A block the module got through the traced Allocate
// can be freed with these, as both ways end in the same functions.
hostkit::HostMemory DemoHost::Memory() const { return {m_inner->Allocate, m_inner->Free}; }

std::vector<const char*> DemoHost::NotOffered() const {
  // Only the slots listed here are looked at; another one left null would not be reported. The
  // casts bring function pointers of different types to one type, so that they fit in a single
  // array and can be compared with null.
  const std::pair<const void*, const char*> slots[] = {
      {reinterpret_cast<const void*>(m_table.GetProcessPath), "GetProcessPath"},
      {reinterpret_cast<const void*>(m_table.SubmitFeedbackEx), "SubmitFeedbackEx"},
      {reinterpret_cast<const void*>(m_table.ComputeFileSha1), "ComputeFileSha1"},
      {reinterpret_cast<const void*>(m_table.RegisterClient), "RegisterClient"},
      {reinterpret_cast<const void*>(m_table.UnregisterClient), "UnregisterClient"},
      {reinterpret_cast<const void*>(m_table.OpenPlatformHandle), "OpenPlatformHandle"},
      {reinterpret_cast<const void*>(m_table.ClosePlatformHandle), "ClosePlatformHandle"},
      {reinterpret_cast<const void*>(m_table.PlatformControl), "PlatformControl"},
  };
  std::vector<const char*> names;
  for (const auto& [slot, name] : slots) {
    if (slot == nullptr) names.push_back(name);
  }
  return names;
}

// Takes the mutex because a module thread may be adding to the counter inside CallComponent at the
// same moment.
size_t DemoHost::RatingCount() const {
  std::lock_guard lock(m_mutex);
  return m_ratings;
}

// A file that cannot be opened leaves the stream in a failed state, so getline stops at once and
// the result is empty: a missing log and an empty one look alike. The mutex is not taken, which
// lets Problems call this freely, but a module still at work may add lines during the read.
std::vector<std::string> DemoHost::LogLines(const std::string& a_file) const {
  std::vector<std::string> lines;
  std::ifstream in(m_services->LogFolder() / a_file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Reads the stored file instead of asking through a slot, so no call line is printed. Selector 2
// means "state/approved-2.list" in the runtime folder, one URL a line, and a missing file gives an
// empty list.
std::vector<std::string> DemoHost::ApprovedList(uint32_t a_selector) const {
  std::vector<std::string> urls;
  std::ifstream in(RuntimeFolder() / "state" / ("approved-" + std::to_string(a_selector) + ".list"));
  for (std::string line; std::getline(in, line);) urls.push_back(line);
  return urls;
}

// Call it once XrsmExit has returned: from then on a traced slot call adds a fault, so calling it
// earlier would blame the module for its normal calls. Nothing here sets the flag back.
void DemoHost::MarkModuleStopped() {
  std::lock_guard lock(m_mutex);
  m_stopped = true;
}

std::vector<std::string> DemoHost::Problems() const {
  std::vector<std::string> problems;
  {
    // The inner scope releases the mutex before the logs and the services are read. The faults are
    // copied because a late slot call can still add to m_faults.
    std::lock_guard lock(m_mutex);
    problems = m_faults;
  }
  // What the module reported, and the slot calls the services found faulty.
  for (const std::string& line : LogLines("errors.jsonl")) {
    // This is a plain text match, so it depends on the log being written without a space after the
    // colon. Lines with other record kinds are left out of the result.
    for (const char* record : {"\"record\":\"module-error\"", "\"record\":\"host-call\"", "\"record\":\"unknown-record\""}) {
      if (line.find(record) != std::string::npos) problems.push_back(line);
    }
  }
  // Judges the moment of the call: a handle the module is still using would be listed as well, so
  // ask only after the module has stopped. The same goes for the answers and blocks below.
  if (const size_t open = m_services->OpenHandles(); open != 0) {
    problems.push_back(Format("%zu component handles were never closed", open));
  }
  if (const size_t held = m_services->OutstandingOutputs(); held != 0) {
    problems.push_back(Format("%zu component answers were never released", held));
  }
  // One balance serves both checks. They are reported apart, so a block that was never freed and a
  // bad free show as two problems and do not cancel each other.
  const services::BlockBalance blocks = m_services->Blocks();
  if (blocks.liveBlocks != 0) problems.push_back(Format("%zu host blocks never came back", blocks.liveBlocks));
  if (blocks.badFrees != 0) problems.push_back(Format("%zu host blocks were freed badly", blocks.badFrees));
  // An empty list means that none of these checks found anything, not that the module made any
  // calls at all.
  return problems;
}

}  // namespace xrsm::demo

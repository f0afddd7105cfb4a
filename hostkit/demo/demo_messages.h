// The one transaction the demo host scans, as the proxy received it: the
// request, the response's start line and headers, and its body, which the
// host hands over in a later event.
#pragma once

#include <cstdint>
#include <string_view>

namespace xrsm::demo {

using namespace std::string_view_literals;

inline constexpr const char* kUrl = "http://downloads.example.test/tools/setup.exe";
inline constexpr std::string_view kRequest =
    "GET http://downloads.example.test/tools/setup.exe HTTP/1.1\r\n"
    "Host: downloads.example.test\r\n"
    "User-Agent: xrsm-demo\r\n"
    "\r\n";
inline constexpr std::string_view kResponseHeaders =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Length: 25\r\n"
    "\r\n";
inline constexpr std::string_view kResponseBody = "MZ\x90\x00 a tiny demo download"sv;
static_assert(kResponseBody.size() == 25, "Content-Length of kResponseHeaders");

}  // namespace xrsm::demo

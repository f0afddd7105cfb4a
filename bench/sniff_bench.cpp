// SniffContentType on the bodies it meets most (HTML, plain text, script,
// binary, UTF-16 text), each cut to the 5000 bytes the sniffer examines,
// beside one memchr pass over the same bytes for a byte they do not hold:
// the cost of touching the bytes once at memory speed. Prints each class's
// time per call and the ratio of the two.
//
// The synthetic bodies are the worst cases of their class (the scan walks
// every word); the real ones are an executable of this machine and the page
// and script in bench/data (see the README there).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "http/sniff.h"
#include "ratio/ratio_reporter.h"

namespace {

constexpr size_t kBodySize = static_cast<size_t>(Vantle::kSniffMaxBytes);

std::string Repeat(const std::string& a_head, const std::string& a_piece) {
  std::string body = a_head;
  while (body.size() < kBodySize) body += a_piece;
  body.resize(kBodySize);
  return body;
}

std::string HtmlBody() {
  return Repeat("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Page</title></head><body>\n",
                "<p class=\"text\">Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>\n");
}

// Prose without a keyword: the scan walks every word, the worst case of text.
const std::string kProse = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod. ";

std::string TextBody() { return Repeat("", kProse); }

// Calls and braces without a keyword: only the end of the walk shows it is
// a script.
std::string ScriptBody() {
  return Repeat("", "widget.render({ id: \"panel\", items: list.map(item => item.name) });\n"
                    "$(\".menu a\").click(event => { event.preventDefault(); menu.toggle(this); });\n"
                    "store.subscribe(() => view.update(store.state));\n");
}

// Random bytes without one value (0xA5), so that the baseline's memchr
// for it reads them all.
std::string BinaryBody() {
  std::string body(kBodySize, '\0');
  uint32_t state = 99;
  for (char& byte : body) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
    if (byte == '\xA5') byte = '\xA4';
  }
  body[0] = '\x01';  // no signature matches by chance
  return body;
}

// Prose in UTF-16 little-endian after its byte-order mark.
std::string Utf16Body() {
  std::string body = "\xFF\xFE";
  while (body.size() < kBodySize) {
    for (char c : kProse) {
      body += c;
      body += '\0';
    }
  }
  body.resize(kBodySize);
  return body;
}

// The first 5000 bytes of a file; none when it cannot be read.
std::optional<std::string> FileHead(const std::string& a_path) {
  std::ifstream file(a_path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes(kBodySize, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(file.gcount()));
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

struct Body {
  std::string name;
  std::string bytes;
  int absent;  // a byte value the body does not hold, or -1
};

int AbsentByte(const std::string& a_bytes) {
  bool seen[256] = {};
  for (char c : a_bytes) seen[static_cast<unsigned char>(c)] = true;
  for (int value = 255; value >= 0; --value) {
    if (!seen[value]) return value;
  }
  return -1;
}

std::vector<Body> Bodies() {
  std::vector<Body> bodies;
  auto add = [&](std::string a_name, std::string a_bytes) {
    const int absent = AbsentByte(a_bytes);
    bodies.push_back({std::move(a_name), std::move(a_bytes), absent});
  };
  add("Html", HtmlBody());
  add("Text", TextBody());
  add("Script", ScriptBody());
  add("Binary", BinaryBody());
  add("Utf16", Utf16Body());
  const std::pair<const char*, std::string> files[] = {
      {"ElfFile", "/bin/ls"},
      {"HtmlFile", XRSM_BENCH_DATA "/page.html"},
      {"ScriptFile", XRSM_BENCH_DATA "/script.js"},
  };
  for (const auto& [name, path] : files) {
    if (std::optional<std::string> bytes = FileHead(path)) {
      add(name, std::move(*bytes));
    } else {
      std::fprintf(stderr, "sniff_bench: %s skipped: %s cannot be read\n", name, path.c_str());
    }
  }
  return bodies;
}

int32_t SniffOnce(const std::string& a_bytes) {
  return Vantle::SniffContentType(reinterpret_cast<const uint8_t*>(a_bytes.data()),
                                  static_cast<int32_t>(a_bytes.size()));
}

void Sniff(benchmark::State& a_state, const Body* a_body) {
  for (auto _ : a_state) benchmark::DoNotOptimize(SniffOnce(a_body->bytes));
  a_state.SetBytesProcessed(static_cast<int64_t>(a_state.iterations()) * static_cast<int64_t>(a_body->bytes.size()));
}

void Memchr(benchmark::State& a_state, const Body* a_body) {
  if (a_body->absent < 0) {
    a_state.SkipWithError("the body holds every byte value: no memchr reads it whole");
    return;
  }
  const char* bytes = a_body->bytes.data();
  for (auto _ : a_state) {
    benchmark::DoNotOptimize(bytes);
    benchmark::DoNotOptimize(std::memchr(bytes, a_body->absent, a_body->bytes.size()));
  }
  a_state.SetBytesProcessed(static_cast<int64_t>(a_state.iterations()) * static_cast<int64_t>(a_body->bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Body> bodies = Bodies();
  for (const Body& body : bodies) {
    benchmark::RegisterBenchmark(("BM_Sniff" + body.name).c_str(), Sniff, &body);
    benchmark::RegisterBenchmark(("BM_Memchr" + body.name).c_str(), Memchr, &body);
  }
  // CPU time: a tight loop over memory that stays in cache, where a busy
  // machine's scheduling would only add noise.
  Vantle::Bench::RatioReporter reporter(Vantle::Bench::Clock::kCpu);
  if (!Vantle::Bench::RunBenchmarks(argc, argv, reporter)) return 1;
  for (const Body& body : bodies) {
    const std::string sniff = "BM_Sniff" + body.name;
    if (const std::optional<double> seconds = reporter.Seconds(sniff)) {
      std::printf("%s: type %d, %.0f ns/call (%zu bytes)\n", sniff.c_str(), SniffOnce(body.bytes), *seconds * 1e9,
                  body.bytes.size());
    }
    reporter.PrintRatio("Sniff" + body.name + "/memchr", sniff, "BM_Memchr" + body.name);
  }
  return 0;
}

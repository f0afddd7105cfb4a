// SniffContentType on bodies of about 5000 bytes of HTML, plain text and binary;
// prints the time per call of each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string>

#include "http/sniff.h"
#include "ratio/ratio_reporter.h"

namespace {

constexpr size_t kBodySize = 5000;

std::string Repeat(const std::string& a_piece) {
  std::string body;
  while (body.size() < kBodySize) body += a_piece;
  body.resize(kBodySize);
  return body;
}

std::string HtmlBody() {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Page</title></head><body>\n" +
         Repeat("<p class=\"text\">Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>\n");
}

// Prose without a keyword: the scan walks every word, the worst case of text.
std::string TextBody() { return Repeat("Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod. "); }

std::string BinaryBody() {
  std::string body(kBodySize, '\0');
  uint32_t state = 99;
  for (char& byte : body) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  body[0] = '\x01';  // no signature matches by chance
  return body;
}

void Sniff(benchmark::State& a_state, const std::string& a_body) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(a_body.data());
  for (auto _ : a_state) benchmark::DoNotOptimize(Vantle::SniffContentType(bytes, static_cast<int32_t>(a_body.size())));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string html = HtmlBody();
  const std::string text = TextBody();
  const std::string binary = BinaryBody();
  const struct {
    const char* name;
    const std::string* body;
  } bodies[] = {{"BM_SniffHtml", &html}, {"BM_SniffText", &text}, {"BM_SniffBinary", &binary}};
  for (const auto& body : bodies) benchmark::RegisterBenchmark(body.name, Sniff, *body.body);
  Vantle::Bench::RatioReporter reporter;
  if (!Vantle::Bench::RunBenchmarks(argc, argv, reporter)) return 1;
  for (const auto& body : bodies) {
    const std::optional<double> seconds = reporter.Seconds(body.name);
    if (!seconds) continue;
    std::printf("%s: type %d, %.0f ns/call (%zu bytes)\n", body.name,
                Vantle::SniffContentType(reinterpret_cast<const uint8_t*>(body.body->data()),
                                         static_cast<int32_t>(body.body->size())),
                *seconds * 1e9, body.body->size());
  }
  return 0;
}

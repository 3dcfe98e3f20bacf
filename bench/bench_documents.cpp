// Request documents built per second, typical requests turned from lines
// to wire bytes and back per second, and a peer's request loaded as the
// listener loads it (its bytes checked first) beside the plain load of the
// same bytes.
#include <benchmark/benchmark.h>

#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace {

void BM_BuildRequest(benchmark::State& state) {
  for (auto _ : state) {
    kovel::Lines xml;
    kovel::BuildCmdSkel("COUNTER", "IncCounter", xml, false);
    kovel::AddRequestNode("UID", "CN2024010512345600001", xml);
    kovel::AddRequestNode("CounterName", "入庫カウンタ", xml);
    kovel::AddRequestNode("Step", "1", xml);
    benchmark::DoNotOptimize(xml);
  }
  state.counters["docs/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BuildRequest);

kovel::Lines TypicalRequest() {
  kovel::Lines xml;
  kovel::BuildCmdSkel("USER", "ReplaceUser", xml, true);
  kovel::AddRequestNode("UID", "US2024010512345600001", xml);
  kovel::AddRequestNode("LoginName", "山田太郎", xml);
  kovel::AddRequestNode("LastUpdate", "2024/01/05 12:34:56", xml);
  kovel::Lines doc{"  <Document>"};
  for (int i = 0; i < 10; i++)
    doc.push_back("    <Param" + std::to_string(i) + ">値" + std::to_string(i) + "</Param" +
                  std::to_string(i) + ">");
  doc.push_back("  </Document>");
  kovel::AppendXMLList(doc, xml);
  return xml;
}

void BM_LinesToBytes(benchmark::State& state) {
  const kovel::Lines xml = TypicalRequest();
  for (auto _ : state) {
    std::string bytes = kovel::LinesToBytes(xml);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["docs/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LinesToBytes);

void BM_BytesToLines(benchmark::State& state) {
  const std::string bytes = kovel::LinesToBytes(TypicalRequest());
  for (auto _ : state) {
    kovel::Lines lines = kovel::BytesToLines(bytes);
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["docs/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BytesToLines);

// The plain load and the listener's checked load of the same CP932 bytes:
// what the check of encoding, characters and references costs.
template <void (*Load)(pugi::xml_document&, std::string_view)>
void LoadRequest(benchmark::State& state) {
  const std::string bytes = kovel::LinesToBytes(TypicalRequest());
  for (auto _ : state) {
    pugi::xml_document doc;
    Load(doc, bytes);
    benchmark::DoNotOptimize(doc.first_child());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["docs/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}
void BM_LoadBytes(benchmark::State& state) { LoadRequest<kovel::LoadBytes>(state); }
void BM_LoadCheckedBytes(benchmark::State& state) { LoadRequest<kovel::LoadCheckedBytes>(state); }
BENCHMARK(BM_LoadBytes);
BENCHMARK(BM_LoadCheckedBytes);

}  // namespace

BENCHMARK_MAIN();

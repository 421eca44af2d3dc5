// Query analysis without the indexes: the converter on typed requests of
// every kind (elisions, stop words, operators, quotes, centuries), and the
// codecs of the analysis strings. Reported per request.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "records/convert.h"
#include "search/codecs.h"

namespace {

// Windows-1252 requests.
const char* kRequests[] = {
    "chevaux",
    "l'Arc de Triomphe de l'\xC9toile",
    "les ch\xE2teaux de la Loire",
    "chat et chien",
    "Paris pr\xE8s de Versailles",
    "r\xE9volution 1789 ou empire",
    "peinture du XVIIe si\xE8"
    "cle",
    "\"arc de triomphe\" sauf Paris",
    "jusqu'\xE0 l'aube, lorsqu'il pleut",
    "Saint-Exup\xE9ry -aviation",
    "*tion",
    "la guerre de Cent Ans et la peste noire en Europe au XIVe si\xE8"
    "cle",
};

// The converter is built once, outside the timing; the same object and vectors then serve every
// request in turn.
void BM_ConvertInit(benchmark::State& state) {
  CQXConvertEntree c("FRANCAIS");
  std::vector<std::string> words;
  std::vector<WORD> ops, values;
  size_t i = 0;
  for (auto _ : state) {
    c.Init(kRequests[i]);
    c.MotsNonVidesEtOperateurs(&words, &ops, &values);
    benchmark::DoNotOptimize(words.data());
    // Twelve requests: after index 11 comes 0. The reported time is therefore an average over the
    // mix, not the cost of one kind.
    i = (i + 1) % std::size(kRequests);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertInit);

void BM_AnalysisStringsRoundTrip(benchmark::State& state) {
  CQXConvertEntree c;
  // Index 11 is the last entry, the long one about the Cent Ans; reordering kRequests changes what
  // is measured.
  c.Init(kRequests[11]);
  std::vector<std::string> words;
  std::vector<WORD> ops, values;
  c.MotsNonVidesEtOperateurs(&words, &ops, &values);
  // One made-up group of two strings per word kept by the converter, so no index is needed to
  // supply forms.
  std::vector<std::vector<std::string>> groups(words.size(),
                                               std::vector<std::string>{" ", "forme"});
  for (auto _ : state) {
    // The separator must match the one given to DecoupeChaine below. Each pass encodes all three
    // strings, then decodes them into new vectors, so their allocation is part of the time.
    std::string w = qx::search::EncodeMots(words, "/");
    std::string o = qx::search::EncodeCodes(ops);
    std::string f = qx::search::EncodeFormes(groups);
    std::vector<std::string> back;
    std::vector<WORD> codes;
    std::vector<std::vector<std::string>> forms;
    qx::search::DecoupeChaine(w, "/", &back);
    qx::search::DecodeCodes(o, &codes);
    qx::search::DecodeFormes(f, &forms);
    benchmark::DoNotOptimize(forms.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnalysisStringsRoundTrip);

}  // namespace

BENCHMARK_MAIN();

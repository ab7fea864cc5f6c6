// Throughput of the Number operations, its reading and its display, each beside the
// platform's double doing the same work over the same values: compare BM_NumberMul with
// BM_DoubleMul and so on. After the usual table it prints each Number figure as a ratio to
// its baseline of the same run, with the goal beside it (medians when run with repetitions).

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "number/FormatFixed.h"
#include "number/Number.h"

// Keeps a loop scalar: a function attribute for GCC, a loop hint for clang.
#if defined(__clang__)
#define SCALAR_FUNCTION
#define SCALAR_LOOP _Pragma("clang loop vectorize(disable) interleave(disable)")
#else
#define SCALAR_FUNCTION [[gnu::optimize("no-tree-vectorize")]]
#define SCALAR_LOOP
#endif

namespace {

constexpr std::size_t kCount = 1024;

// The value of a Number as a double; its 40 bits always fit.
double ToDouble(Number value) {
  const std::string text(FormatFixed(value, 0, 11).View());
  return std::strtod(text.c_str(), nullptr);
}

// Entries as a user types them: up to nine characters, about half with a point.
std::vector<std::string> EntryTexts() {
  std::mt19937_64 random(9);
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < kCount; ++i) {
    const std::string digits = std::to_string(random() % 1'000'000 + 1);
    std::string text = digits;
    if (random() % 2) {
      const std::size_t point = digits.size() - random() % digits.size();
      text = digits.substr(0, point) + "." + digits.substr(point);
    }
    texts.push_back(text.substr(0, 9));
  }
  return texts;
}

void CountItems(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<benchmark::IterationCount>(kCount));
}

// Operands and results in one block, each array starting 512 bytes further along the
// 4 KiB page than the one before, so that no load is held up behind a store to an unrelated
// address with the same low twelve bits (which would slow some loops and not others).
struct Operands {
  std::array<Number, kCount> a;
  char gap1[512];
  std::array<Number, kCount> b;
  char gap2[512];
  std::array<double, kCount> x;
  char gap3[512];
  std::array<double, kCount> y;
  char gap4[512];
  std::array<Number, kCount> numberResults;
  char gap5[512];
  std::array<double, kCount> doubleResults;
};

Operands& SharedOperands() {
  alignas(4096) static Operands operands = [] {
    Operands result{};
    const std::vector<std::string> texts = EntryTexts();
    for (std::size_t i = 0; i < kCount; ++i) {
      result.a[i] = ParseNumber(texts[i]).value;
      result.b[i] = ParseNumber(texts[(i * 7 + 3) % kCount]).value;
      result.x[i] = ToDouble(result.a[i]);
      result.y[i] = ToDouble(result.b[i]);
    }
    return result;
  }();
  return operands;
}

// ---------------------------------------------------------------------------------------
// Arithmetic

template <typename Operation>
void RunNumber(benchmark::State& state, Operation operation) {
  Operands& operands = SharedOperands();
  std::array<Number, kCount>& results = operands.numberResults;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kCount; ++i) results[i] = operation(operands.a[i], operands.b[i]);
    benchmark::DoNotOptimize(results.data());
    benchmark::ClobberMemory();
  }
  CountItems(state);
}

// The double loops stay scalar, one operation after the other, as the Number loops are.
#define DOUBLE_LOOP(operator_)                                                                   \
  Operands& operands = SharedOperands();                                                         \
  std::array<double, kCount>& results = operands.doubleResults;                                  \
  for (auto _ : state) {                                                                         \
    SCALAR_LOOP                                                                                  \
    for (std::size_t i = 0; i < kCount; ++i) results[i] = operands.x[i] operator_ operands.y[i]; \
    benchmark::DoNotOptimize(results.data());                                                    \
    benchmark::ClobberMemory();                                                                  \
  }                                                                                              \
  CountItems(state)

void BM_NumberMul(benchmark::State& state) {
  RunNumber(state, [](Number a, Number b) { return a * b; });
}
void BM_NumberDiv(benchmark::State& state) {
  RunNumber(state, [](Number a, Number b) { return a / b; });
}
void BM_NumberAdd(benchmark::State& state) {
  RunNumber(state, [](Number a, Number b) { return a + b; });
}
void BM_NumberSub(benchmark::State& state) {
  RunNumber(state, [](Number a, Number b) { return a - b; });
}

SCALAR_FUNCTION void BM_DoubleMul(benchmark::State& state) {
  DOUBLE_LOOP(*);
}
SCALAR_FUNCTION void BM_DoubleDiv(benchmark::State& state) {
  DOUBLE_LOOP(/);
}
SCALAR_FUNCTION void BM_DoubleAdd(benchmark::State& state) {
  DOUBLE_LOOP(+);
}
SCALAR_FUNCTION void BM_DoubleSub(benchmark::State& state) {
  DOUBLE_LOOP(-);
}

// ---------------------------------------------------------------------------------------
// Reading

struct Texts {
  std::vector<std::string> texts = EntryTexts();
};

void BM_ParseNumber(benchmark::State& state) {
  static const Texts entries;
  std::array<Number, kCount>& results = SharedOperands().numberResults;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kCount; ++i) results[i] = ParseNumber(entries.texts[i]).value;
    benchmark::DoNotOptimize(results.data());
    benchmark::ClobberMemory();
  }
  CountItems(state);
}

void BM_Strtod(benchmark::State& state) {
  static const Texts entries;
  std::array<double, kCount>& results = SharedOperands().doubleResults;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kCount; ++i) {
      results[i] = std::strtod(entries.texts[i].c_str(), nullptr);
    }
    benchmark::DoNotOptimize(results.data());
    benchmark::ClobberMemory();
  }
  CountItems(state);
}

// ---------------------------------------------------------------------------------------
// Display, over results like those of the rows: a product of two entries over a third.

struct Shown {
  std::array<Number, kCount> values;
  std::array<double, kCount> doubles;
  Shown() {
    const Operands& operands = SharedOperands();
    for (std::size_t i = 0; i < kCount; ++i) {
      values[i] = (operands.a[i] * operands.b[i]) / operands.a[(i + 1) % kCount];
      doubles[i] = ToDouble(values[i]);
    }
  }
};

void BM_FormatFixed(benchmark::State& state) {
  static const Shown shown;
  std::size_t length = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kCount; ++i) {
      const FixedText text = FormatFixed(shown.values[i], 4, 2);
      benchmark::DoNotOptimize(text.View().data());
      length += text.View().size();
    }
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(length);
  CountItems(state);
}

void BM_SnprintfFixed(benchmark::State& state) {
  static const Shown shown;
  std::size_t length = 0;
  char buffer[64];
  for (auto _ : state) {
    for (std::size_t i = 0; i < kCount; ++i) {
      const int written = std::snprintf(buffer, sizeof buffer, "%.2f", shown.doubles[i]);
      benchmark::DoNotOptimize(buffer);
      length += static_cast<std::size_t>(written);
    }
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(length);
  CountItems(state);
}

}  // namespace

BENCHMARK(BM_NumberMul);
BENCHMARK(BM_DoubleMul);
BENCHMARK(BM_NumberDiv);
BENCHMARK(BM_DoubleDiv);
BENCHMARK(BM_NumberAdd);
BENCHMARK(BM_DoubleAdd);
BENCHMARK(BM_NumberSub);
BENCHMARK(BM_DoubleSub);
BENCHMARK(BM_ParseNumber);
BENCHMARK(BM_Strtod);
BENCHMARK(BM_FormatFixed);
BENCHMARK(BM_SnprintfFixed);

namespace {

// The forms of the wide steps this build of the number type runs.
constexpr const char* kNumberPath =
#if defined(PERCENT_NUMBER_INT128) && defined(PERCENT_NUMBER_DIVQ)
    "fast (128-bit products, x86-64 division)";
#elif defined(PERCENT_NUMBER_INT128)
    "128-bit products, plain quotients";
#else
    "plain (64-bit words)";
#endif

// The usual console table, then one line per Number figure: its time over its baseline's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Iteration || median) {
        nanoseconds_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
  }

  void Finalize() override {
    struct Pair {
      const char* number;
      const char* baseline;
      double goal;
    };
    constexpr Pair kPairs[] = {
        {"BM_NumberMul", "BM_DoubleMul", 8},  {"BM_NumberDiv", "BM_DoubleDiv", 3},
        {"BM_NumberAdd", "BM_DoubleAdd", 8},  {"BM_NumberSub", "BM_DoubleSub", 8},
        {"BM_ParseNumber", "BM_Strtod", 0.5}, {"BM_FormatFixed", "BM_SnprintfFixed", 0.15},
    };
    std::printf("\nNumber path: %s\n", kNumberPath);
    std::printf("%-16s %-18s %8s %8s\n", "figure", "baseline", "ratio", "goal");
    for (const Pair& pair : kPairs) {
      const auto number = nanoseconds_.find(pair.number);
      const auto baseline = nanoseconds_.find(pair.baseline);
      if (number == nanoseconds_.end() || baseline == nanoseconds_.end()) continue;
      const double ratio = number->second / baseline->second;
      std::printf("%-16s %-18s %8.3f %8.2f %s\n", pair.number, pair.baseline, ratio, pair.goal,
                  ratio <= pair.goal ? "met" : "MISSED");
    }
    ConsoleReporter::Finalize();
  }

 private:
  std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

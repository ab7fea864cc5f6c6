#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "console/sound/ToneRenderer.h"

namespace {

constexpr std::int16_t kHigh = ToneRenderer::kDefaultAmplitude;
constexpr std::int16_t kLow = -ToneRenderer::kDefaultAmplitude;

// The sample k of a tone started at sample 0, worked out afresh: the time of sample k in timer
// ticks, k * 1193181 / rate, divided by the half-period d / 2 gives the half-periods completed.
std::int16_t ExpectedSample(std::uint64_t k, std::uint16_t divisor, std::uint32_t rate) {
  const std::uint64_t halfPeriods =
      k * 2 * ToneRenderer::kTimerHz / (std::uint64_t{divisor} * rate);
  return halfPeriods % 2 == 0 ? kHigh : kLow;
}

// The time of a sample, in nanoseconds from the first.
std::int64_t At(std::uint64_t sample, std::uint32_t rate = 48000) {
  return static_cast<std::int64_t>(sample * 1'000'000'000 / rate);
}

// Renders count samples in pieces of uneven sizes, as an audio device asks for them.
std::vector<std::int16_t> RenderInPieces(ToneRenderer& renderer, std::size_t count) {
  static constexpr std::size_t kPieces[] = {1, 7, 480, 1000, 33, 4096};
  std::vector<std::int16_t> samples(count);
  std::size_t done = 0;
  for (std::size_t i = 0; done < count; ++i) {
    std::size_t piece = kPieces[i % std::size(kPieces)];
    if (piece > count - done) piece = count - done;
    renderer.Render(std::span(samples.data() + done, piece));
    done += piece;
  }
  return samples;
}

void Append(std::vector<std::int16_t>& samples, ToneRenderer& renderer, std::size_t count) {
  const std::size_t start = samples.size();
  samples.resize(start + count);
  renderer.Render(std::span(samples.data() + start, count));
}

// The lengths of the runs of equal samples, in order.
std::vector<std::size_t> RunLengths(const std::vector<std::int16_t>& samples, std::size_t begin,
                                    std::size_t end) {
  std::vector<std::size_t> runs;
  for (std::size_t i = begin; i < end;) {
    std::size_t j = i;
    while (j < end && samples[j] == samples[i]) ++j;
    runs.push_back(j - i);
    i = j;
  }
  return runs;
}

// Each whole run of equal samples (the last may be cut) lasts half a period of the tone that
// sounds where it begins, to within a sample: tones follow each other every `step` samples.
// A run takes the divisor asked for when the flip that began it was worked out, that is
// while rendering the sample before it.
void ExpectHalfPeriodsOf(const std::vector<std::size_t>& runs, std::span<const std::uint16_t> tones,
                         std::size_t step, std::uint32_t rate) {
  std::size_t at = 0;
  for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
    const std::size_t tone = at == 0 ? 0 : (at - 1) / step;
    const double half = static_cast<double>(ToneRenderer::Divisor(tones[tone])) * rate / 2.0 /
                        ToneRenderer::kTimerHz;
    EXPECT_NEAR(static_cast<double>(runs[i]), half, 1.0) << "run " << i << " at " << at;
    at += runs[i];
  }
}

TEST(ToneRendererTest, DivisorIsTheWholePartOfTheTimerRateOverTheFrequency) {
  struct Case {
    std::uint16_t hz;
    std::uint16_t divisor;
  };
  for (const Case c : {Case{0, 0}, Case{18, 0}, Case{19, 62799}, Case{60, 19886}, Case{350, 3409},
                       Case{400, 2982}, Case{550, 2169}, Case{1000, 1193}, Case{65535, 18}}) {
    EXPECT_EQ(ToneRenderer::Divisor(c.hz), c.divisor) << c.hz << " Hz";
  }
}

// Every sample over ten seconds matches the exact wave, whatever pieces the device asks for:
// the frequency neither drifts nor depends on the buffer size, even with several flips in one
// sample.
TEST(ToneRendererTest, FollowsTheExactWaveSampleBySample) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t hz;
  };
  for (const Case c : {Case{48000, 60}, Case{48000, 350}, Case{48000, 400}, Case{48000, 550},
                       Case{44100, 550}, Case{8000, 19}, Case{48000, 30000}, Case{8000, 65535}}) {
    ToneRenderer renderer(c.rate);
    renderer.Start(c.hz, 0);
    const std::vector<std::int16_t> samples = RenderInPieces(renderer, 10 * std::size_t{c.rate});
    const std::uint16_t divisor = ToneRenderer::Divisor(c.hz);
    for (std::size_t k = 0; k < samples.size(); ++k) {
      ASSERT_EQ(samples[k], ExpectedSample(k, divisor, c.rate))
          << c.hz << " Hz at " << c.rate << " Hz, sample " << k;
    }
  }
}

// Counting the flips of a minute of wave gives 1193181 / d Hz, not the asked-for frequency.
TEST(ToneRendererTest, CountedHalfPeriodsGiveTheTimerFrequency) {
  constexpr std::uint32_t kRate = 48000;
  constexpr std::size_t kSeconds = 60;
  constexpr std::uint16_t kTones[] = {60, 350, 400, 550};
  for (const std::uint16_t hz : kTones) {
    ToneRenderer renderer(kRate);
    renderer.Start(hz, 0);
    const std::vector<std::int16_t> samples = RenderInPieces(renderer, kSeconds * kRate);
    std::size_t flips = 0;
    for (std::size_t k = 1; k < samples.size(); ++k) flips += samples[k] != samples[k - 1];
    const double measured = static_cast<double>(flips) / 2.0 / kSeconds;
    const double exact = double{ToneRenderer::kTimerHz} / ToneRenderer::Divisor(hz);
    EXPECT_NEAR(measured, exact, 1.0 / kSeconds) << hz << " Hz";
  }
}

// The error beep: 60 Hz for 100 ms sounds in exactly 4800 samples at 48 kHz, then silence.
TEST(ToneRendererTest, ToneLastsFromStartToStopInSamples) {
  ToneRenderer renderer(48000);
  std::vector<std::int16_t> samples;
  Append(samples, renderer, 1000);
  renderer.Start(60, At(1000));
  Append(samples, renderer, 4800);
  renderer.Stop(At(5800));
  Append(samples, renderer, 4800);
  for (std::size_t k = 0; k < samples.size(); ++k) {
    const bool sounding = k >= 1000 && k < 5800;
    ASSERT_EQ(samples[k] != 0, sounding) << "sample " << k;
  }
}

// The closing chirp: 350, 400 and 550 Hz for 50 ms each. No sample between is silent, the
// half-period running at a change finishes at its old length, and each one after it has the
// new length.
TEST(ToneRendererTest, ChangesTheToneWithoutAGap) {
  constexpr std::uint32_t kRate = 48000;
  constexpr std::size_t kPiece = 2400;
  const std::uint16_t tones[] = {350, 400, 550};
  ToneRenderer renderer(kRate);
  std::vector<std::int16_t> samples;
  std::uint64_t now = 0;
  for (const std::uint16_t hz : tones) {
    renderer.Start(hz, At(now));
    Append(samples, renderer, kPiece);
    now += kPiece;
  }
  renderer.Stop(At(now));
  Append(samples, renderer, kPiece);

  const std::size_t sounding = std::size(tones) * kPiece;
  for (std::size_t k = 0; k < samples.size(); ++k) {
    ASSERT_EQ(samples[k] != 0, k < sounding) << "sample " << k;
  }
  ExpectHalfPeriodsOf(RunLengths(samples, 0, sounding), tones, kPiece, kRate);
}

// A frequency the timer cannot make is ignored: a sounding tone goes on unchanged, and a
// silent speaker stays silent.
TEST(ToneRendererTest, IgnoresFrequenciesUpTo18Hz) {
  constexpr std::uint32_t kRate = 48000;
  ToneRenderer renderer(kRate);
  renderer.Start(18, 0);
  std::vector<std::int16_t> samples;
  Append(samples, renderer, 480);
  for (const std::int16_t sample : samples) ASSERT_EQ(sample, 0);

  samples.clear();
  renderer.Start(400, At(480));
  Append(samples, renderer, 4800);
  renderer.Start(18, At(5280));
  Append(samples, renderer, 4800);
  for (std::size_t k = 0; k < samples.size(); ++k) {
    ASSERT_EQ(samples[k], ExpectedSample(k, ToneRenderer::Divisor(400), kRate)) << k;
  }
}

// After a stop the next tone begins afresh, at the start of a high half-period.
TEST(ToneRendererTest, StartsAfreshAfterAStop) {
  constexpr std::uint32_t kRate = 48000;
  ToneRenderer renderer(kRate);
  std::vector<std::int16_t> samples;
  renderer.Start(550, 0);
  Append(samples, renderer, 1234);
  renderer.Stop(At(1234));
  Append(samples, renderer, 100);
  samples.clear();
  renderer.Start(550, At(1334));
  Append(samples, renderer, 4800);
  for (std::size_t k = 0; k < samples.size(); ++k) {
    ASSERT_EQ(samples[k], ExpectedSample(k, ToneRenderer::Divisor(550), kRate)) << k;
  }
}

// Requests made ahead of the device fall on the samples their times give, whatever pieces
// the device asks for: the first start after the lead, each later request its time's
// distance after it. The chirp's steps change at the first flip after their sample, and the
// stop silences exactly on its own.
TEST(ToneRendererTest, TimedRequestsFallOnTheirSamples) {
  constexpr std::uint32_t kRate = 48000;
  constexpr std::uint32_t kLead = 1440;
  const std::int64_t start = 7'000'000'000;  // any time: only the distances count
  ToneRenderer renderer(kRate, kLead);
  renderer.Start(350, start);
  renderer.Start(400, start + At(2400));
  renderer.Start(550, start + At(4800));
  renderer.Stop(start + At(7200));
  const std::vector<std::int16_t> samples = RenderInPieces(renderer, 12000);
  for (std::size_t k = 0; k < samples.size(); ++k) {
    ASSERT_EQ(samples[k] != 0, k >= kLead && k < kLead + 7200) << "sample " << k;
  }
  const std::uint16_t tones[] = {350, 400, 550};
  ExpectHalfPeriodsOf(RunLengths(samples, kLead, kLead + 7200), tones, 2400, kRate);
}

// A request whose sample was already rendered when it arrived falls on the next sample, so
// none is lost; after a stop, the next start begins a new run after the lead.
TEST(ToneRendererTest, LateRequestsFallOnTheNextSample) {
  constexpr std::uint32_t kLead = 480;
  ToneRenderer renderer(48000, kLead);
  std::vector<std::int16_t> samples;
  renderer.Start(400, 0);
  Append(samples, renderer, 4800);
  renderer.Stop(At(100));  // long since rendered
  Append(samples, renderer, 4800);
  renderer.Start(400, At(20000));
  Append(samples, renderer, 4800);
  for (std::size_t k = 0; k < samples.size(); ++k) {
    const bool sounding = (k >= kLead && k < 4800) || k >= 9600 + kLead;
    ASSERT_EQ(samples[k] != 0, sounding) << "sample " << k;
  }
}

// Silence, as a signal handler asks for it, takes effect at the next render and drops the
// requests made before it, keeping those made after.
TEST(ToneRendererTest, SilenceDropsEarlierRequestsOnly) {
  ToneRenderer renderer(48000);
  std::vector<std::int16_t> samples;
  renderer.Start(400, 0);
  Append(samples, renderer, 480);
  renderer.Start(550, At(480));
  renderer.Stop(At(960));
  renderer.Silence(At(500));
  renderer.Start(60, At(600));
  samples.clear();
  Append(samples, renderer, 4800);
  for (std::size_t k = 0; k < samples.size(); ++k) {
    ASSERT_EQ(samples[k], ExpectedSample(k, ToneRenderer::Divisor(60), 48000)) << k;
  }
}

}  // namespace

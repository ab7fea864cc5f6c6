// Fuzzes the key decoder with any byte stream, cut into reads at any points and spaced by any
// times. What must hold: the wait it asks for is -1 or 0 to the Escape wait, a key without a
// character carries a scan code, nothing is left pending once the Escape wait has passed
// without bytes, and the keys do not depend on how the same bytes, arriving at one moment,
// were cut into reads.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "console/terminal/KeyDecoder.h"
#include "fuzz/FuzzCheck.h"

namespace {

std::string Show(const std::vector<PcKey>& keys) {
  std::string text;
  for (PcKey key : keys) {
    text += "{" + std::to_string(key.character) + "," + std::to_string(key.scanCode) + "}";
  }
  return text;
}

// Takes every key ready at now, checking each; gives them in order.
void Drain(KeyDecoder& decoder, std::int64_t now, std::vector<PcKey>& keys) {
  for (int guard = 0; guard <= static_cast<int>(KeyDecoder::kCapacity); ++guard) {
    const int wait = decoder.WaitMs(now);
    Require(wait >= -1 && wait <= KeyDecoder::kEscapeWaitMs,
            "wait of " + std::to_string(wait) + " ms");
    std::optional<PcKey> key = decoder.Next(now);
    if (!key) {
      Require(decoder.WaitMs(now) != 0, "a wait of 0 with no key to give");
      return;
    }
    Require(key->character != 0 || key->scanCode != 0, "a key of 0 with no scan code");
    keys.push_back(*key);
  }
  Require(false, "Next never ran dry");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t erase = (data[0] & 1) != 0 ? 8 : 127;
  const bool utf8 = (data[0] & 2) == 0;
  // The rest: pairs of a control byte (read length 1 to 16 in the low bits, a gap in the high
  // bits) and up to 16 stream bytes.
  std::vector<std::uint8_t> stream;
  std::vector<std::size_t> cuts;
  std::vector<int> gaps;
  for (std::size_t i = 1; i < size && stream.size() < KeyDecoder::kCapacity;) {
    const std::size_t length = (data[i] & 15u) + 1;
    static constexpr int kGaps[16] = {0, 0, 0, 0, 1, 2, 5, 10, 20, 30, 45, 49, 50, 51, 80, 500};
    gaps.push_back(kGaps[data[i] >> 4]);
    ++i;
    const std::size_t end =
        std::min(std::min(size, i + length), i + KeyDecoder::kCapacity - stream.size());
    stream.insert(stream.end(), data + i, data + end);
    cuts.push_back(stream.size());
    i = end;
  }

  // The same bytes at one moment: in one read, and cut into the reads above.
  std::vector<PcKey> whole;
  std::vector<PcKey> pieces;
  {
    KeyDecoder decoder(erase, utf8);
    decoder.Feed(stream, 1000);
    Drain(decoder, 1000, whole);
    Drain(decoder, 1000 + KeyDecoder::kEscapeWaitMs, whole);
    Require(decoder.WaitMs(1000 + KeyDecoder::kEscapeWaitMs) == -1, "bytes left pending");
  }
  {
    KeyDecoder decoder(erase, utf8);
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
      decoder.Feed(std::span(stream).subspan(from, cut - from), 1000);
      Drain(decoder, 1000, pieces);
      from = cut;
    }
    Drain(decoder, 1000 + KeyDecoder::kEscapeWaitMs, pieces);
    Require(decoder.WaitMs(1000 + KeyDecoder::kEscapeWaitMs) == -1, "bytes left pending");
  }
  Require(whole == pieces, "one read gave " + Show(whole) + ", cut reads gave " + Show(pieces));

  // With time between the reads, as a terminal delivers them.
  {
    KeyDecoder decoder(erase, utf8);
    std::vector<PcKey> keys;
    std::int64_t now = 0;
    std::size_t from = 0;
    for (std::size_t k = 0; k < cuts.size(); ++k) {
      now += gaps[k];
      const int wait = decoder.WaitMs(now);
      if (wait > 0 && gaps[k] >= KeyDecoder::kEscapeWaitMs) {
        Require(false, "still waiting " + std::to_string(wait) + " ms after a long gap");
      }
      Drain(decoder, now, keys);
      decoder.Feed(std::span(stream).subspan(from, cuts[k] - from), now);
      Drain(decoder, now, keys);
      from = cuts[k];
    }
    now += KeyDecoder::kEscapeWaitMs;
    Drain(decoder, now, keys);
    Require(decoder.WaitMs(now) == -1, "bytes left pending after the Escape wait");
  }
  return 0;
}

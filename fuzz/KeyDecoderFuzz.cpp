// Fuzzes the key decoder with any byte stream, cut into reads at any points and spaced by any
// times. What must hold: the wait it asks for is -1 or 0 to the Escape wait, a key without a
// character carries a scan code, nothing is left pending once the Escape wait has passed
// without bytes, and the keys do not depend on how the same bytes, waiting in the terminal,
// were cut into reads, nor on how long the reader was busy between keys, as long as it reads
// what is waiting before it asks for a key (as the terminal device does).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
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

// Key sequences a terminal's description may name: st's, and some no built-in table has.
const KeyDecoder::TerminalKey kTerminalKeys[] = {
    {"\x1b[P", {0, 83}},
    {"\x1b[4h", {0, 82}},
    {"\x1b[3~", {0, 83}},
    {"\x1bOA", {0, 72}},
    {"\x1b"
     "A",
     {0, 72}},
    {"\x1b[[[1z", {0, 59}},
    {"\x1b]x", {0, 60}},
    {"\x1b[M", {0, 61}},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t erase = (data[0] & 1) != 0 ? 8 : 127;
  const bool utf8 = (data[0] & 2) == 0;
  const bool terminalKeys = (data[0] & 4) != 0;
  const auto makeDecoder = [&] {
    KeyDecoder decoder(erase, utf8);
    if (terminalKeys) decoder.SetTerminalKeys(kTerminalKeys);
    return decoder;
  };
  // The rest: pairs of a control byte (read length 1 to 16 in the low bits, a gap in the high
  // bits) and up to 16 stream bytes. Long control bytes (0xF_) repeat their piece 64 times,
  // so sequences longer than the decoder's buffer come up.
  static constexpr std::size_t kMaxStream = 3 * KeyDecoder::kCapacity;
  std::vector<std::uint8_t> stream;
  std::vector<std::size_t> cuts;
  std::vector<std::size_t> reads;
  std::vector<int> gaps;
  for (std::size_t i = 1; i < size && stream.size() < kMaxStream;) {
    const std::size_t length = (data[i] & 15u) + 1;
    static constexpr int kGaps[16] = {0, 0, 0, 0, 1, 2, 5, 10, 20, 30, 45, 49, 50, 51, 80, 500};
    gaps.push_back(kGaps[data[i] >> 4]);
    reads.push_back(length);
    const int repeats = data[i] >> 4 == 15 ? 64 : 1;
    ++i;
    const std::size_t end = std::min(size, i + length);
    for (int r = 0; r < repeats && stream.size() < kMaxStream; ++r) {
      stream.insert(stream.end(), data + i, data + std::min(end, i + kMaxStream - stream.size()));
    }
    cuts.push_back(stream.size());
    i = end;
  }

  // The same bytes at one moment: in reads as large as the decoder takes, and cut into the
  // reads above (never more than it has room for).
  std::vector<PcKey> whole;
  std::vector<PcKey> pieces;
  {
    KeyDecoder decoder = makeDecoder();
    for (std::size_t from = 0; from < stream.size();) {
      const std::size_t n = std::min(decoder.Room(), stream.size() - from);
      Require(n > 0, "no room after the keys were taken");
      decoder.Feed(std::span(stream).subspan(from, n), 1000);
      Drain(decoder, 1000, whole);
      from += n;
    }
    Drain(decoder, 1000 + KeyDecoder::kEscapeWaitMs, whole);
    Require(decoder.WaitMs(1000 + KeyDecoder::kEscapeWaitMs) == -1, "bytes left pending");
  }
  {
    KeyDecoder decoder = makeDecoder();
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
      while (from < cut) {
        const std::size_t n = std::min(decoder.Room(), cut - from);
        Require(n > 0, "no room after the keys were taken");
        decoder.Feed(std::span(stream).subspan(from, n), 1000);
        Drain(decoder, 1000, pieces);
        from += n;
      }
    }
    Drain(decoder, 1000 + KeyDecoder::kEscapeWaitMs, pieces);
    Require(decoder.WaitMs(1000 + KeyDecoder::kEscapeWaitMs) == -1, "bytes left pending");
  }
  Require(whole == pieces, "one read gave " + Show(whole) + ", cut reads gave " + Show(pieces));

  // A busy reader: every byte already waits in the terminal; before each key the reader takes
  // what is waiting in reads of the sizes above, says it starts to wait, and after each key it
  // is away for a gap. An unfinished sequence at the end is decided once the wait has passed.
  {
    KeyDecoder decoder = makeDecoder();
    std::vector<PcKey> keys;
    std::int64_t now = 1000;
    std::size_t from = 0;
    std::size_t turn = 0;
    const auto takeWaiting = [&] {
      while (from < stream.size() && decoder.Room() > 0) {
        const std::size_t n =
            std::min({reads[turn++ % reads.size()], decoder.Room(), stream.size() - from});
        decoder.Feed(std::span(stream).subspan(from, n), now);
        from += n;
      }
    };
    for (std::size_t guard = 0; guard <= 2 * kMaxStream; ++guard) {
      takeWaiting();
      decoder.StartWait(now);
      std::optional<PcKey> key;
      for (int step = 0; step < 8 && !key; ++step) {
        takeWaiting();
        key = decoder.Next(now);
        // What a key or a skipped sequence made room for is read before any wait, as the
        // terminal device does: bytes that wait in the terminal are never late.
        while (!key && from < stream.size() && decoder.Room() > 0) {
          takeWaiting();
          key = decoder.Next(now);
        }
        if (key) break;
        const int wait = decoder.WaitMs(now);
        Require(wait != 0, "a wait of 0 with no key to give");
        if (wait < 0 && from == stream.size()) break;
        if (wait > 0) now += wait;
      }
      if (!key) break;
      keys.push_back(*key);
      now += gaps[turn % gaps.size()];
    }
    Require(from == stream.size() && decoder.WaitMs(now) == -1, "a busy reader left bytes");
    Require(keys == whole, "at one moment " + Show(whole) + ", a busy reader " + Show(keys));
  }

  // With time between the reads, as a terminal delivers them.
  {
    KeyDecoder decoder = makeDecoder();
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

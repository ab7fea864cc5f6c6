#include "console/web/WebDevice.h"

#include <emscripten.h>

#include <cstdint>
#include <cstdlib>

// ---- The page's side ----------------------------------------------------------------------
// Each call below goes to the page's console object, Module.device. The asynchronous ones
// suspend the program until their promise settles.

// The model's cells (code page 437 code and attribute, two bytes each, row after row) and the
// cursor counted from 1; the page copies them and draws at its next animation frame.
EM_JS(void, percent_show, (const std::uint8_t* cells, int column, int row),
      { Module.device.show(HEAPU8.subarray(cells, cells + 4000), column, row); });

// The next key as character + 256 * scan code, or -1 when the break key ended the wait.
EM_ASYNC_JS(int, percent_read_key, (), { return await Module.device.readKey(); });

EM_JS(int, percent_break_requested, (), { return Module.device.breakRequested() ? 1 : 0; });
EM_JS(void, percent_discard_keys, (), { Module.device.discardKeys(); });
EM_JS(void, percent_bell, (), { Module.device.bell(); });
EM_JS(void, percent_start_tone, (int hz), { Module.device.startTone(hz); });
EM_JS(void, percent_stop_tone, (), { Module.device.stopTone(); });
EM_ASYNC_JS(void, percent_pause, (int milliseconds), { await Module.device.pause(milliseconds); });

// Tells the page the status, then never settles: the program stays suspended for good and is
// dropped with its module when the page starts another.
EM_ASYNC_JS(void, percent_end, (int status), {
  Module.device.end(status);
  await new Promise(function(){});
});

namespace {

static_assert(sizeof(Cell) == 2 && sizeof(Screen::cells) == 4000,
              "the page reads the cells as pairs of bytes");

class WebDevice : public ConsoleDevice {
 public:
  void Attach(const Screen& screen) override { screen_ = &screen; }

  std::optional<PcKey> ReadKey() override {
    Show();
    const int key = percent_read_key();
    if (key < 0) return std::nullopt;
    return PcKey{static_cast<std::uint8_t>(key & 0xFF), static_cast<std::uint8_t>(key >> 8)};
  }

  bool BreakRequested() override { return percent_break_requested() != 0; }
  void DiscardKeys() override { percent_discard_keys(); }

  void Bell() override {
    Show();
    percent_bell();
  }

  void StartTone(std::uint16_t hz) override {
    Show();
    percent_start_tone(hz);
  }

  void StopTone() override { percent_stop_tone(); }

  void Pause(std::uint16_t milliseconds) override {
    Show();
    percent_pause(milliseconds);
  }

  [[noreturn]] void End(int status) override {
    Show();
    percent_stop_tone();
    percent_end(status);
    std::abort();  // percent_end never returns
  }

 private:
  void Show() { percent_show(&screen_->cells[0][0].glyph, screen_->column, screen_->row); }

  const Screen* screen_ = nullptr;
};

}  // namespace

ConsoleDevice& OpenWebDevice() {
  static WebDevice device;
  return device;
}

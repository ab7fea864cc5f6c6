/*
 * Checks the code page 437 conversions to Unicode, UTF-8 and ASCII, and the way back from Unicode.
 * Codes from 32 up are compared with iconv's table, while a sample of the control codes and 127 is
 * compared with glyphs written out here. The round trip then needs no outside table: it feeds each
 * glyph back through the reverse conversion and decodes the UTF-8 bytes by hand.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <set>

#include "console/terminal/Cp437.h"

namespace {

// The C library's own code page 437 converter, as an independent table for 32 to 255.
char32_t LibraryGlyph(std::uint8_t code) {
  // Naming the byte order keeps iconv from writing a byte order mark, so the one character fills
  // the four bytes of out exactly, lowest byte first.
  const iconv_t converter = iconv_open("UTF-32LE", "CP437");
  if (converter == reinterpret_cast<iconv_t>(-1)) return 0;
  char in[1] = {static_cast<char>(code)};
  unsigned char out[4] = {};
  char* inPointer = in;
  char* outPointer = reinterpret_cast<char*>(out);
  std::size_t inLeft = 1, outLeft = 4;
  iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft);
  iconv_close(converter);
  return static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
}

TEST(Cp437Test, AgreesWithTheLibraryFrom32Up) {
  if (LibraryGlyph('A') != U'A') GTEST_SKIP() << "no CP437 converter in the C library";
  for (int code = 32; code < 256; ++code) {
    if (code == 127) continue;  // the library gives DEL; the PC draws a house
    EXPECT_EQ(Cp437ToUnicode(static_cast<std::uint8_t>(code)),
              LibraryGlyph(static_cast<std::uint8_t>(code)))
        << "code " << code;
  }
}

TEST(Cp437Test, ControlCodesHaveThePcGlyphs) {
  const struct {
    int code;
    char32_t glyph;
  } cases[] = {{0, U' '},       {1, U'\u263A'},  {7, U'\u2022'},  {8, U'\u25D8'},  {10, U'\u25D9'},
               {13, U'\u266A'}, {27, U'\u2190'}, {31, U'\u25BC'}, {127, U'\u2302'}};
  for (const auto& c : cases) {
    EXPECT_EQ(Cp437ToUnicode(static_cast<std::uint8_t>(c.code)), c.glyph) << "code " << c.code;
  }
}

TEST(Cp437Test, EveryCodeButZeroRoundTripsThroughUnicodeAndUtf8) {
  std::set<char32_t> seen;
  // Zero is left out because it draws a blank, as 32 does, and the reverse conversion can give
  // only one code for a glyph.
  for (int code = 1; code < 256; ++code) {
    const auto byte = static_cast<std::uint8_t>(code);
    const char32_t glyph = Cp437ToUnicode(byte);
    EXPECT_TRUE(seen.insert(glyph).second) << "code " << code << " repeats a glyph";
    EXPECT_EQ(UnicodeToCp437(glyph), byte);
    // The UTF-8 form decodes back to the glyph.
    char bytes[3];
    const int n = Cp437ToUtf8(byte, bytes);
    char32_t decoded = 0;
    const auto first = static_cast<unsigned char>(bytes[0]);
    if (n == 1) decoded = first;
    if (n == 2) decoded = (first & 0x1Fu) << 6 | (static_cast<unsigned char>(bytes[1]) & 0x3Fu);
    // Code 1, for example, is U+263A, bytes E2 98 BA: 0x2000 | 0x600 | 0x3A.
    if (n == 3) {
      decoded = (first & 0x0Fu) << 12 | (static_cast<unsigned char>(bytes[1]) & 0x3Fu) << 6 |
                (static_cast<unsigned char>(bytes[2]) & 0x3Fu);
    }
    EXPECT_EQ(decoded, glyph) << "code " << code;
  }
  EXPECT_EQ(UnicodeToCp437(U'\u20AC'), std::nullopt);
}

TEST(Cp437Test, AsciiStandInsArePrintableAndKeepTheBoxShape) {
  for (int code = 0; code < 256; ++code) {
    const char c = Cp437ToAscii(static_cast<std::uint8_t>(code));
    EXPECT_TRUE(c >= 32 && c <= 126) << "code " << code;
    // 127 is held only to the printable range, since it could not stand for itself there.
    if (code >= 32 && code < 127) {
      EXPECT_EQ(c, code);
    }
  }
  EXPECT_EQ(Cp437ToAscii(205), '=');
  EXPECT_EQ(Cp437ToAscii(186), '|');
  // The four corners of the double-line box.
  for (const int corner : {201, 187, 200, 188}) {
    EXPECT_EQ(Cp437ToAscii(static_cast<std::uint8_t>(corner)), '+');
  }
  EXPECT_EQ(Cp437ToAscii(130), 'e');  // é
}

}  // namespace

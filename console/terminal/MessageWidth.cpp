#include "console/terminal/MessageWidth.h"

namespace {

constexpr std::string_view kCut = "...";

bool Continues(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

std::string FitWords(std::string_view words, std::size_t room) {
  if (words.size() <= room) return std::string(words);
  if (room <= kCut.size()) return std::string(kCut.substr(0, room));
  // The start takes the larger half; each half backs off to a character boundary.
  const std::size_t kept = room - kCut.size();
  std::size_t head = kept - kept / 2;
  std::size_t tail = words.size() - kept / 2;
  while (head > 0 && Continues(words[head])) --head;
  while (tail < words.size() && Continues(words[tail])) ++tail;
  return std::string(words.substr(0, head)) + std::string(kCut) + std::string(words.substr(tail));
}

#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The bytes read from the terminal and not yet handed to the key decoder, oldest first: a
// ring of kCapacity bytes. The device reads everything the terminal holds into it at every
// turn, so the terminal's own input queue stays empty and its line discipline sees Ctrl-C,
// Ctrl-Z and Ctrl-\ as soon as they are typed, however much was typed or pasted before them.
// Past kCapacity the terminal keeps the rest. The ring is never zeroed: only bytes written
// are read, so its pages cost nothing until input fills them. Never allocates.
class InputQueue {
 public:
  static constexpr std::size_t kCapacity = std::size_t{1} << 20;

  std::size_t Size() const { return size_; }
  std::size_t Room() const { return kCapacity - size_; }

  // The longest run of free bytes that follows the held ones without wrapping, to read into;
  // empty when the ring is full. Commit then keeps the first count of them.
  std::span<std::uint8_t> FreeRun() {
    const std::size_t tail = (head_ + size_) % kCapacity;
    const std::size_t run = tail >= head_ && size_ < kCapacity ? kCapacity - tail : Room();
    return std::span(bytes_).subspan(tail, std::min(run, Room()));
  }
  void Commit(std::size_t count) { size_ += std::min(count, Room()); }

  // The longest run of held bytes from the oldest on, without wrapping; Consume then drops
  // the first count of them.
  std::span<const std::uint8_t> FrontRun() const {
    return std::span(bytes_).subspan(head_, std::min(size_, kCapacity - head_));
  }
  void Consume(std::size_t count) {
    count = std::min(count, size_);
    head_ = (head_ + count) % kCapacity;
    size_ -= count;
    if (size_ == 0) head_ = 0;
  }

  void Clear() {
    head_ = 0;
    size_ = 0;
  }

 private:
  std::array<std::uint8_t, kCapacity> bytes_;  // not initialised, see above
  std::size_t head_ = 0;                       // where the oldest held byte stands
  std::size_t size_ = 0;
};

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <random>

#include "console/terminal/InputQueue.h"

namespace {

// Writes up to count bytes, numbered on from next, in as many runs as the ring needs; gives
// how many it took.
std::size_t Put(InputQueue& queue, std::size_t count, std::uint8_t& next) {
  std::size_t put = 0;
  while (put < count) {
    const std::span<std::uint8_t> run = queue.FreeRun();
    if (run.empty()) break;
    const std::size_t n = std::min(run.size(), count - put);
    for (std::size_t i = 0; i < n; ++i) run[i] = next++;
    queue.Commit(n);
    put += n;
  }
  return put;
}

// Takes up to count bytes from the front, in as many runs as the ring needs.
std::deque<std::uint8_t> Take(InputQueue& queue, std::size_t count) {
  std::deque<std::uint8_t> taken;
  while (taken.size() < count && queue.Size() > 0) {
    const std::span<const std::uint8_t> run = queue.FrontRun();
    const std::size_t n = std::min(run.size(), count - taken.size());
    taken.insert(taken.end(), run.begin(), run.begin() + static_cast<std::ptrdiff_t>(n));
    queue.Consume(n);
  }
  return taken;
}

// Reads and takes of random sizes, around the ring many times over, against a plain queue:
// every byte comes out once, in the order it went in, and nothing is taken past the room.
TEST(InputQueueTest, KeepsEveryByteInOrderAcrossTheWrap) {
  auto queue = std::make_unique<InputQueue>();
  std::deque<std::uint8_t> model;
  std::mt19937 random(20261226);
  std::uint8_t next = 0;
  for (int round = 0; round < 60; ++round) {
    const std::size_t want = random() % (InputQueue::kCapacity / 3);
    std::uint8_t first = next;
    const std::size_t put = Put(*queue, want, next);
    EXPECT_EQ(put, std::min(want, InputQueue::kCapacity - model.size()));
    for (std::size_t i = 0; i < put; ++i) model.push_back(first++);
    ASSERT_EQ(queue->Size(), model.size());
    ASSERT_EQ(queue->Room(), InputQueue::kCapacity - model.size());
    const std::size_t take = random() % (InputQueue::kCapacity / 3);
    const std::deque<std::uint8_t> taken = Take(*queue, take);
    ASSERT_EQ(taken.size(), std::min(take, model.size()));
    ASSERT_TRUE(std::equal(taken.begin(), taken.end(), model.begin())) << "round " << round;
    model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(taken.size()));
  }
}

TEST(InputQueueTest, AFullQueueTakesNothingMoreUntilBytesGoAndClearEmptiesIt) {
  auto queue = std::make_unique<InputQueue>();
  std::uint8_t next = 0;
  EXPECT_EQ(Put(*queue, InputQueue::kCapacity + 10, next), InputQueue::kCapacity);
  EXPECT_TRUE(queue->FreeRun().empty());
  queue->Commit(5);
  EXPECT_EQ(queue->Size(), InputQueue::kCapacity);
  EXPECT_EQ(Take(*queue, 3), (std::deque<std::uint8_t>{0, 1, 2}));
  EXPECT_EQ(queue->FreeRun().size(), 3u) << "the free bytes at the front, after the wrap";
  queue->Clear();
  EXPECT_EQ(queue->Size(), 0u);
  EXPECT_TRUE(queue->FrontRun().empty());
  EXPECT_EQ(queue->FreeRun().size(), InputQueue::kCapacity);
}

}  // namespace

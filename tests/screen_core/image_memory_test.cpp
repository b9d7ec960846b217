// The facility's image memory (images.h) through image_create and image_free: the block filled
// in when the screen opens, freed images' blocks zeroed and reused by the next that fits, fresh
// memory for the rest.
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core.h"
#include "images.h"
#include "screen.h"

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

size_t pixel_bytes(int width, int height) { return size_t(width) * size_t(height) * 4; }

// The first byte that is not zero in the image's pixels, or -1.
long first_nonzero_pixel_byte(const uint8_t* image) {
  const uint8_t* pixels = image + image_header_bytes;
  const size_t bytes = pixel_bytes(image_width(image), image_height(image));
  for (size_t i = 0; i < bytes; i++)
    if (pixels[i] != 0) return long(i);
  return -1;
}

void expect_header(const uint8_t* image, int width, int height, const char* what) {
  EXPECT_EQ(reinterpret_cast<uintptr_t>(image) % 16, 0u) << what;
  EXPECT_EQ(image_width(image), width) << what;
  EXPECT_EQ(image_height(image), height) << what;
  EXPECT_EQ(image_pixel_bytes(image), 4) << what;
}

#ifdef __linux__
// How many of the pages under [start, start + bytes) are in memory now.
size_t resident_pages(const uint8_t* start, size_t bytes, size_t* total) {
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t first = reinterpret_cast<uintptr_t>(start) & ~(page - 1);
  const size_t count = (reinterpret_cast<uintptr_t>(start) + bytes - first + page - 1) / page;
  std::vector<unsigned char> in(count);
  if (mincore(reinterpret_cast<void*>(first), count * page, in.data()) != 0) return 0;
  size_t resident = 0;
  for (unsigned char c : in) resident += c & 1;
  *total = count;
  return resident;
}
#endif

// Each test starts with no free memory held, whatever the tests before it left.
struct ImageMemory : ::testing::Test {
  void SetUp() override { image_memory_trim(); }
};

// After one image of the first size is freed, an image of the second size gets the same block
// exactly when it fits (the blocks are whole pages, so 640x481 still fits a 640x480 block); no
// screen is open, as in the tool's runs without a window.
TEST_F(ImageMemory, AFreedBlockGoesToTheNextImageThatFits) {
  struct Case {
    int width, height, next_width, next_height;
    bool same_block;
  };
  const Case cases[] = {
      {640, 480, 640, 480, true},   {640, 480, 320, 240, true},   {640, 480, 480, 640, true},
      {640, 480, 640, 481, true},   {640, 480, 700, 480, false},  {1920, 1080, 640, 480, true},
      {1920, 1080, 1921, 1081, false}, {200, 200, 200, 200, true},
  };
  for (const Case& c : cases) {
    image_memory_trim();
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + " then " +
                             std::to_string(c.next_width) + "x" + std::to_string(c.next_height);
    uint8_t* first = image_create(c.width, c.height, 0xFF112233u, 0, 0);
    ASSERT_NE(first, nullptr) << name;
    image_free(first);
    uint8_t* next = image_create(c.next_width, c.next_height, 0, 0, 0);
    ASSERT_NE(next, nullptr) << name;
    if (c.same_block) EXPECT_EQ(next, first) << name;
    else EXPECT_NE(next, first) << name;
    expect_header(next, c.next_width, c.next_height, name.c_str());
    EXPECT_EQ(first_nonzero_pixel_byte(next), -1) << name;
    image_free(next);
  }
}

// What a freed image held is gone by the time its block is handed out again, whatever the
// sizes in between, and a fill still fills.
TEST_F(ImageMemory, ReusedBlocksAreZeroedOrFilled) {
  uint8_t* large = image_create(1000, 700, 0, 0, 0);
  ASSERT_NE(large, nullptr);
  memset(large + image_header_bytes, 0xA5, pixel_bytes(1000, 700));
  image_free(large);

  uint8_t* small = image_create(300, 200, 0, 0, 0);  // the same block, its start only
  ASSERT_EQ(small, large);
  EXPECT_EQ(first_nonzero_pixel_byte(small), -1);
  memset(small + image_header_bytes, 0x5A, pixel_bytes(300, 200));
  image_free(small);

  uint8_t* again = image_create(1000, 700, 0, 0, 0);
  ASSERT_EQ(again, large);
  expect_header(again, 1000, 700, "1000x700 again");
  EXPECT_EQ(first_nonzero_pixel_byte(again), -1);
  image_free(again);

  uint8_t* filled = image_create(999, 700, 0xFF8040C0u, 32, 0);
  ASSERT_EQ(filled, large);
  const uint32_t* pixels = reinterpret_cast<const uint32_t*>(filled + image_header_bytes);
  for (size_t i = 0; i < size_t(999) * 700; i++) ASSERT_EQ(pixels[i], 0xFF8040C0u) << "pixel " << i;
  image_free(filled);
}

// Two images alive at once never share a block, and the block a freed one leaves is the
// smallest free one that fits.
TEST_F(ImageMemory, LiveImagesHaveBlocksOfTheirOwnAndTheSmallestFitIsTaken) {
  uint8_t* big = image_create(1200, 800, 0, 0, 0);
  uint8_t* medium = image_create(600, 400, 0, 0, 0);
  ASSERT_NE(big, nullptr);
  ASSERT_NE(medium, nullptr);
  EXPECT_NE(big, medium);
  uint8_t* other = image_create(600, 400, 0, 0, 0);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, big);
  EXPECT_NE(other, medium);
  image_free(big);
  image_free(medium);
  // Both fit 590x400; the medium block is the smaller.
  uint8_t* next = image_create(590, 400, 0, 0, 0);
  EXPECT_EQ(next, medium);
  image_free(next);
  image_free(other);
}

// Freed memory is held up to its limit and no further; small images never hold any.
TEST_F(ImageMemory, HeldMemoryStaysWithinItsLimit) {
  std::vector<uint8_t*> images;
  for (int i = 0; i < 6; i++) {  // 6 x 32 MiB: more than the limit
    uint8_t* image = image_create(4096, 2048, 0, 0, 0);
    ASSERT_NE(image, nullptr) << "image " << i;
    images.push_back(image);
  }
  for (uint8_t* image : images) image_free(image);
  const ImageMemoryHeld held = image_memory_held();
  EXPECT_LE(held.bytes, image_held_bytes_max);
  EXPECT_GE(held.bytes, size_t(64) << 20);  // but some of it is kept

  const ImageMemoryHeld before = image_memory_held();
  uint8_t* tiny = image_create(10, 10, 0, 0, 0);  // from the heap, not a held block
  ASSERT_NE(tiny, nullptr);
  expect_header(tiny, 10, 10, "10x10");
  EXPECT_EQ(image_memory_held().blocks, before.blocks);
  image_free(tiny);
  EXPECT_EQ(image_memory_held().blocks, before.blocks);
}

#ifdef __linux__
// The memory the library's thread choice looks at: an image of the window's size, made after
// the screen opened, has every page in already; one larger than anything held is fresh beyond
// its header's page.
TEST_F(ImageMemory, TheWindowsImageIsFilledInAndALargerOneIsFresh) {
  screen_open(640, 480, 32, 1, 0, 0);
  const ImageMemoryHeld held = image_memory_held();
  EXPECT_GE(held.bytes, image_bytes(640, 480));
  uint8_t* window = image_create(640, 480, 0, 0, 0);
  ASSERT_NE(window, nullptr);
  size_t total = 0;
  EXPECT_EQ(resident_pages(window, image_bytes(640, 480), &total), total);
  EXPECT_GT(total, 0u);

  // Larger than anything held by now, even with other tests' blocks.
  uint8_t* large = image_create(8191, 8000, 0, 0, 0);
  ASSERT_NE(large, nullptr);
  // The header's page (and its huge page, where fresh memory comes in those) aside.
  const size_t skip = size_t(2) << 20;
  EXPECT_EQ(resident_pages(large + skip, image_bytes(8191, 8000) - skip, &total), 0u);
  image_free(large);
  image_free(window);
  screen_close();
}
#endif

// Threads creating and freeing images at once each get a zeroed block no one else holds.
TEST_F(ImageMemory, ThreadsNeverShareABlock) {
  std::atomic<int> dirty{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([t, &dirty, &failed] {
      for (int round = 0; round < 50; round++) {
        const int width = 200 + 20 * ((t + round) % 4);
        uint8_t* image = image_create(width, 200, 0, 0, 0);
        if (image == nullptr) {
          failed++;
          continue;
        }
        if (first_nonzero_pixel_byte(image) != -1) dirty++;
        memset(image + image_header_bytes, t + 1, pixel_bytes(width, 200));
        std::this_thread::yield();
        // Still only this thread's bytes: no one else was handed the block meanwhile.
        const uint8_t* pixels = image + image_header_bytes;
        for (size_t i = 0; i < pixel_bytes(width, 200); i += 4099)
          if (pixels[i] != t + 1) {
            dirty++;
            break;
          }
        image_free(image);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(dirty.load(), 0);
}

}  // namespace

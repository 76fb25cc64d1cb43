// The per-process answer cache and its replacement rule.

#include "fundamentals/internals/Cache.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ulmora::error_handling::TracedError;
using ProcessCache =
    ulmora::fundamentals::Cache<int, std::string, 256, ulmora::fundamentals::cache_replacement_strategy::Lru<256>>;

TEST(ProcessCacheTest, FillsLinesInOrderAndThenReusesThem)
{
    ProcessCache cache;
    for (int pid = 1; pid <= 256; ++pid) ASSERT_EQ(cache.insert(pid, std::to_string(pid)), std::size_t(pid - 1));
    EXPECT_EQ(cache.insert(257, "257"), 0u);
    EXPECT_EQ(cache.insert(258, "258"), 1u);
    EXPECT_FALSE(cache.find(1));
    EXPECT_FALSE(cache.find(2));
    EXPECT_TRUE(cache.find(3));
    EXPECT_EQ(cache[257], "257");
}

TEST(ProcessCacheTest, ReadsRefreshAndRemovedLinesAreReusedFirst)
{
    ProcessCache cache;
    for (int pid = 1; pid <= 256; ++pid) cache.insert(pid, std::to_string(pid));
    // A removed line follows stamps that rise up to it, so it is the next one used.
    cache.remove(100);
    EXPECT_FALSE(cache.find(100));
    EXPECT_EQ(cache.insert(301, "301"), 99u);

    // Reading line 0 makes it the newest: the next entry takes line 1 instead.
    EXPECT_EQ(cache[1], "1");
    EXPECT_EQ(cache.insert(300, "300"), 1u);
    EXPECT_TRUE(cache.find(1));
    EXPECT_FALSE(cache.find(2));
}

TEST(ProcessCacheTest, AMissThrows)
{
    ProcessCache cache;
    cache.insert(4, "four");
    cache.remove(4);
    EXPECT_EQ(ulmora::test::ThrownMessage<TracedError>([&] { (void)cache[4]; }), "Cache miss on key '4'.");
}

} // namespace

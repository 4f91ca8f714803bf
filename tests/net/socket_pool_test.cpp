#include "net/socket_pool.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Pooled : CPooledObject<Pooled, 4> {
    virtual ~Pooled() = default;
    char payload[40];
};
struct Bigger : Pooled {
    char more[64];
};

TEST(SocketPool, ChunksGrowAndAreAllReleasedWithTheLastBlock) {
    CSocketPool& pool = Pooled::Pool();
    std::vector<Pooled*> objects;
    for (int i = 0; i < 5; ++i) objects.push_back(new Pooled);
    EXPECT_EQ(pool.GetHandedOut(), 5u);
    EXPECT_EQ(pool.GetChunkCount(), 2u);
    // Blocks of one chunk come out in address order.
    EXPECT_LT(reinterpret_cast<char*>(objects[0]), reinterpret_cast<char*>(objects[1]));
    for (Pooled* p : objects) delete p;
    EXPECT_EQ(pool.GetHandedOut(), 0u);
    EXPECT_EQ(pool.GetChunkCount(), 0u);
    delete new Pooled;  // a fresh chunk, released again
    EXPECT_EQ(pool.GetChunkCount(), 0u);
}

TEST(SocketPool, OtherSizesUseTheGeneralHeap) {
    Pooled* b = new Bigger;
    EXPECT_EQ(Pooled::Pool().GetHandedOut(), 0u);
    delete b;  // through the virtual destructor: sized as Bigger
    EXPECT_EQ(Pooled::Pool().GetHandedOut(), 0u);
}

}  // namespace

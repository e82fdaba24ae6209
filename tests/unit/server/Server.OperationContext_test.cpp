/*
 * Checks that a TManagedObjects list ignores null and a repeated pointer, keeps its objects alive
 * on its own, and on Clear releases them in reverse order of adding.
 */
#include "server/Server.OperationContext.h"

#include <gtest/gtest.h>

namespace {

TEST(ManagedObjects, HoldEachObjectOnceAndFreeThemLatestFirst) {
    std::vector<int> freed;
    auto tracked = [&freed](int id) {
        return std::shared_ptr<int>(new int(id), [&freed](int* p) {
            freed.push_back(*p);
            delete p;
        });
    };
    TManagedObjects objects;
    auto first = tracked(1);
    objects.Add(first);
    objects.Add(first);
    objects.Add(nullptr);
    objects.Add(tracked(2));
    EXPECT_EQ(objects.Count(), 2u);
    EXPECT_TRUE(objects.Contains(first.get()));
    // From here only the list keeps object 1 alive.
    first.reset();
    EXPECT_TRUE(freed.empty());
    objects.Clear();
    EXPECT_EQ(freed, (std::vector<int>{2, 1}));
    EXPECT_EQ(objects.Count(), 0u);
}

} // namespace

// The posted messages of a thread's queue: first in first out, whether the queue runs empty between
// posts or never does.

#include "platform/posted_messages.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelvane::test {
namespace {

MSG Numbered(UINT number) {
    return MSG{number, 0, 0};
}

std::vector<UINT> TakeAll(PostedMessages& messages) {
    std::vector<UINT> taken;
    while (!messages.empty()) {
        taken.push_back(messages.front().message);
        messages.pop_front();
    }
    return taken;
}

TEST(PostedMessagesTest, MessagesComeOutInTheOrderTheyWentIn) {
    PostedMessages messages;
    EXPECT_TRUE(messages.empty());
    for (UINT i = 1; i <= 3; ++i) {
        messages.push_back(Numbered(i));
    }
    EXPECT_EQ(TakeAll(messages), (std::vector<UINT>{1, 2, 3}));
    // Emptied, it serves the next posts the same way.
    messages.push_back(Numbered(4));
    EXPECT_EQ(TakeAll(messages), (std::vector<UINT>{4}));
}

TEST(PostedMessagesTest, AQueueThatNeverRunsEmptyKeepsItsOrder) {
    // Two posts for every take, and one more take each round: the taken front is dropped many times
    // over while messages wait behind it.
    PostedMessages messages;
    UINT posted = 0;
    std::vector<UINT> taken;
    for (int round = 0; round < 200; ++round) {
        messages.push_back(Numbered(++posted));
        messages.push_back(Numbered(++posted));
        taken.push_back(messages.front().message);
        messages.pop_front();
    }
    for (UINT number : TakeAll(messages)) {
        taken.push_back(number);
    }
    ASSERT_EQ(taken.size(), posted);
    for (UINT i = 0; i < posted; ++i) {
        EXPECT_EQ(taken[i], i + 1);
    }
}

TEST(PostedMessagesTest, ClearDropsWhatWaits) {
    PostedMessages messages;
    messages.push_back(Numbered(1));
    messages.push_back(Numbered(2));
    messages.pop_front();
    messages.clear();
    EXPECT_TRUE(messages.empty());
    messages.push_back(Numbered(3));
    EXPECT_EQ(TakeAll(messages), (std::vector<UINT>{3}));
}

}  // namespace
}  // namespace kelvane::test

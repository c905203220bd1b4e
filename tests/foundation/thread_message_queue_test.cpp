/*
 * Exercises the queue that hands items from posting threads to one consumer thread and announces
 * them by a thread message. The rule under test is that posts made while a wake-up is pending send
 * no further message, so a consumer has to pop until it gets null. Most tests play both roles on
 * one thread and count the wake-ups in its message queue; the last one runs four producers against
 * a real consumer thread. Counters in the items' destructors show when the queue has let go of
 * them.
 */
#include "foundation/thread_message_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/win_thread.h"

namespace kelvane {
namespace {

constexpr UINT kWake = WM_USER + 8;

class NumberedItem : public CQueueItem {
  public:
    NumberedItem(int number, std::atomic<int>* destroyed) : number(number), destroyed_(destroyed) {}
    // A null counter means the test doesn't care about destruction. The count is atomic because
    // the last reference can be dropped on another thread.
    ~NumberedItem() override {
        if (destroyed_ != nullptr) {
            ++*destroyed_;
        }
    }
    int number;

  private:
    std::atomic<int>* destroyed_;
};

int CountWakeUps() {
    int count = 0;
    MSG msg;
    // Takes every message off the calling thread's queue, not just kWake, so a second call counts
    // only what was posted since the first.
    while (PeekMessage(&msg, PM_REMOVE)) {
        count += msg.message == kWake ? 1 : 0;
    }
    return count;
}

TEST(ThreadMessageQueueTest, WithoutATargetNothingIsQueuedAndNothingLeaks) {
    std::atomic<int> destroyed{0};
    CThreadMessageQueue queue;
    queue.Post(std::make_shared<NumberedItem>(1, &destroyed));
    // The temporary pointer was the sole other owner, so a count of 1 proves that the queue kept
    // no reference.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(queue.Pop(), nullptr);
    EXPECT_EQ(CountWakeUps(), 0);
}

TEST(ThreadMessageQueueTest, ABurstCostsOneWakeUpAndComesOutInOrder) {
    CThreadMessageQueue queue;
    // With target 0 the wake-ups arrive at the calling thread, where CountWakeUps finds them.
    queue.SetTarget(0, kWake);
    for (int i = 0; i < 100; ++i) {
        queue.Post(std::make_shared<NumberedItem>(i, nullptr));
    }
    // The first post sends the message and the other 99 find it still pending. Reading the message
    // doesn't clear that mark; emptying the queue does.
    EXPECT_EQ(CountWakeUps(), 1);
    for (int i = 0; i < 100; ++i) {
        auto item = queue.Pop();
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(static_cast<NumberedItem&>(*item).number, i);
    }
    EXPECT_EQ(queue.Pop(), nullptr);

    // Drained: the next post wakes again.
    queue.Post(std::make_shared<NumberedItem>(100, nullptr));
    EXPECT_EQ(CountWakeUps(), 1);
    ASSERT_NE(queue.Pop(), nullptr);  // empties the queue, which clears the pending mark
    queue.Post(std::make_shared<NumberedItem>(101, nullptr));
    EXPECT_EQ(CountWakeUps(), 1);
}

TEST(ThreadMessageQueueTest, AFailedWakeUpKeepsItemsForTheNextTarget) {
    DWORD ended = 0;
    // The thread is joined before its id is used, so the id belongs to a thread that has ended and
    // posting to it fails.
    std::thread([&ended] { ended = GetCurrentThreadId(); }).join();
    CThreadMessageQueue queue;
    queue.SetTarget(ended, kWake);
    queue.Post(std::make_shared<NumberedItem>(1, nullptr));  // the wake-up fails but counts as pending
    queue.Post(std::make_shared<NumberedItem>(2, nullptr));
    queue.SetTarget(0, kWake);
    queue.Post(std::make_shared<NumberedItem>(3, nullptr));
    // This single wake-up has to cover all three items, including the two left behind when the
    // first target could not be reached.
    EXPECT_EQ(CountWakeUps(), 1);
    for (int expected = 1; expected <= 3; ++expected) {
        auto item = queue.Pop();
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(static_cast<NumberedItem&>(*item).number, expected);
    }
    EXPECT_EQ(queue.Pop(), nullptr);
}

TEST(ThreadMessageQueueTest, DestroyingTheQueueDropsEveryItem) {
    std::atomic<int> destroyed{0};
    auto kept = std::make_shared<NumberedItem>(0, &destroyed);
    {
        CThreadMessageQueue queue;
        queue.SetTarget(0, kWake);
        for (int i = 1; i <= 5; ++i) {
            queue.Post(std::make_shared<NumberedItem>(i, &destroyed));
        }
        queue.Post(kept);  // the producer keeps this one
        // The thread's message queue outlives this CThreadMessageQueue, so the wake-up is removed
        // here to keep it out of a later test's count.
        CountWakeUps();
    }
    // Items 1 to 5 had no owner but the queue. Item 0 is still held by `kept`, so it isn't
    // counted.
    EXPECT_EQ(destroyed, 5);
    EXPECT_EQ(kept->number, 0);
}

// Drains the queue to empty on each wake-up, counting items and wake-ups.
class Consumer : public CWinThread {
  public:
    explicit Consumer(CThreadMessageQueue& queue) : queue_(queue) {
        OnThreadMessage(kWake, [this](WPARAM, LPARAM) {
            ++wakeUps;
            // One wake-up can stand for many items, so the loop runs until Pop gives null.
            // Stopping earlier would leave items that no further message announces.
            while (auto item = queue_.Pop()) {
                // The number packs two values: 301999 is sender 3, sequence 1999.
                int sender = static_cast<NumberedItem&>(*item).number / 100000;
                int sequence = static_cast<NumberedItem&>(*item).number % 100000;
                inOrder = inOrder && sequence == next[sender];
                next[sender] = sequence + 1;
                ++items;
            }
        });
    }
    // These three are written on the consumer thread and read by the test, hence atomic.
    std::atomic<int> items{0};
    std::atomic<int> wakeUps{0};
    std::atomic<bool> inOrder{true};

  private:
    CThreadMessageQueue& queue_;
    // The next sequence expected from each of the four senders. Only the message handler touches
    // it, so it needs no lock.
    int next[4] = {0, 0, 0, 0};
};

TEST(ThreadMessageQueueTest, ManyProducersOneConsumerNeverLosesAnItem) {
    CThreadMessageQueue queue;
    Consumer consumer(queue);
    queue.SetTarget(consumer.ThreadId(), kWake);
    ASSERT_TRUE(consumer.CreateThread());
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&queue, p] {
            for (int i = 0; i < 2000; ++i) {
                // The step of 100000 is larger than the 2000 items per producer, so the senders'
                // number ranges cannot overlap.
                queue.Post(std::make_shared<NumberedItem>(p * 100000 + i, nullptr));
            }
        });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    // Posted only after all producers are joined, so their wake-ups are already ahead of WM_QUIT
    // and the consumer drains the queue before it ends.
    consumer.PostThreadMessage(WM_QUIT, 0, 0);
    ASSERT_TRUE(consumer.WaitForExit(10000));
    EXPECT_EQ(consumer.items, 8000);
    EXPECT_TRUE(consumer.inOrder);
    // Only an upper bound can be checked: how many posts share a wake-up depends on how the
    // threads are scheduled.
    EXPECT_LE(consumer.wakeUps, 8000);
}

}  // namespace
}  // namespace kelvane

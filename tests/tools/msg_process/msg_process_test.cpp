/*
 * Exercises a blocking linked list of messages, a ring of fixed-size records in the caller's
 * memory, and a waiter that lets one thread sleep on several of them. A message sent to the list
 * is copied in, and whoever takes an element must free it; the ring copies records in and out of
 * its slots. Threaded tests join their producers before the final counts are compared. A waiter's
 * user reads the event count, looks at its queues, and only then waits on that count.
 */
#include "tools/msg_process/msg_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

static long ElapsedMs(Clock::time_point since)
{
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// ---- blocking message list ------------------------------------------------

class MsgBufferTest : public ::testing::Test {
protected:
    void SetUp() override { buf_ = msg_buffer_init(); ASSERT_NE(buf_, nullptr); }
    void TearDown() override { dispose_msg_buffer(buf_); }
    msg_buffer *buf_ = nullptr;
};

TEST_F(MsgBufferTest, BlockedGetIsWokenByPutFromAnotherThread)
{
    std::atomic<bool> got{false};
    tmsg_element *elm = nullptr;
    std::thread receiver([&] {
        // elm is a plain pointer written by this thread, so the test may read it only after the
        // join below.
        elm = buf_->get(buf_, 0);
        got = true;
    });
    // Gives the receiver time to block, so that the send has to wake it and is not merely found.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got) << "get returned on an empty queue";
    ASSERT_EQ(buf_->sendmsgex(buf_, 7, 8, 9, 10, "abc", 3), 0);
    receiver.join();
    ASSERT_NE(elm, nullptr);
    EXPECT_EQ(elm->msg, 7);
    EXPECT_EQ(elm->ext, 8);
    EXPECT_EQ(elm->sub0, 9);
    EXPECT_EQ(elm->sub1, 10);
    ASSERT_EQ(elm->dt_len, 3);
    EXPECT_EQ(std::string(elm->dt, 3), "abc");
    EXPECT_EQ(buf_->getnum(buf_), 0);
    free_tmsg_element(elm);
}

TEST_F(MsgBufferTest, TimedTakeOnEmptyReturnsNullAfterAboutTheTime)
{
    // 999 ms nearly always carries into the seconds field of the deadline.
    for (int ms : {0, 100, 999}) {
        auto t0 = Clock::now();
        EXPECT_EQ(buf_->get_timeout(buf_, ms), nullptr) << ms;
        long took = ElapsedMs(t0);
        // Cutting to whole milliseconds can already lose one, so the lower bound has a little
        // slack.
        EXPECT_GE(took, ms - 2) << ms;
        EXPECT_LT(took, ms + 300) << ms;
    }
}

TEST_F(MsgBufferTest, TimedTakeReturnsElementPutDuringTheWait)
{
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        buf_->sendmsg(buf_, 1, 0, "x", 1);
    });
    auto t0 = Clock::now();
    // The put at about 30 ms must end this wait: finishing under 2000 ms rules out a return at the
    // 5000 ms deadline.
    tmsg_element *elm = buf_->get_timeout(buf_, 5000);
    long took = ElapsedMs(t0);
    sender.join();
    ASSERT_NE(elm, nullptr);
    EXPECT_EQ(elm->msg, 1);
    EXPECT_LT(took, 2000);
    free_tmsg_element(elm);
}

TEST_F(MsgBufferTest, LongSendKeeps8192BytesOfACopyAndWarns)
{
    std::vector<char> data(9000);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (char)(i * 31 + 5);
    testing::internal::CaptureStdout();
    ASSERT_EQ(buf_->sendmsg(buf_, 3, 4, data.data(), (int)data.size()), 0);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[WARNING]  Data is truncated,which must less than 8192!  [line:"),
              std::string::npos) << out;

    std::vector<char> sent = data;
    std::fill(data.begin(), data.end(), 0); // the queue must hold its own copy
    tmsg_element *elm = buf_->get_timeout(buf_, 0);
    ASSERT_NE(elm, nullptr);
    ASSERT_EQ(elm->dt_len, 8192);
    EXPECT_EQ(memcmp(elm->dt, sent.data(), 8192), 0);
    free_tmsg_element(elm);
}

TEST_F(MsgBufferTest, OrderIsFifoAcrossSendAndPut)
{
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(buf_->sendmsg(buf_, i, 0, &i, sizeof i), 0);
    // A null payload is accepted whatever length is named: the 100 here arrives as dt null and
    // dt_len 0.
    ASSERT_EQ(buf_->sendmsg(buf_, 5, 0, nullptr, 100), 0);
    // The element passes to the queue with the put and is freed by the loop below once taken, so
    // it must be heap memory. calloc leaves it without a payload.
    tmsg_element *own = (tmsg_element *)calloc(1, sizeof(tmsg_element));
    own->msg = 6;
    own->next = own; // a stale link must not survive the put
    ASSERT_EQ(buf_->put(buf_, own), 0);
    EXPECT_EQ(buf_->getnum(buf_), 7);

    for (int i = 0; i < 7; i++) {
        tmsg_element *elm = buf_->get_timeout(buf_, 0);
        ASSERT_NE(elm, nullptr) << i;
        EXPECT_EQ(elm->msg, i);
        EXPECT_EQ(elm->next, nullptr);
        if (i < 5) {
            ASSERT_EQ(elm->dt_len, (int)sizeof(int));
            int v;
            memcpy(&v, elm->dt, sizeof v);
            EXPECT_EQ(v, i);
        } else {
            // No payload: nothing for a receiver to read through.
            EXPECT_EQ(elm->dt, nullptr);
            EXPECT_EQ(elm->dt_len, 0);
        }
        free_tmsg_element(elm);
    }
    // Drained queue is whole again: no link to a freed element remains.
    ASSERT_EQ(buf_->sendmsg(buf_, 7, 0, "q", 1), 0);
    tmsg_element *last = buf_->get_timeout(buf_, 0);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->msg, 7);
    free_tmsg_element(last);
    EXPECT_EQ(buf_->get_timeout(buf_, 0), nullptr);
    EXPECT_EQ(buf_->getnum(buf_), 0);
}

TEST_F(MsgBufferTest, DupCopiesPayloadSoBothCanBeFreed)
{
    ASSERT_EQ(buf_->sendmsgex(buf_, 1, 2, 3, 4, "payload", 7), 0);
    tmsg_element *orig = buf_->get(buf_, 0);
    ASSERT_NE(orig, nullptr);
    tmsg_element *copy = dup_msg_element(orig);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->msg, 1);
    EXPECT_EQ(copy->ext, 2);
    EXPECT_EQ(copy->sub0, 3);
    EXPECT_EQ(copy->sub1, 4);
    ASSERT_EQ(copy->dt_len, 7);
    EXPECT_NE(copy->dt, orig->dt);
    EXPECT_EQ(std::string(copy->dt, 7), "payload");
    free_tmsg_element(orig); // AddressSanitizer aborts on a shared payload
    free_tmsg_element(copy);
}

TEST_F(MsgBufferTest, ClearAndDisposeFreeEveryElement)
{
    // LeakSanitizer fails the process if any element or payload survives.
    for (int i = 0; i < 10; i++)
        buf_->sendmsg(buf_, i, 0, "0123456789", 10);
    EXPECT_EQ(buf_->clear(buf_), 0);
    EXPECT_EQ(buf_->getnum(buf_), 0);
    EXPECT_EQ(buf_->get_timeout(buf_, 0), nullptr);

    buf_->sendmsg(buf_, 42, 0, "z", 1); // still usable after a clear
    tmsg_element *elm = buf_->get_timeout(buf_, 0);
    ASSERT_NE(elm, nullptr);
    EXPECT_EQ(elm->msg, 42);
    free_tmsg_element(elm);

    // Still queued when dispose runs, so it has ten elements and their payloads to free.
    for (int i = 0; i < 10; i++)
        buf_->sendmsg(buf_, i, 0, "0123456789", 10);
    buf_->dispose(buf_);
    // TearDown then calls dispose_msg_buffer with null; the old pointer would be freed a second
    // time.
    buf_ = nullptr;
}

TEST(MsgBufferNull, NullQueueOrElementIsRefusedWithoutLeaking)
{
    testing::internal::CaptureStdout();
    // The free functions are called directly, since a null queue has no function pointers to call
    // through.
    EXPECT_EQ(send_msg_to_buffer(nullptr, 1, 0, "abc", 3), -1);
    EXPECT_EQ(get_msg_from_buffer(nullptr, 0), nullptr);
    EXPECT_EQ(get_msg_from_buffer_timeout(nullptr, 10), nullptr);
    EXPECT_EQ(get_msg_num(nullptr), 0);
    msg_buffer *buf = msg_buffer_init();
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(put_msg_to_buffer(buf, nullptr), -1);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[ERROR]  buf or elm is NULL  [line:"), std::string::npos) << out;
    EXPECT_NE(out.find("[ERROR]  buf is NULL  [line:"), std::string::npos) << out;
    EXPECT_EQ(get_msg_num(buf), 0);
    dispose_msg_buffer(buf);
    free_tmsg_element(nullptr);
}

// ---- fixed ring -------------------------------------------------------------

namespace {
// The tag is derived from seq, so a record mixed from two writes shows up as a tag that does not
// fit its number.
struct Rec {
    int32_t seq;
    char tag[12];
};
}

class Queue1TagTest : public ::testing::Test {
protected:
    void Init(uint32_t len)
    {
        // The ring works in store_'s memory, so the vector must not be resized until the queue is
        // set up again or destroyed.
        store_.assign(len, Rec{});
        ASSERT_EQ(InitQueue(&q_, store_.data(), len, sizeof(Rec)), 0);
    }
    void TearDown() override { DestroyQueue(&q_); }
    static Rec Make(int seq)
    {
        Rec r{};
        r.seq = seq;
        snprintf(r.tag, sizeof r.tag, "r%d", seq);
        return r;
    }
    void ExpectPop(int seq)
    {
        Rec out{};
        ASSERT_EQ(PopDataByQueue(&q_, &out), 0) << seq;
        EXPECT_EQ(out.seq, seq);
        EXPECT_STREQ(out.tag, Make(seq).tag);
    }
    QueueType q_{};
    std::vector<Rec> store_;
};

TEST_F(Queue1TagTest, NineteenOfTwentyFitAndAFullRingRefusesTheNewest)
{
    // One slot is never filled: 20 slots hold 19 records, and the twentieth push is refused
    // without disturbing those in place.
    Init(20);
    for (int i = 0; i < 19; i++) {
        Rec r = Make(i);
        ASSERT_EQ(PushDataToQueue(&q_, &r), 0) << i;
    }
    EXPECT_EQ(GetQueueSize(&q_), 19);
    Rec extra = Make(99);
    EXPECT_EQ(PushDataToQueue(&q_, &extra), -1);
    EXPECT_EQ(GetQueueSize(&q_), 19);
    for (int i = 0; i < 19; i++)
        ExpectPop(i);
    Rec out{};
    EXPECT_EQ(PopDataByQueue(&q_, &out), -1);
    EXPECT_EQ(GetQueueSize(&q_), 0);
}

// A full ring gives up its oldest element, never the newest, and keeps
// qLength - 1 in order through the wrap.
TEST_F(Queue1TagTest, DropOldestPushKeepsTheLatest)
{
    // Five slots hold four: the first four pushes bring the size to 4, and the next seven each
    // drop the oldest, 0 to 6, leaving 7 to 10.
    Init(5);
    for (int i = 0; i < 11; i++) {
        Rec r = Make(i);
        ASSERT_EQ(PushDataToQueueDropOldest(&q_, &r), 0) << i;
        ASSERT_EQ(GetQueueSize(&q_), i < 4 ? i + 1 : 4) << i;
    }
    for (int seq = 7; seq <= 10; seq++)
        ExpectPop(seq);
    Rec out{};
    EXPECT_EQ(PopDataByQueue(&q_, &out), -1);
    QueueType unusable{};
    EXPECT_EQ(PushDataToQueueDropOldest(&unusable, &out), -1);
    EXPECT_EQ(PushDataToQueueDropOldest(&q_, nullptr), -1);
}

// A reader racing a producer that overruns it sees the elements in order,
// each whole, and the producer's last one at the end.
TEST_F(Queue1TagTest, DropOldestPushRacingAReaderKeepsOrder)
{
    Init(4);
    const int kCount = 20000;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 0; i < kCount; i++) {
            Rec r = Make(i);
            PushDataToQueueDropOldest(&q_, &r);
        }
        done = true;
    });
    int last = -1;
    for (;;) {
        // Read before the pop: if done was already set and the pop still finds nothing, nothing
        // more can come. Read afterwards, the last record could slip in between the empty pop and
        // the check and be missed.
        bool finished = done.load();
        Rec out{};
        if (PopDataByQueue(&q_, &out) == 0) {
            // Gaps are allowed, as overrun records are dropped; only a number that fails to rise
            // or a tag of another record is an error.
            if (out.seq <= last || strcmp(out.tag, Make(out.seq).tag) != 0) {
                ADD_FAILURE() << "out of order or torn: " << out.seq << " after " << last;
                break;
            }
            last = out.seq;
        } else if (finished) {
            break;
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    // The final push may drop older records but has no later push to drop it, so the reader must
    // end on it.
    EXPECT_EQ(last, kCount - 1);
}

TEST_F(Queue1TagTest, TryPopLeavesTheElement)
{
    Init(4);
    Rec out{};
    EXPECT_EQ(TryPopDataByQueue(&q_, &out), -1);
    Rec a = Make(1), b = Make(2);
    PushDataToQueue(&q_, &a);
    PushDataToQueue(&q_, &b);
    for (int i = 0; i < 2; i++) {
        // Cleared so that the second look has to copy the record again.
        out = Rec{};
        ASSERT_EQ(TryPopDataByQueue(&q_, &out), 0);
        EXPECT_EQ(out.seq, 1);
    }
    EXPECT_EQ(GetQueueSize(&q_), 2);
    ExpectPop(1);
    ExpectPop(2);
    EXPECT_EQ(TryPopDataByQueue(&q_, &out), -1);
}

TEST_F(Queue1TagTest, WrapAroundKeepsOrderAndSize)
{
    Init(5);
    int next_in = 0, next_out = 0;
    for (int cycle = 0; cycle < 200; cycle++) {
        int batch = 1 + cycle % 3; // with one left over, up to the 4 a 5-slot ring holds
        for (int i = 0; i < batch; i++) {
            Rec r = Make(next_in++);
            ASSERT_EQ(PushDataToQueue(&q_, &r), 0) << cycle;
            ASSERT_EQ(GetQueueSize(&q_), next_in - next_out) << cycle;
        }
        // From the start: cycle 0 puts 1 and takes 1, cycle 1 puts 2 and takes 1, cycle 2 puts 3
        // for a total of 4 and takes 3, leaving 1.
        int take = batch - (cycle % 2); // sometimes leave one behind
        for (int i = 0; i < take; i++) {
            ExpectPop(next_out++);
            ASSERT_EQ(GetQueueSize(&q_), next_in - next_out) << cycle;
        }
        // Cycle 3 puts 1 and takes none, so two are left; this brings it back to one, as two plus
        // a batch of 3 would overfill the four places.
        while (next_in - next_out > 1)
            ExpectPop(next_out++);
    }
    while (next_out < next_in)
        ExpectPop(next_out++);
    EXPECT_EQ(GetQueueSize(&q_), 0);
}

TEST_F(Queue1TagTest, ProducerAndConsumerThreadsLoseNothing)
{
    Init(8);
    const int kCount = 50000;
    std::atomic<bool> stop{false};
    std::atomic<int> pushed{0};
    std::thread producer([&] {
        // i moves on only after a successful push, so a refused record is tried again, and pushed
        // holds the count that went in.
        for (int i = 0; i < kCount && !stop;) {
            Rec r = Make(i);
            if (PushDataToQueue(&q_, &r) == 0)
                pushed = ++i;
            else
                std::this_thread::yield();
        }
    });
    // Each side yields while the other has to act: on a loaded machine a
    // yield can cost a whole time slice, and 20 s may not see all through.
    // Whatever went in by then must come out, all of it and in order.
    int expect = 0;
    auto t0 = Clock::now();
    bool ordered = true;
    // Returns false only for an empty ring; a wrong number clears ordered, which ends both loops.
    auto take = [&] {
        Rec out{};
        if (PopDataByQueue(&q_, &out) != 0)
            return false;
        if (out.seq != expect) {
            ADD_FAILURE() << "lost or reordered: got " << out.seq << " want " << expect;
            ordered = false;
        }
        expect++;
        return true;
    };
    while (ordered && expect < kCount && ElapsedMs(t0) < 20000)
        if (!take())
            std::this_thread::yield();
    // The order matters: stop the producer, join it so that pushed is final, then drain what is
    // left. Draining before the join could miss a late push.
    stop = true;
    producer.join();
    while (ordered && take()) {
    }
    EXPECT_EQ(expect, pushed.load());
    EXPECT_GE(expect, 1000) << "too few passed for the threads to have raced";
}

TEST_F(Queue1TagTest, BadSetUpClearAndDestroyAreSafe)
{
    Rec store[4];
    QueueType q{};
    // A null store, a length of zero and an element size of zero are each refused, and q stays
    // unusable.
    EXPECT_EQ(InitQueue(&q, nullptr, 4, sizeof(Rec)), -1);
    EXPECT_EQ(InitQueue(&q, store, 0, sizeof(Rec)), -1);
    EXPECT_EQ(InitQueue(&q, store, 4, 0), -1);
    Rec r = Make(1), out{};
    EXPECT_EQ(PushDataToQueue(&q, &r), -1); // never set up
    EXPECT_EQ(PopDataByQueue(&q, &out), -1);

    Init(4);
    PushDataToQueue(&q_, &r);
    PushDataToQueue(&q_, &r);
    EXPECT_EQ(ClearQueue(&q_), 0);
    EXPECT_EQ(GetQueueSize(&q_), 0);
    EXPECT_EQ(PopDataByQueue(&q_, &out), -1);
    EXPECT_EQ(PushDataToQueue(&q_, &r), 0);
    ExpectPop(1);

    // TearDown destroys the same queue again, so a second DestroyQueue has to be harmless.
    EXPECT_EQ(DestroyQueue(&q_), 0);
    EXPECT_EQ(PushDataToQueue(&q_, &r), -1); // the caller's buffer is left alone
}

// ---- one wait for several queues -------------------------------------------------

// A consumer of a list and two rings sleeps on one waiter between passes
// that find nothing: producers on three threads lose nothing, and the
// consumer wakes no more often than items were queued (it never polls).
TEST(MsgWaiterTest, OneConsumerOfAListAndTwoRings)
{
    const int kEach = 2000;
    MsgWaiter w;
    ASSERT_EQ(MsgWaiterInit(&w), 0);
    msg_buffer *list = msg_buffer_init();
    ASSERT_NE(list, nullptr);
    static uint32_t store_a[8], store_b[8];
    QueueType a = {}, b = {};
    QueueSetWaiter(&a, &w); // kept by InitQueue
    ASSERT_EQ(InitQueue(&a, store_a, 8, sizeof(uint32_t)), 0);
    ASSERT_EQ(InitQueue(&b, store_b, 8, sizeof(uint32_t)), 0);
    // Set after InitQueue here and before it for a, so both orders are covered. All three must be
    // attached before the producers start, or an early item would wake nobody.
    QueueSetWaiter(&b, &w);
    msg_buffer_set_waiter(list, &w);

    std::atomic<int> got{0};
    int wakeups = 0;
    std::thread consumer([&] {
        while (got < 3 * kEach) {
            // Read before the queues are looked at. An item that arrives after its queue was found
            // empty then changes the count, and the wait returns at once; read after the pops,
            // that event would already be counted and the consumer could sleep on a queued item.
            uint32_t seen = MsgWaiterEvents(&w);
            int n = 0;
            uint32_t v;
            tmsg_element *e = get_msg_from_buffer_timeout(list, 0);
            if (e != nullptr) {
                free_tmsg_element(e);
                n++;
            }
            n += PopDataByQueue(&a, &v) == 0;
            n += PopDataByQueue(&b, &v) == 0;
            got += n;
            if (n == 0 && got < 3 * kEach) {
                MsgWaiterWait(&w, seen);
                wakeups++;
            }
        }
    });
    auto ring_producer = [&](QueueType *q) {
        for (uint32_t i = 0; i < (uint32_t)kEach;)
            if (PushDataToQueue(q, &i) == 0)
                i++;
            else
                std::this_thread::yield(); // full: the consumer is behind
    };
    std::thread pa(ring_producer, &a), pb(ring_producer, &b);
    for (int i = 0; i < kEach; i++)
        ASSERT_EQ(list->sendmsg(list, 0, 0, "x", 1), 0);
    pa.join();
    pb.join();
    consumer.join();
    EXPECT_EQ(got, 3 * kEach);
    // Each wait should be ended by an item queued since the count was read, so 6000 items allow at
    // most 6000 waits; a consumer that polled with short timeouts could exceed that.
    EXPECT_LE(wakeups, 3 * kEach);
    // The waiter goes last because the list and both rings were given its address.
    dispose_msg_buffer(list);
    DestroyQueue(&a);
    DestroyQueue(&b);
    MsgWaiterDestroy(&w);
}

// A wait returns at once when something came after the count was read.
TEST(MsgWaiterTest, EventBeforeTheWaitIsNotLost)
{
    MsgWaiter w;
    ASSERT_EQ(MsgWaiterInit(&w), 0);
    // The signal after this read moves the count on, so the wait finds it changed and must not
    // sleep; 100 ms allows for a slow machine.
    uint32_t seen = MsgWaiterEvents(&w);
    MsgWaiterSignal(&w);
    auto t0 = Clock::now();
    MsgWaiterWait(&w, seen);
    EXPECT_LT(ElapsedMs(t0), 100);
    MsgWaiterDestroy(&w);
}

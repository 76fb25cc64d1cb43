// The render thread's task queue.
#include "tests/platform/cef/RenderFixture.h"

#include <thread>

#include "include/wrapper/cef_closure_task.h"

namespace ulmora::test {
namespace {

// Holds no state of its own; what the tests here use, such as StartProcess and process, comes from
// the fixture.
class Tasks : public RenderFixture
{
};

// Counts its instances in live, so a test can tell from outside whether a queued task has let go
// of the receiver bound to it.
class Counted : public CefBaseRefCounted
{
public:
    void record(std::vector<std::string>* log, const std::string& text) { log->push_back(text); }
    static int live;
    Counted() { ++live; }
    ~Counted() override { --live; }
    IMPLEMENT_REFCOUNTING(Counted);
};
int Counted::live = 0;

TEST_F(Tasks, RunLaterOnceInOrderIncludingTasksPostedByTasks)
{
    StartProcess();
    std::vector<std::string> log;
    ASSERT_TRUE(CefPostTask(TID_RENDERER, base::Bind([&] {
        log.push_back("a");
        CefPostTask(TID_RENDERER, base::Bind([&] { log.push_back("c"); }));
    })));
    // The second thread is joined before any task runs, so "b" is queued behind "a", while "c"
    // isn't posted until "a" runs: hence a, b, c.
    std::thread other([&] { CefPostTask(TID_RENDERER, CefCreateClosureTask(base::Bind([&] { log.push_back("b"); }))); });
    other.join();
    EXPECT_TRUE(log.empty()) << "never run inside the post";
    process->RunPendingTasks();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
    process->RunPendingTasks();
    EXPECT_EQ(log.size(), 3u) << "each task runs once";
    EXPECT_FALSE(CefPostTask(TID_UI, base::Bind([] {}))) << "no other thread exists here";
}

TEST_F(Tasks, BoundReceiverIsHeldAndQueuedTasksAreDestroyedAtShutdown)
{
    StartProcess();
    std::vector<std::string> log;
    {
        CefRefPtr<Counted> object = new Counted();
        // The local reference ends with this block, so from then on the closure's own reference is
        // all that keeps the object alive.
        CefPostTask(TID_RENDERER, base::Bind(&Counted::record, object.get(), &log, std::string("ran")));
    }
    EXPECT_EQ(Counted::live, 1) << "the task keeps its receiver alive";
    process->RunPendingTasks();
    EXPECT_EQ(log, std::vector<std::string>{"ran"});
    EXPECT_EQ(Counted::live, 0);

    // No local holds this receiver. Destroying the process has to destroy the unrun task, which
    // brings live back to 0 and leaves log at its one entry.
    CefPostTask(TID_RENDERER, base::Bind(&Counted::record, new Counted(), &log, std::string("never")));
    process.reset();
    EXPECT_EQ(Counted::live, 0);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_FALSE(CefPostTask(TID_RENDERER, base::Bind([] {}))) << "no render thread any more";
}

} // namespace
} // namespace ulmora::test

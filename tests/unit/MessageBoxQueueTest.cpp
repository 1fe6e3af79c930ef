// Boxes asked for by a worker thread, shown and dismissed by the UI thread.

#include "engine/CMessageBoxQueue.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Creates one QApplication for the whole suite on the offscreen platform, so no display is needed;
// the variable must be set before the application is made.
class MessageBoxQueue : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Qt needs argc and argv to stay valid for as long as the application exists, so they are
        // static.
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        s_app = new QApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete s_app;
        s_app = nullptr;
    }

    // Runs the UI thread's events until the condition holds or 5 s have passed.
    template <class Condition>
    static bool ProcessEventsUntil(Condition condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!condition() && std::chrono::steady_clock::now() < deadline) {
            // Handles events for at most 20 ms and then sleeps briefly, until the condition holds
            // or the deadline passes.
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(2ms);
        }
        // Checking once more after the loop means the result reflects the state at the deadline.
        return condition();
    }

    // Returns the first visible top-level message box, or null if there is none.
    static QMessageBox* OpenBox()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                return box;
        }
        return nullptr;
    }

    static QApplication* s_app;
};

QApplication* MessageBoxQueue::s_app = nullptr;

TEST_F(MessageBoxQueue, WorkerWaitsUntilTheUserClosesTheBox)
{
    CMessageBoxQueue queue;
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        queue.ShowAndWait("Tamblin", "disk almost full", CMessageBoxQueue::EIcon::Warning);
        returned = true;
    });
    // The box appears only as this thread handles events.
    ASSERT_TRUE(ProcessEventsUntil([] { return OpenBox() != nullptr; }));
    QMessageBox* box = OpenBox();
    EXPECT_EQ(box->windowTitle(), "Tamblin");
    EXPECT_EQ(box->text(), "disk almost full");
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    // The UI thread handles 100 ms of events, and the worker must still be blocked.
    QApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_FALSE(returned) << "the worker went on while its box was open";

    // Clicking OK closes the box, which should let the worker return.
    box->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(ProcessEventsUntil([&] { return returned.load(); }));
    worker.join();
    // The box must also be gone from the screen.
    EXPECT_TRUE(ProcessEventsUntil([] { return OpenBox() == nullptr; }));
}

TEST_F(MessageBoxQueue, CloseEndsShownQueuedAndLaterRequests)
{
    CMessageBoxQueue queue;
    std::atomic<int> returned{0};
    std::thread shown([&] {
        queue.ShowAndWait("Tamblin", "first", CMessageBoxQueue::EIcon::None);
        ++returned;
    });
    ASSERT_TRUE(ProcessEventsUntil([] { return OpenBox() != nullptr; }));
    // Asked for but not yet shown: the UI thread handles no event before Close().
    std::thread queued([&] {
        queue.ShowAndWait("Tamblin", "second", CMessageBoxQueue::EIcon::None);
        ++returned;
    });
    // 100 ms gives the second thread time to make its request; neither thread may have returned
    // yet.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(returned, 0);

    // The UI thread closes and then waits for its workers, with no event handled between.
    queue.Close();
    // Both joins must finish even though the UI thread handled no events after Close(), so Close()
    // itself releases the shown request and the queued one.
    shown.join();
    queued.join();
    EXPECT_EQ(returned, 2);
    EXPECT_EQ(OpenBox(), nullptr);

    // After Close(), a new request returns without waiting, and no box appears even after events
    // are handled.
    std::thread later([&] { queue.ShowAndWait("Tamblin", "third", CMessageBoxQueue::EIcon::None); });
    later.join();
    QApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(OpenBox(), nullptr);
}

}  // namespace

// A worker's message box is shown by the UI thread and holds the worker until it is closed;
// the UI thread can release the worker without showing anything, so an exit that waits for
// the worker cannot deadlock.

#include "CWorkerMessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

class WorkerMessageBox : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "Tamblin";
        static char* argv[] = {name, nullptr};
        s_app = new QApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete s_app;
        s_app = nullptr;
    }

    // Runs the UI thread's event loop until done is set or the time runs out.
    static bool PumpUntil(const std::atomic<bool>& done, int timeoutMs = 10000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done && std::chrono::steady_clock::now() < deadline) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done;
    }

    static QApplication* s_app;
};
QApplication* WorkerMessageBox::s_app = nullptr;

}  // namespace

TEST_F(WorkerMessageBox, UiThreadShowsTheBoxAndTheWorkerWaitsForIt)
{
    CWorkerMessageBox boxes;
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        boxes.Show("Disk nearly full");
        returned = true;
    });
    QString seenText;
    QString seenTitle;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                seenText = box->text();
                seenTitle = box->windowTitle();
                // Still waiting while the box is open.
                EXPECT_FALSE(returned);
                box->button(QMessageBox::Ok)->click();
            }
    });
    closer.start(50);
    EXPECT_TRUE(PumpUntil(returned));
    worker.join();
    EXPECT_EQ(seenText, "Disk nearly full");
    EXPECT_EQ(seenTitle, "Tamblin");
}

TEST_F(WorkerMessageBox, CancelReleasesAWorkerWhoseBoxNeverShowed)
{
    CWorkerMessageBox boxes;
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        boxes.Show("never seen");
        returned = true;
    });
    // The UI thread is busy (as in an exit that waits for the worker) and never runs its loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned);
    boxes.Cancel();
    worker.join();
    EXPECT_TRUE(returned);
    // The queued request finds the cancel and shows nothing; later requests return at once.
    QApplication::processEvents();
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QMessageBox*>(widget) && widget->isVisible());
    boxes.Show("also not shown");
}

TEST_F(WorkerMessageBox, CancelClosesAnOpenBox)
{
    CWorkerMessageBox boxes;
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        boxes.Show("open while the engine exits");
        returned = true;
    });
    QTimer canceller;
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget) && widget->isVisible())
                boxes.Cancel();
    });
    canceller.start(50);
    EXPECT_TRUE(PumpUntil(returned));
    worker.join();
    QApplication::processEvents();
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QMessageBox*>(widget) && widget->isVisible());
}

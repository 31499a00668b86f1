// The stop's notice: a stop whose waits take more than a moment shows that the program
// is stopping while the main thread pumps in them; a quick stop shows nothing.
#include "gui/common/QtMainThread.h"
#include "gui/main/StoppingNotice.h"

#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using orvik::zk7300::gui::StoppingNotice;

TEST(StoppingNotice, AStopLongerThanAMomentSaysThatTheProgramIsStopping) {
    struct Case {
        const char* name;
        std::chrono::milliseconds held;  // how long a worker holds the stop
        bool told;
    };
    const Case cases[] = {
        {"a quick stop", StoppingNotice::kMoment / 4, false},
        {"a worker in a long time-out", StoppingNotice::kMoment * 3, true},
    };
    QtMainThread mt;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* shown = nullptr;
        {
            StoppingNotice notice;
            std::thread worker([&] { std::this_thread::sleep_for(c.held); });
            mt.joinPumping(worker);
            shown = notice.window();
            EXPECT_EQ(shown != nullptr && shown->isVisible(), c.told);
            if (shown) {
                auto* text = shown->findChild<QLabel*>(QStringLiteral("stoppingText"));
                ASSERT_NE(text, nullptr);
                EXPECT_TRUE(text->text().contains(QString::fromUtf8("sa ukončuje"))) << text->text().toStdString();
            }
        }
    }
}

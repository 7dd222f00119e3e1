// The data monitor's top row in the font the window shows: the heading, the three boxes and the
// line counter each stand clear of the others whatever the count, and the window opens wide
// enough to show the largest count whole. Qt's offscreen platform.
#include "plugins/userinput/ZvDataMonitorModel.h"
#include "plugins/userinput/ZvDataMonitorWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

using namespace Zelvora::UserInput;

namespace {

class UserInputMonitorLayoutTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "plugins_UserInputMonitorLayoutTest";
        static char* argv[] = {name, nullptr};
        application = new QApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete application;
        application = nullptr;
    }

    template <class Control> static Control* control(QWidget* window, int32_t id)
    {
        return window->findChild<Control*>(QString::number(id));
    }

    static inline QApplication* application = nullptr;
};

// Where a label draws its text: its contents, less what its right alignment leaves.
QRect counterText(QLabel* counter)
{
    const QRect inside = counter->contentsRect().translated(counter->pos());
    const int width = counter->fontMetrics().horizontalAdvance(counter->text());
    return {inside.right() + 1 - width, inside.y(), width, inside.height()};
}

// The counter's text whole in its label and clear of the heading and every box; the row in order.
void expectRowApart(ZvDataMonitorWindow& window)
{
    auto* counter = window.counterLabel();
    const QRect text = counterText(counter);
    const std::string shown = counter->text().toStdString();
    EXPECT_LE(text.width(), counter->contentsRect().width()) << shown << " cut in its label";
    std::vector<QWidget*> row;
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (label != counter)
            row.push_back(label);
    }
    for (int32_t id : {kMonitorOnIdleId, kMonitorInDataId, kMonitorOutDataId})
        row.push_back(window.findChild<QCheckBox*>(QString::number(id)));
    for (QWidget* widget : row) {
        ASSERT_TRUE(widget);
        EXPECT_FALSE(text.intersects(widget->geometry()))
            << shown << " at " << text.x() << "-" << text.right() << " runs into \""
            << widget->property("text").toString().toStdString() << "\" at " << widget->geometry().x() << "-"
            << widget->geometry().right();
        for (QWidget* other : row) {
            if (other != widget) {
                EXPECT_FALSE(widget->geometry().intersects(other->geometry()))
                    << widget->property("text").toString().toStdString() << " and "
                    << other->property("text").toString().toStdString();
            }
        }
    }
}

TEST_F(UserInputMonitorLayoutTest, CounterStandsClearOfTheBoxesAtEveryCount)
{
    const int32_t counts[] = {0, 99999, 123456, 9999999, std::numeric_limits<int32_t>::max()};
    for (const int32_t count : counts) {
        SCOPED_TRACE(count);
        ZvDataMonitorModel model;
        model.counter = count;
        ZvDataMonitorWindow window(nullptr, model, nullptr);
        window.show();
        QCoreApplication::processEvents();
        expectRowApart(window);
        // At the size it opens with, the count shows inside the window.
        EXPECT_LE(window.counterLabel()->geometry().right(), window.width() - 1);
        // Narrowed by the user: the counter keeps clear of the boxes (the window's edge cuts it).
        window.resize(380, window.height());
        QCoreApplication::processEvents();
        expectRowApart(window);
    }
}

// Lines that add a digit to the count move the counter's text along, never over "Out data".
TEST_F(UserInputMonitorLayoutTest, ACountThatGrowsADigitKeepsClear)
{
    ZvDataMonitorModel model;
    model.counter = 99999;
    ZvDataMonitorWindow window(nullptr, model, nullptr);
    window.show();
    QCoreApplication::processEvents();
    window.appendLine("(Midi Out) 90 40 7F");
    EXPECT_EQ(window.counterLabel()->text(), QStringLiteral("100000"));
    // A picture of the window with a six-digit count, when asked for (run under Xvfb).
    if (const char* path = std::getenv("TORVEX_MONITOR_COUNTER_SCREENSHOT")) {
        for (int at = 0; at < 20; ++at)
            QCoreApplication::processEvents();
        EXPECT_TRUE(window.grab().save(QString::fromLocal8Bit(path)));
    }
    expectRowApart(window);
    model.counter = 999999;
    window.appendLine("(Midi Out) 80 40 00");
    EXPECT_EQ(window.counterLabel()->text(), QStringLiteral("1000000"));
    expectRowApart(window);
}

} // namespace

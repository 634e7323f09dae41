// What assistive tools see of the views, through Qt's accessibility interfaces: names, roles,
// values, and the actions that stand in for the mouse.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QVBoxLayout>

#include "ViewTestSupport.h"
#include "views/QVCircularVUView.h"
#include "views/QVHoverButton.h"
#include "views/QVTimeView.h"
#include "views/QVTransportButton.h"
#include "views/QVWaveFormView.h"

namespace {

class AccessibilityTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

// Q_OBJECT in a source file needs the moc output included at its end, as the last line does. The
// slot runs during the press, so it records the state as the action finds it, one entry per call.
class Target : public QObject {
    Q_OBJECT
public:
    std::vector<bool> statesSeen;
public slots:
    void pressed(QObject* from) { statesSeen.push_back(static_cast<QVTrackingButton*>(from)->isOn()); }
};

// Keeps the fraction along the wave, where 0 is its start and 1 its end; drags are dropped, so an
// entry in the list means a reported click.
struct Clicks : QVWaveFormViewDelegate {
    std::vector<double> fractions;
    void waveFormViewReceivedClick(QVWaveFormView*, QPointF, double f) override { fractions.push_back(f); }
    void waveFormViewReceivedDrag(QVWaveFormView*, QPointF, double) override {}
};

struct Levels : QVVUViewDataSource {
    std::vector<float> levels;
    std::vector<float> dataForVUView(QWidget*) override { return levels; }
};

// A gtest ASSERT cannot be used in a function that returns a value, so a null interface is
// reported here and still handed back.
QAccessibleInterface* accessible(QObject* object) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(object);
    EXPECT_NE(a, nullptr);
    return a;
}

TEST_F(AccessibilityTest, ButtonsAreNamedAndPressLikeAClick) {
    struct Case {
        bool isSwitch;
        bool enabled;
        std::vector<bool> seen;  // isOn as the action sees it, per press
    };
    // A switch flips before its action runs, so two presses read true then false; a plain button
    // reads false both times; a disabled one must not call the target at all, hence the empty
    // list.
    for (const Case& c : {Case{true, true, {true, false}}, Case{false, true, {false, false}},
                          Case{true, false, {}}}) {
        SCOPED_TRACE(testing::Message() << "switch " << c.isSwitch << " enabled " << c.enabled);
        QVTransportButton button;
        Target target;
        button.setIsSwitch(c.isSwitch);
        button.setTarget(&target);
        button.setAction("pressed");
        button.setToolTip(QStringLiteral("Record"));
        button.setEnabled(c.enabled);
        QAccessibleInterface* a = accessible(&button);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), QAccessible::Button);
        EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Record"));  // from the tool tip
        EXPECT_EQ(a->state().checkable, c.isSwitch);
        QAccessibleActionInterface* actions = a->actionInterface();
        ASSERT_NE(actions, nullptr);
        ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        actions->doAction(QAccessibleActionInterface::pressAction());
        // Checked between the presses because the second one turns the switch off again, as the
        // isOn() check further down expects.
        if (c.isSwitch && c.enabled) {
            EXPECT_TRUE(a->state().checked);
        }
        actions->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_EQ(target.statesSeen, c.seen);
        EXPECT_FALSE(button.isOn());
        button.setAccessibleName(QStringLiteral("Aufnahme"));
        EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Aufnahme"));  // the name wins
    }
    QVHoverButton spectrum;
    EXPECT_EQ(accessible(&spectrum)->role(), QAccessible::Button);
}

TEST_F(AccessibilityTest, TheWaveformIsASliderOverTheTimeDisplaysPosition) {
    QVWaveFormView wave;
    wave.resize(400, 100);
    Clicks clicks;
    wave.setDelegate(&clicks);
    QAccessibleInterface* a = accessible(&wave);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Slider);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Waveform"));
    QAccessibleValueInterface* value = a->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->maximumValue().toDouble(), 0.0);  // no time display: nothing to tell
    // With a maximum of 0 there is no fraction to work out, so setting a value must not reach the
    // delegate.
    value->setCurrentValue(1.0);
    EXPECT_TRUE(clicks.fractions.empty());

    // The interface was fetched before the time view existed, so the checks below also require it
    // to find a view added later. Both new objects have the wave as parent and are deleted with
    // it.
    auto* layout = new QVBoxLayout(&wave);
    auto* time = new QVTimeView(&wave);
    layout->addWidget(time);
    time->setDurationInSeconds(80);
    time->setCurrentTimeInSeconds(20.5);
    EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), 20.5);
    EXPECT_DOUBLE_EQ(value->maximumValue().toDouble(), 80);
    EXPECT_EQ(a->text(QAccessible::Value), QStringLiteral("00:00:20.50"));
    // Setting the value moves the position as a click there does; out of range is held.
    for (double seconds : {60.0, -5.0, 200.0})
        value->setCurrentValue(seconds);
    // 60 of 80 seconds is 0.75, -5 is held at 0 and 200 (2.5 times the length) at 1. The
    // comparison is exact, which works because 0.75 has an exact binary form.
    EXPECT_EQ(clicks.fractions, (std::vector<double>{0.75, 0.0, 1.0}));

    QAccessibleInterface* t = accessible(time);
    EXPECT_EQ(t->role(), QAccessible::StaticText);
    EXPECT_EQ(t->text(QAccessible::Name), QStringLiteral("Time"));
    EXPECT_EQ(t->text(QAccessible::Description), QStringLiteral("00:00:20.50 / 00:01:20.00"));
}

TEST_F(AccessibilityTest, MetersAreProgressBarsOfTheHighestLevel) {
    QVCircularVUView meter;
    meter.setPollingFrequency(0);
    // Declared after the meter, so destroyed before it; the meter has to let go of it at the end
    // of the test.
    Levels levels;
    meter.setDatasource(&levels);
    QAccessibleInterface* a = accessible(&meter);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::ProgressBar);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Level meter"));
    QAccessibleValueInterface* value = a->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), 0.0);
    // The higher of the two levels counts, and 0.5 is exact as float and as double.
    levels.levels = {0.25f, 0.5f};
    meter.pollForData();
    EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), 0.5);
    levels.levels = {1.75f, 0.1f};  // past full scale
    meter.pollForData();
    EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), 1.0);
    meter.setDatasource(nullptr);
}

}  // namespace

#include "AccessibilityTest.moc"

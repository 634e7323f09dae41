/*
 * Gives assistive tools objects that describe four kinds of custom widget. Qt calls the factory
 * with an object, and the factory picks the matching interface by class or answers null. The
 * interfaces keep no data members of their own: a query reads the widget at that moment, so
 * nothing here needs updating when a view changes. Requests to act go back to the program as input
 * would, through performClick() for a button and the delegate for the waveform. ValueInterface
 * adds Qt's numeric interface to the widget one, and the waveform and meters supply its numbers.
 */
#include "views/QVViewAccessibility.h"

#include <QAccessibleWidget>
#include <QCoreApplication>

#include <algorithm>
#include <cmath>

#include "views/QVLevelMeterView.h"
#include "views/QVTimeView.h"
#include "views/QVTrackingButton.h"
#include "views/QVWaveFormView.h"

namespace {

// The fallback is looked up in the "QVViewAccessibility" context, so callers must mark theirs with
// QT_TRANSLATE_NOOP in that same context. A null fallback gives an empty name.
QString nameOf(const QWidget* widget, const char* fallback) {
    if (!widget->accessibleName().isEmpty())
        return widget->accessibleName();
    if (!widget->toolTip().isEmpty())
        return widget->toolTip();
    return fallback != nullptr ? QCoreApplication::translate("QVViewAccessibility", fallback)
                               : QString();
}

class ButtonInterface : public QAccessibleWidget {
public:
    explicit ButtonInterface(QVTrackingButton* button) : QAccessibleWidget(button, QAccessible::Button) {
        addControllingSignal(QStringLiteral("destroyed()"));
    }
    QVTrackingButton* button() const { return static_cast<QVTrackingButton*>(widget()); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return nameOf(button(), nullptr);
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // A plain button leaves both flags as the base set them, so it is not presented as
        // something with an on and off state.
        if (button()->isSwitch()) {
            s.checkable = true;
            s.checked = button()->isOn();
        }
        s.pressed = button()->isHighlighted();
        return s;
    }
    QStringList actionNames() const override {
        // Press comes first, and the base's own actions stay listed because doAction() passes them
        // on.
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == pressAction())
            button()->performClick();
        else
            QAccessibleWidget::doAction(action);
    }
};

// Reports a number: the waveform's position and the meters' level.
class ValueInterface : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    using QAccessibleWidget::QAccessibleWidget;
    // Qt receives a bare void*, so the cast must select the right base here: with two bases, the
    // value part lies at another address than the widget part.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QVariant minimumStepSize() const override { return 0.0; }
    QVariant minimumValue() const override { return 0.0; }
};

class WaveformInterface : public ValueInterface {
public:
    explicit WaveformInterface(QVWaveFormView* view) : ValueInterface(view, QAccessible::Slider) {}
    QVWaveFormView* view() const { return static_cast<QVWaveFormView*>(widget()); }
    // The time display laid over the waveform says where the position is.
    const QVTimeView* time() const { return view()->findChild<QVTimeView*>(); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return nameOf(view(), QT_TRANSLATE_NOOP("QVViewAccessibility", "Waveform"));
        if (t == QAccessible::Value && time() != nullptr)
            return QVTimeView::formatTime(time()->currentTimeInSeconds());
        return ValueInterface::text(t);
    }
    // Without a time display, both this and the maximum are 0, and a zero maximum makes
    // setCurrentValue() do nothing.
    QVariant currentValue() const override {
        return time() != nullptr ? time()->currentTimeInSeconds() : 0.0;
    }
    QVariant maximumValue() const override {
        return time() != nullptr ? time()->durationInSeconds() : 0.0;
    }
    // Seconds become a fraction of the duration, then a point at mid-height. With 200 seconds over
    // a width of 800, setting 50 gives 0.25 and x = 200; setting 250 is clamped to 1.0, the right
    // edge.
    void setCurrentValue(const QVariant& value) override {
        const double duration = maximumValue().toDouble();
        const double seconds = value.toDouble();
        // Written as !(duration > 0) so that a NaN duration is refused along with zero, before the
        // division.
        if (!(duration > 0) || !std::isfinite(seconds) || view()->delegate() == nullptr ||
            !view()->isEnabled())
            return;
        const double fraction = std::clamp(seconds / duration, 0.0, 1.0);
        view()->delegate()->waveFormViewReceivedClick(
            view(), QPointF(fraction * view()->width(), view()->height() / 2.0), fraction);
    }
};

class TimeInterface : public QAccessibleWidget {
public:
    explicit TimeInterface(QVTimeView* view) : QAccessibleWidget(view, QAccessible::StaticText) {}
    QVTimeView* view() const { return static_cast<QVTimeView*>(widget()); }
    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
            return nameOf(view(), QT_TRANSLATE_NOOP("QVViewAccessibility", "Time"));
        case QAccessible::Value:
        case QAccessible::Description:
            return view()->displayText();
        default:
            return QAccessibleWidget::text(t);
        }
    }
};

class MeterInterface : public ValueInterface {
public:
    explicit MeterInterface(QVLevelMeterView* view) : ValueInterface(view, QAccessible::ProgressBar) {}
    QVLevelMeterView* view() const { return static_cast<QVLevelMeterView*>(widget()); }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return nameOf(view(), QT_TRANSLATE_NOOP("QVViewAccessibility", "Level meter"));
        // Formatted from currentValue(), so text and number agree: 0.537 reads "0.54".
        if (t == QAccessible::Value)
            return QString::number(currentValue().toDouble(), 'f', 2);
        return ValueInterface::text(t);
    }
    QVariant currentValue() const override {
        // Starting at 0 makes an empty list or all-negative levels read 0. Infinite and NaN levels
        // are skipped, so 0.3, 1.4 and NaN give 1.4, capped to 1.0.
        double highest = 0;
        for (float level : view()->levelData())
            if (std::isfinite(level))
                highest = std::max(highest, double(level));
        return std::min(highest, 1.0);
    }
    QVariant maximumValue() const override { return 1.0; }
    void setCurrentValue(const QVariant&) override {}  // shows, takes nothing
};

// Null tells Qt to keep looking elsewhere, so ordinary widgets keep their standard interfaces. Qt
// takes ownership of a returned object.
QAccessibleInterface* factory(const QString&, QObject* object) {
    if (object == nullptr || !object->isWidgetType())
        return nullptr;
    // By class, not by name: the window's form makes the views under their own class names.
    if (auto* button = qobject_cast<QVTrackingButton*>(object))
        return new ButtonInterface(button);
    if (auto* wave = qobject_cast<QVWaveFormView*>(object))
        return new WaveformInterface(wave);
    if (auto* time = qobject_cast<QVTimeView*>(object))
        return new TimeInterface(time);
    if (auto* meter = qobject_cast<QVLevelMeterView*>(object))
        return new MeterInterface(meter);
    return nullptr;
}

}  // namespace

void QVViewAccessibility::install() {
    // The comma expression gives the void call a value, letting a static's one-time initialisation
    // run it; later calls skip it.
    static const bool installed = (QAccessible::installFactory(factory), true);
    (void)installed;
}

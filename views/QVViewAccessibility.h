#pragma once
// What assistive tools (and tests driving the window through them) see of the custom views:
// the transport and spectrum buttons as push buttons (a switch as a checkable one) with a
// "Press" action that does what a click does; the waveform as a slider whose value is the
// position in seconds of the time display laid over it (setting the value moves the position
// as a click there does); the time display as a label whose value and description are its text;
// the level meters as progress bars whose value is the highest level (0 to 1). A view's name is
// its accessible name, else its tool tip, else a default of its kind ("Waveform", "Time",
// "Level meter"). Installed once, by the first view made. Main thread.

class QVViewAccessibility {
public:
    static void install();
};

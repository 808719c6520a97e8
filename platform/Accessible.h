// What assistive technology sees of the component layer's own widgets, through Qt's
// accessibility interfaces: the string grid as a table of cells, the arrow pair as two push
// buttons, a form as a window or a dialog.
#pragma once

#include <functional>

class QAccessibleEvent;
class QString;

// Makes Qt build these interfaces for the layer's widgets (and for every one-line edit), sets the
// grid's and the arrow pair's notices, lets pass on to assistive technology only events that tell
// something new, and tells it when an editable drop-down box's edit field loses the focus with the
// box. The platform's set-up calls it once the application object exists; runs once per process.
void installAccessibleInterfaces();

// Where the layer's accessibility events go: to Qt, which passes them on to assistive
// technology while one listens. Qt drops every event where no bridge to assistive technology
// exists (offscreen), so tests install a sink that receives them instead; nullptr restores Qt.
using AccessibleEventSink = std::function<void(QAccessibleEvent *event)>;
void setAccessibleEventSink(AccessibleEventSink sink);

// Tells assistive technology what a command did, as a notification of the active window, which
// screen readers speak at once. Does nothing while nobody listens or no window of the program is
// active.
void announce(const QString &message);

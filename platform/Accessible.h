// What the component layer's widgets share in telling assistive technology: where their events go,
// the announcements of commands, and the interfaces of forms and one-line edits. The grid and the
// arrow pair keep their own interfaces beside them (Grids.cpp, Spin.cpp).
#pragma once

#include <QAccessible>
#include <QRect>
#include <functional>

class QString;
class QWidget;

// Makes Qt build the interfaces of forms (a window or a dialog) and of every one-line edit, lets
// pass on to assistive technology only events that tell something new, and tells it when an
// editable drop-down box's edit field loses the focus with the box. The platform's set-up calls it
// once the application object exists; runs once per process.
void installAccessibleInterfaces();

// True while assistive technology listens (or a test's sink does): only then is anything told.
bool accessibilityListening();
// Tells assistive technology of an event, or of an event of type about iface.
void tellAccessibility(QAccessibleEvent *event);
void tellAccessibility(QAccessibleInterface *iface, QAccessible::Event type);
// Rectangle of a widget's area in screen coordinates, as assistive technology wants it.
QRect onScreen(const QWidget *widget, const QRect &area);

// Where the layer's accessibility events go: to Qt, which passes them on to assistive
// technology while one listens. Qt drops every event where no bridge to assistive technology
// exists (offscreen), so tests install a sink that receives them instead; nullptr restores Qt.
using AccessibleEventSink = std::function<void(QAccessibleEvent *event)>;
void setAccessibleEventSink(AccessibleEventSink sink);

// Tells assistive technology what a command did, as a notification of the active window, which
// screen readers speak at once. Does nothing while nobody listens or no window of the program is
// active.
void announce(const QString &message);

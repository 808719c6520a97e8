// What the component layer's widgets share in telling assistive technology: where their events go
// and the announcements of commands. Each widget keeps its own interface beside it (Forms.cpp,
// StdCtrls.cpp, Grids.cpp, Spin.cpp); initializePlatform installs them all.
#pragma once

#include <QAccessible>
#include <QRect>
#include <functional>

class QString;
class QWidget;

// Lets pass on to assistive technology only events that tell something new (none that a
// HoldsAccessibleEvents widget holds back), and shows a context menu opened from the keyboard with
// its first item active. The platform's set-up calls it once the application object exists; runs
// once per process.
void installAccessibleEventHandling();

// A widget that holds some of its own accessibility events back, as telling nothing new.
class HoldsAccessibleEvents {
  public:
    virtual bool holdsBack(const QAccessibleEvent *event) const = 0;

  protected:
    ~HoldsAccessibleEvents() = default;
};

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

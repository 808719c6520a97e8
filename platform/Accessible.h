// What assistive technology sees of the component layer's own widgets, through Qt's
// accessibility interfaces: the string grid as a table of cells, the arrow pair as two push
// buttons, a form as a window or a dialog.
#pragma once

#include <functional>

class QAccessibleEvent;
class QString;
class TSpinButton;
class TStringGrid;

// Makes Qt build these interfaces for the layer's widgets (and for every one-line edit), and
// lets pass on to assistive technology only events that tell something new; the widgets call it
// when created. Runs once per process.
void installAccessibleInterfaces();

// Where the layer's accessibility events go: to Qt, which passes them on to assistive
// technology while one listens. Qt drops every event where no bridge to assistive technology
// exists (offscreen), so tests install a sink that receives them instead; nullptr restores Qt.
using AccessibleEventSink = std::function<void(QAccessibleEvent *event)>;
void setAccessibleEventSink(AccessibleEventSink sink);

// The grid's notices to assistive technology; they do nothing while nobody listens. They only
// observe: the grid's own events are raised as before.

// The current cell moved from (oldCol, oldRow) to the grid's current cell: the old cell is no
// longer selected, the new one is, and it has the focus while the grid has it.
void accessibleCurrentCellMoved(TStringGrid *grid, int oldCol, int oldRow);
// A cell's text was written (a cell off the screen is ignored).
void accessibleCellTextChanged(TStringGrid *grid, int col, int row);
// The grid took the focus: its current cell is the focused object (told once the focus change
// is complete).
void accessibleGridFocused(TStringGrid *grid);

// Tells assistive technology what a command did, as a notification of the active window, which
// screen readers speak at once. Does nothing while nobody listens or no window of the program is
// active.
void announce(const QString &message);

// The arrow pair's key arrow (the arrow its keys work on) has the focus: told at once, or once a
// focus change is complete (queued).
void accessibleArrowFocused(TSpinButton *spin, bool queued);

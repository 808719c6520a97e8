#include "Accessible.h"

#include "AccessibleText.h"
#include "Cp1251.h"
#include "Forms.h"
#include "Grids.h"
#include "Spin.h"
#include "StdCtrls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <vector>

namespace {

// Rectangle of a widget's area in screen coordinates, as assistive technology wants it.
QRect onScreen(const QWidget *widget, const QRect &area)
{
    return QRect(widget->mapToGlobal(area.topLeft()), area.size());
}

AccessibleEventSink &eventSink()
{
    static AccessibleEventSink sink;
    return sink;
}

bool listening()
{
    return eventSink() || QAccessible::isActive();
}

void tell(QAccessibleEvent *event)
{
    if (eventSink())
        eventSink()(event);
    else
        QAccessible::updateAccessibility(event);
}

void raise(QAccessibleInterface *iface, QAccessible::Event type)
{
    QAccessibleEvent event(iface, type);
    tell(&event);
}

// One shown cell of a grid: in row 0 a column header, below it a cell of the table. It has no
// object of its own: the grid's interface creates it on demand and registers it, and the grid's
// interface deletes it.
class GridCellAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
  public:
    GridCellAccessible(TStringGrid *grid, int col, int row) : m_grid(grid), m_col(col), m_row(row) {}

    bool isValid() const override { return !m_grid.isNull(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_grid ? m_grid->window()->windowHandle() : nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return table(); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }

    // An empty cell of the table is named as empty: moving onto it says so.
    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !m_grid)
            return QString();
        const QString text = fromCp1251(m_grid->cells().cell(m_col, m_row));
        return text.isEmpty() && !isHeader() ? m_grid->emptyCellName : text;
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        return m_grid ? onScreen(m_grid, m_grid->cellRect(m_col, m_row)) : QRect();
    }
    QAccessible::Role role() const override
    {
        return isHeader() ? QAccessible::ColumnHeader : QAccessible::Cell;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!m_grid) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.focusable = true;
        s.selected = isCurrent();
        s.focused = s.selected && m_grid->hasFocus();
        s.invisible = !m_grid->isVisible();
        s.disabled = !m_grid->isEnabled();
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        return t == QAccessible::TableCellInterface && !isHeader()
                   ? static_cast<QAccessibleTableCellInterface *>(this)
                   : nullptr;
    }

    // the current cell is the selected one
    bool isSelected() const override { return isCurrent(); }
    QList<QAccessibleInterface *> columnHeaderCells() const override;
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return m_col; }
    int rowIndex() const override { return m_row - 1; } // the table's rows start below the header
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return QAccessible::queryAccessibleInterface(m_grid); }

    bool belongsTo(const TStringGrid *grid) const { return m_grid == grid; }
    int gridRow() const { return m_row; }
    bool isHeader() const { return m_row == 0; }

  private:
    bool isCurrent() const { return m_grid && m_grid->col() == m_col && m_grid->row() == m_row; }

    QPointer<TStringGrid> m_grid;
    int m_col, m_row;
};

// The grid: a table whose column headers are the cells of row 0 and whose rows are the shown rows
// below it. Its children are the header cells, then the table's cells, row by row. Cells beyond
// the shown ones (column 3, rows from 20) stay out of it, as off the screen.
class GridAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
  public:
    explicit GridAccessible(TStringGrid *grid)
        : QAccessibleWidget(grid, QAccessible::Table),
          m_cells(static_cast<size_t>(grid->colCount() * grid->rowCount()), 0)
    {
    }
    ~GridAccessible() override
    {
        for (QAccessible::Id id : m_cells)
            if (id != 0)
                QAccessible::deleteAccessibleInterface(id);
    }

    TStringGrid *grid() const { return static_cast<TStringGrid *>(widget()); }

    // The interface of the grid's cell (col, row), row 0 holding the headers; null off the grid.
    QAccessibleInterface *gridCell(int col, int row) const
    {
        if (row < 0 || row >= grid()->rowCount() || col < 0 || col >= grid()->colCount())
            return nullptr;
        QAccessible::Id &id = m_cells[static_cast<size_t>(row * grid()->colCount() + col)];
        if (id == 0)
            id = QAccessible::registerAccessibleInterface(new GridCellAccessible(grid(), col, row));
        return QAccessible::accessibleInterface(id);
    }

    int childCount() const override { return grid()->colCount() * grid()->rowCount(); }
    QAccessibleInterface *child(int index) const override
    {
        const int cols = grid()->colCount();
        return index >= 0 && index < childCount() ? gridCell(index % cols, index / cols) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *iface) const override
    {
        const auto *cell = dynamic_cast<const GridCellAccessible *>(iface);
        if (!cell || !cell->belongsTo(grid()))
            return -1;
        return cell->gridRow() * grid()->colCount() + cell->columnIndex();
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        int col, row;
        if (!grid()->mouseToCell(grid()->mapFromGlobal(QPoint(x, y)), col, row))
            return nullptr;
        return gridCell(col, row);
    }
    QAccessibleInterface *focusChild() const override
    {
        return grid()->hasFocus() ? gridCell(grid()->col(), grid()->row()) : nullptr;
    }
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override
    {
        if (row < 0 || row >= rowCount())
            return nullptr;
        return gridCell(column, row + 1);
    }
    int selectedCellCount() const override { return grid()->row() > 0 ? 1 : 0; }
    QList<QAccessibleInterface *> selectedCells() const override
    {
        if (grid()->row() == 0)
            return {};
        return {gridCell(grid()->col(), grid()->row())};
    }
    QString columnDescription(int column) const override
    {
        QAccessibleInterface *header = gridCell(column, 0);
        return header ? header->text(QAccessible::Name) : QString();
    }
    QString rowDescription(int) const override { return QString(); }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    int columnCount() const override { return grid()->colCount(); }
    int rowCount() const override { return grid()->rowCount() - 1; }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    // one cell is selected at a time, and only by making it current
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent *) override {} // the shape never changes

  private:
    mutable std::vector<QAccessible::Id> m_cells; // 0: not created yet
};

QList<QAccessibleInterface *> GridCellAccessible::columnHeaderCells() const
{
    if (auto *t = dynamic_cast<GridAccessible *>(table()))
        if (QAccessibleInterface *header = t->gridCell(m_col, 0))
            return {header};
    return {};
}

// One arrow of the pair: a push button whose press action clicks it, focused while the pair has the
// focus and keys work on it.
class ArrowAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    ArrowAccessible(TSpinButton *spin, bool up) : m_spin(spin), m_up(up) {}

    bool isValid() const override { return !m_spin.isNull(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_spin ? m_spin->window()->windowHandle() : nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_spin); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }

    QString text(QAccessible::Text t) const override
    {
        if (!m_spin)
            return QString();
        if (t == QAccessible::Name)
            return m_up ? m_spin->upName : m_spin->downName;
        if (t == QAccessible::Description)
            return m_spin->arrowHint;
        return QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        return m_spin ? onScreen(m_spin, m_up ? m_spin->upRect() : m_spin->downRect()) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::PushButton; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!m_spin) {
            s.invalid = true;
            return s;
        }
        s.invisible = !m_spin->isVisible();
        s.disabled = !m_spin->isEnabled();
        s.focusable = true;
        s.focused = m_spin->hasFocus() && m_spin->keyArrowIsUp() == m_up;
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    // The click runs once the caller has had its answer: a handler may open a modal box, and
    // the screen reader that asked must not wait for it.
    void doAction(const QString &name) override
    {
        if (name != pressAction() || !m_spin)
            return;
        TSpinButton *spin = m_spin;
        const bool up = m_up;
        QMetaObject::invokeMethod(
            spin, [spin, up] { spin->pressArrow(up); }, Qt::QueuedConnection);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

  private:
    QPointer<TSpinButton> m_spin;
    bool m_up;
};

// The arrow pair: a group of its two arrows.
class SpinAccessible : public QAccessibleWidget {
  public:
    explicit SpinAccessible(TSpinButton *spin)
        : QAccessibleWidget(spin, QAccessible::Grouping), m_arrows{QAccessible::registerAccessibleInterface(
                                                                       new ArrowAccessible(spin, true)),
                                                                   QAccessible::registerAccessibleInterface(
                                                                       new ArrowAccessible(spin, false))}
    {
    }
    ~SpinAccessible() override
    {
        for (QAccessible::Id id : m_arrows)
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return 2; }
    QAccessibleInterface *child(int index) const override
    {
        return index == 0 || index == 1 ? QAccessible::accessibleInterface(m_arrows[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *iface) const override
    {
        for (int i = 0; i < 2; ++i)
            if (QAccessible::accessibleInterface(m_arrows[i]) == iface)
                return i;
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        for (int i = 0; i < 2; ++i)
            if (QAccessibleInterface *arrow = child(i); arrow->rect().contains(x, y))
                return arrow;
        return nullptr;
    }
    QAccessibleInterface *focusChild() const override
    {
        auto *spin = static_cast<TSpinButton *>(widget());
        return spin->hasFocus() ? child(spin->keyArrowIsUp() ? 0 : 1) : nullptr;
    }

  private:
    QAccessible::Id m_arrows[2];
};

// What a command did, told to assistive technology as a notification of the window it happened
// in: an object of no widget, outside the window's children, shown anew for each message.
class AnnouncementAccessible : public QAccessibleInterface {
  public:
    void tell(QWidget *window, const QString &message)
    {
        m_window = window;
        m_message = message;
    }

    bool isValid() const override { return true; }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_window ? m_window->windowHandle() : nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override
    {
        return m_window ? QAccessible::queryAccessibleInterface(m_window) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? m_message : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override { return QRect(); }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override { return QAccessible::State(); }

  private:
    QPointer<QWidget> m_window;
    QString m_message;
};

QAccessibleInterface *createInterface(const QString &, QObject *object)
{
    if (auto *grid = dynamic_cast<TStringGrid *>(object))
        return new GridAccessible(grid);
    if (auto *spin = dynamic_cast<TSpinButton *>(object))
        return new SpinAccessible(spin);
    // every one-line edit: the program's fields, the boxes' edit fields, the dialogs' fields
    if (auto *edit = qobject_cast<QLineEdit *>(object))
        return createLineEditAccessible(edit);
    if (auto *form = dynamic_cast<TForm *>(object))
        return new QAccessibleWidget(form, form->kind() == TFormKind::Dialog ? QAccessible::Dialog
                                                                             : QAccessible::Window);
    return nullptr;
}

GridAccessible *gridInterface(TStringGrid *grid)
{
    return dynamic_cast<GridAccessible *>(QAccessible::queryAccessibleInterface(grid));
}

// A one-line edit's selection change that tells nothing new: while the edit takes or loses the
// focus (the focus tells of the selection, and a screen reader would say "not selected" for the
// field being left), or a selection gone with a text just replaced (a pick in a box).
bool isNoNews(QAccessibleEvent *event)
{
    if (event->type() != QAccessible::TextSelectionChanged)
        return false;
    const auto *edit = dynamic_cast<const TPasteGuardedEdit *>(event->object());
    if (!edit)
        return false;
    const auto *selection = static_cast<QAccessibleTextSelectionEvent *>(event);
    return edit->focusChanging() ||
           (selection->selectionStart() == selection->selectionEnd() && edit->textJustReplaced());
}

// Sends a change of the focused state of iface over AT-SPI, as Qt's bridge sends those of other
// states, on the bridge's own connection (which Qt names "a11y") so that it comes from the program.
// Qt 6.4's bridge drops it: it tells the focused state only along with a focus event. A bridge that
// sends it itself makes it arrive twice, which changes nothing.
void sendFocusedState(QAccessibleInterface *iface)
{
    QDBusConnection bus(QStringLiteral("a11y"));
    if (!bus.isConnected())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/a11y/atspi/accessible/") + QString::number(QAccessible::uniqueId(iface)),
        QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("StateChanged"));
    signal << QStringLiteral("focused") << int(iface->state().focused ? 1 : 0) << 0
           << QVariant::fromValue(QDBusVariant(0)) << QVariantMap();
    bus.send(signal);
}

// Every accessibility event Qt raises passes here on its way to assistive technology.
void passOn(QAccessibleEvent *event)
{
    if (isNoNews(event))
        return;
    if (eventSink()) {
        eventSink()(event);
        return;
    }
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(passOn);
    if (event->type() == QAccessible::StateChanged &&
        static_cast<QAccessibleStateChangeEvent *>(event)->changedStates().focused)
        if (QAccessibleInterface *iface = event->accessibleInterface())
            sendFocusedState(iface);
}

// While assistive technology listens, a context menu opened from the keyboard (Menu key,
// Shift+F10) shows with its first enabled item active, the focused object that screen readers speak: with
// none active they say nothing (the menu itself is no child of the program's tree, so they take it for a dead
// object).
class KeyboardMenuWatch : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ContextMenu &&
            static_cast<QContextMenuEvent *>(event)->reason() == QContextMenuEvent::Keyboard)
            m_keyboardMenu = true;
        else if (event->type() == QEvent::Show && m_keyboardMenu)
            if (auto *menu = qobject_cast<QMenu *>(watched)) {
                m_keyboardMenu = false;
                const QPointer<QMenu> shown(menu);
                QMetaObject::invokeMethod(
                    menu,
                    [shown] {
                        if (!shown || !shown->isVisible() || shown->activeAction() || !listening())
                            return;
                        for (QAction *action : shown->actions())
                            if (action->isEnabled() && !action->isSeparator() && action->isVisible()) {
                                shown->setActiveAction(action);
                                return;
                            }
                    },
                    Qt::QueuedConnection);
            }
        return false;
    }

  private:
    bool m_keyboardMenu = false;
};

} // namespace

void announce(const QString &message)
{
    QWidget *window = QApplication::activeWindow();
    if (!listening() || message.isEmpty() || !window)
        return;
    static const QAccessible::Id id = QAccessible::registerAccessibleInterface(new AnnouncementAccessible);
    auto *announcement = static_cast<AnnouncementAccessible *>(QAccessible::accessibleInterface(id));
    announcement->tell(window, message);
    raise(announcement, QAccessible::ObjectShow);
}

void setAccessibleEventSink(AccessibleEventSink sink)
{
    eventSink() = std::move(sink);
}

namespace {

// The current cell moved from (oldCol, oldRow) to the grid's current cell: the old cell is no
// longer selected, the new one is, and it has the focus while the grid has it.
void accessibleCurrentCellMoved(TStringGrid *grid, int oldCol, int oldRow)
{
    if (!listening())
        return;
    GridAccessible *table = gridInterface(grid);
    if (!table)
        return;
    if (QAccessibleInterface *old = table->gridCell(oldCol, oldRow))
        raise(old, QAccessible::SelectionRemove);
    if (QAccessibleInterface *current = table->gridCell(grid->col(), grid->row())) {
        raise(current, QAccessible::SelectionAdd);
        if (grid->hasFocus())
            raise(current, QAccessible::Focus);
    }
}

// A cell's text was written (a cell off the screen is ignored).
void accessibleCellTextChanged(TStringGrid *grid, int col, int row)
{
    if (col < 0 || col >= grid->colCount() || row < 0 || row >= grid->rowCount() || !listening())
        return;
    if (GridAccessible *table = gridInterface(grid))
        if (QAccessibleInterface *cell = table->gridCell(col, row))
            raise(cell, QAccessible::NameChanged);
}

// The grid took the focus: its current cell is the focused object (told once the focus change
// is complete).
void accessibleGridFocused(TStringGrid *grid)
{
    if (!listening())
        return;
    // Qt raises the focus event for the grid itself once the focus change is complete, after
    // this: the cell's comes later still, so that the current cell is what the screen reader
    // speaks, not the table
    QMetaObject::invokeMethod(
        grid,
        [grid] {
            if (!grid->hasFocus())
                return;
            if (GridAccessible *table = gridInterface(grid))
                if (QAccessibleInterface *current = table->gridCell(grid->col(), grid->row()))
                    raise(current, QAccessible::Focus);
        },
        Qt::QueuedConnection);
}

// The arrow pair's key arrow (the arrow its keys work on) has the focus: told at once, or once a
// focus change is complete (queued).
void accessibleArrowFocused(TSpinButton *spin, bool queued)
{
    if (!listening())
        return;
    const auto tell = [spin] {
        if (!spin->hasFocus())
            return;
        if (QAccessibleInterface *pair = QAccessible::queryAccessibleInterface(spin))
            if (QAccessibleInterface *arrow = pair->focusChild())
                raise(arrow, QAccessible::Focus);
    };
    if (queued)
        QMetaObject::invokeMethod(spin, tell, Qt::QueuedConnection);
    else
        tell();
}

// The focus left old. An editable drop-down box is the focus proxy of its edit field, so the field
// reports the focus while the box has it: screen readers need that to follow its caret and to speak
// an entry picked with the arrow keys. But the focus events name the box alone, so the field's focus
// is never taken back: a screen reader that has seen it focused would take a later change of its
// text (an item loaded into the fields from the table) for the user's, and speak it.
void accessibleFocusLeft(QWidget *old)
{
    const auto *box = qobject_cast<QComboBox *>(old);
    if (!box || !box->lineEdit() || !listening())
        return;
    if (QAccessibleInterface *edit = QAccessible::queryAccessibleInterface(box->lineEdit())) {
        QAccessible::State changed;
        changed.focused = true;
        QAccessibleStateChangeEvent event(edit, changed);
        tell(&event);
    }
}

} // namespace

void installAccessibleInterfaces()
{
    static const bool installed = [] {
        QAccessible::installFactory(createInterface);
        TStringGrid::notices = {accessibleCurrentCellMoved, accessibleCellTextChanged, accessibleGridFocused};
        TSpinButton::arrowFocusedNotice = accessibleArrowFocused;
        QAccessible::installUpdateHandler(passOn);
        if (QCoreApplication::instance())
            QCoreApplication::instance()->installEventFilter(
                new KeyboardMenuWatch(QCoreApplication::instance()));
        if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
            QObject::connect(app, &QApplication::focusChanged, app,
                             [](QWidget *old, QWidget *) { accessibleFocusLeft(old); });
        return true;
    }();
    (void)installed;
}

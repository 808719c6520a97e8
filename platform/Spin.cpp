/*
 * Draws two stacked arrow buttons in one widget and turns mouse, keyboard, timer and
 * assistive-technology input into up and down clicks. All of these end in click(), which fires the
 * handler and marks it as running, so that timer ticks and outside presses arriving meanwhile are
 * dropped. A mouse press only records the arrow and starts the timer; the release, or a tick in
 * repeat(), does the clicking. The key arrow is separate from the pressed one: it serves the
 * keyboard and is what accessibility reports as focused. For that, each arrow gets an interface of
 * its own under a group for the pair, and tellArrowFocused() sends the focus event through that
 * group.
 */
#include "Spin.h"

#include "Accessible.h"
#include "DevicePixels.h"
#include "Forms.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyleOptionButton>
#include <QTimer>
#include <cmath>

namespace {

// Qt's timer, precise to the millisecond.
class QtRepeatTimer final : public RepeatTimer {
  public:
    QtRepeatTimer()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        // onTimeout is read at each tick, not copied here, so it can be assigned after
        // construction. It has to be set before the timer is started, since calling an empty
        // std::function throws.
        QObject::connect(&m_timer, &QTimer::timeout, [this] { onTimeout(); });
    }
    void start(int intervalMs) override { m_timer.start(intervalMs); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }
    int interval() const override { return m_timer.interval(); }

  private:
    QTimer m_timer;
};

} // namespace

TSpinButton::TSpinButton(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus); // no tab stop, and a click does not take the focus
    setRepeatTimer(std::make_unique<QtRepeatTimer>());
}

void TSpinButton::setRepeatTimer(std::unique_ptr<RepeatTimer> timer)
{
    // The previous timer is destroyed here, and a repeat it was driving ends with it. The new one
    // must not be null, as its callback is set right away.
    m_repeat = std::move(timer);
    m_repeat->onTimeout = [this] { repeat(); };
}

QRect TSpinButton::upRect() const
{
    return QRect(0, 0, width(), height() / 2);
}

QRect TSpinButton::downRect() const
{
    const int top = upRect().bottom(); // the arrows overlap by one pixel
    return QRect(0, top, width(), height() - top);
}

TSpinButton::Arrow TSpinButton::arrowAt(const QPoint &point) const
{
    // The shared line counts as the down arrow's. With a height of 20 the up rectangle covers rows
    // 0 to 9 and the down one rows 9 to 19, so row 8 gives Up and row 9 gives Down.
    if (upRect().contains(point) && point.y() < upRect().bottom())
        return Arrow::Up;
    if (downRect().contains(point))
        return Arrow::Down;
    return Arrow::None;
}

bool TSpinButton::click(Arrow arrow)
{
    // A handler may run an event loop of its own, for instance for a modal box; while it does,
    // this flag keeps repeat() and pressArrow() from starting another click.
    m_inHandler = true;
    const bool ok = fireEvent(arrow == Arrow::Up ? onUpClick : onDownClick, this);
    m_inHandler = false;
    return ok;
}

void TSpinButton::pressArrow(bool up)
{
    if (!m_inHandler)
        click(up ? Arrow::Up : Arrow::Down);
}

void TSpinButton::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    m_pressed = arrowAt(e->position().toPoint());
    if (m_pressed == Arrow::None)
        return;
    m_over = true;
    // Nothing is clicked yet. Held for 650 ms with a quick handler, the arrow clicks at 400, 500
    // and 600 ms and once more on release, four times in all.
    m_repeat->start(RepeatDelayMs);
    update();
}

void TSpinButton::mouseMoveEvent(QMouseEvent *e)
{
    if (m_pressed == Arrow::None)
        return;
    // Sliding off the pressed arrow, even onto the other one, only raises it and pauses the
    // clicks; m_pressed stays, so sliding back resumes them.
    const bool over = arrowAt(e->position().toPoint()) == m_pressed;
    if (over != m_over) {
        m_over = over;
        update();
    }
}

void TSpinButton::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || m_pressed == Arrow::None)
        return;
    // The press is ended and the timer stopped before the click, so a handler that runs an event
    // loop finds the arrow up and no repeat going. The local copy keeps which arrow it was.
    const Arrow pressed = m_pressed;
    m_pressed = Arrow::None;
    m_repeat->stop();
    update();
    if (arrowAt(e->position().toPoint()) == pressed)
        click(pressed);
}

void TSpinButton::repeat()
{
    // An interval other than the cadence marks the first tick after a press. Restarting on every
    // tick would be needless, since the timer goes on by itself.
    if (m_repeat->interval() != RepeatIntervalMs)
        m_repeat->start(RepeatIntervalMs); // after the first delay, the cadence
    // a tick clicks only while the pointer is on the pressed arrow and no click is running
    if (m_pressed == Arrow::None || !m_over || m_inHandler)
        return;
    // A failed handler ends the repeat, so its failure does not come back ten times a second while
    // the button is held.
    if (!click(m_pressed))
        m_repeat->stop();
}

void TSpinButton::setKeyArrow(Arrow arrow)
{
    // Without this check, each further press of the same key would announce the arrow's focus
    // again.
    if (arrow == m_keyArrow)
        return;
    m_keyArrow = arrow;
    tellArrowFocused(false);
}

void TSpinButton::keyPressEvent(QKeyEvent *e)
{
    switch (e->key()) {
    case Qt::Key_Up:
        setKeyArrow(Arrow::Up);
        click(Arrow::Up);
        break;
    case Qt::Key_Down:
        setKeyArrow(Arrow::Down);
        click(Arrow::Down);
        break;
    case Qt::Key_Left:
        setKeyArrow(Arrow::Up);
        break;
    case Qt::Key_Right:
        setKeyArrow(Arrow::Down);
        break;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        click(m_keyArrow);
        break;
    default:
        break;
    }
    // Keys without a use here are accepted too, so they do not go on to the parent widget.
    e->accept();
}

void TSpinButton::focusInEvent(QFocusEvent *e)
{
    QWidget::focusInEvent(e);
    // Set directly, not through setKeyArrow(), which would announce the arrow at once, ahead of
    // the queued announcement below.
    m_keyArrow = Arrow::Up;
    // after Qt's own focus event for the pair: the arrow is what the screen reader speaks
    tellArrowFocused(true);
    update();
}

void TSpinButton::focusOutEvent(QFocusEvent *e)
{
    QWidget::focusOutEvent(e);
    update();
}

void TSpinButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const DevicePixels device(painter);
    const auto drawArrow = [&](const QRect &rect, bool up, bool sunken) {
        QStyleOptionButton option;
        option.initFrom(this);
        option.rect = rect;
        option.state |= sunken ? QStyle::State_Sunken : QStyle::State_Raised;
        style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);
        // a black triangle 7 wide and 4 high, centred in a 9 x 6 image; at any scale rows of whole
        // device pixels, one pixel wider on each side per row, around the image's middle column
        const QPoint image = rect.center() - QPoint(4, 3) + (sunken ? QPoint(1, 1) : QPoint());
        // At scale 1 this makes 4 rows, 1, 3, 5 and 7 pixels wide; at scale 1.5 it makes 6 rows,
        // the widest 11 pixels.
        const int rows = qRound(4 * device.scale());
        const QPointF middle = device.map(QPointF(image.x() + 4.5, image.y() + 3));
        const int apex = static_cast<int>(std::floor(middle.x()));
        const int top = qRound(middle.y() - rows / 2.0);
        const DevicePainting onDevice(painter);
        for (int row = 0; row < rows; ++row) {
            // The up arrow widens from its tip downwards; the down arrow runs through the same
            // widths in reverse.
            const int half = up ? row : rows - 1 - row;
            painter.fillRect(QRect(apex - half, top + row, 2 * half + 1, 1), Qt::black);
        }
    };
    drawArrow(upRect(), true, m_pressed == Arrow::Up && m_over);
    drawArrow(downRect(), false, m_pressed == Arrow::Down && m_over);
    if (hasFocus()) {
        // The frame stays on the up arrow whichever arrow the keys work on, which is why
        // setKeyArrow() needs no repaint.
        const QRect frame = device.rect(upRect().adjusted(3, 3, -3, -3));
        const DevicePainting onDevice(painter);
        drawDottedFrame(painter, frame, device.line(), Qt::black);
    }
}

// --- what assistive technology sees of the arrow pair ---

namespace {

// One arrow of the pair: a push button whose press action clicks it, focused while the pair has the
// focus and keys work on it.
class ArrowAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    ArrowAccessible(TSpinButton *spin, bool up) : m_spin(spin), m_up(up) {}

    bool isValid() const override { return !m_spin.isNull(); }
    // An arrow is no QObject, so Qt cannot look its interface up by object; SpinAccessible
    // registers it and finds it by id.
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
        // The cast must come before the conversion to void*: the action interface is the second
        // base class, and its address differs from that of the object.
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    // none while a modal window blocks the pair's window
    QStringList actionNames() const override
    {
        return m_spin && blockedByModalWindow(m_spin) ? QStringList() : QStringList{pressAction()};
    }
    // The click runs once the caller has had its answer: a handler may open a modal box, and
    // the screen reader that asked must not wait for it.
    void doAction(const QString &name) override
    {
        if (name != pressAction() || !m_spin || blockedByModalWindow(m_spin))
            return;
        // The queued call captures the widget and the direction, not this interface, which may be
        // gone by then. With the widget as context, Qt drops the call if the widget is destroyed
        // first.
        TSpinButton *spin = m_spin;
        const bool up = m_up;
        QMetaObject::invokeMethod(
            spin, [spin, up] { spin->pressArrow(up); }, Qt::QueuedConnection);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

  private:
    // Becomes null when the widget is destroyed, so an arrow interface still held by a client
    // reports itself invalid instead of reaching a dead widget.
    QPointer<TSpinButton> m_spin;
    bool m_up;
};

// The arrow pair: a group of its two arrows.
class SpinAccessible : public QAccessibleWidget {
  public:
    // Registering hands both arrows to Qt's accessibility cache, and only their ids are kept here.
    // Index 0 is the up arrow and 1 the down arrow; child() and focusChild() rely on that order.
    explicit SpinAccessible(TSpinButton *spin)
        : QAccessibleWidget(spin, QAccessible::Grouping), m_arrows{QAccessible::registerAccessibleInterface(
                                                                       new ArrowAccessible(spin, true)),
                                                                   QAccessible::registerAccessibleInterface(
                                                                       new ArrowAccessible(spin, false))}
    {
    }
    ~SpinAccessible() override
    {
        // The cache owns the arrow interfaces, so they are removed through it by id, not deleted
        // directly.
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
        // The point is in screen coordinates, as are the rectangles the arrows report.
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

} // namespace

QAccessibleInterface *createSpinAccessible(const QString &, QObject *object)
{
    // The cast yields null for another type of object and for a null pointer, and a null result
    // lets Qt go on to its other interface factories.
    auto *spin = dynamic_cast<TSpinButton *>(object);
    return spin ? new SpinAccessible(spin) : nullptr;
}

// The arrow pair's key arrow (the arrow its keys work on) has the focus: told at once, or once a
// focus change is complete (queued).
void TSpinButton::tellArrowFocused(bool queued)
{
    if (!accessibilityListening())
        return;
    const auto tell = [this] {
        // Checked when the announcement is made, not when it is queued: the focus may have moved
        // on in between.
        if (!hasFocus())
            return;
        if (QAccessibleInterface *pair = QAccessible::queryAccessibleInterface(this))
            if (QAccessibleInterface *arrow = pair->focusChild())
                tellAccessibility(arrow, QAccessible::Focus);
    };
    // Having this widget as context cancels the queued call if the widget is destroyed before it
    // runs.
    if (queued)
        QMetaObject::invokeMethod(this, tell, Qt::QueuedConnection);
    else
        tell();
}

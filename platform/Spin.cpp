#include "Spin.h"

#include "DevicePixels.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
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
    if (upRect().contains(point) && point.y() < upRect().bottom())
        return Arrow::Up;
    if (downRect().contains(point))
        return Arrow::Down;
    return Arrow::None;
}

bool TSpinButton::click(Arrow arrow)
{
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
    m_repeat->start(RepeatDelayMs);
    update();
}

void TSpinButton::mouseMoveEvent(QMouseEvent *e)
{
    if (m_pressed == Arrow::None)
        return;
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
    const Arrow pressed = m_pressed;
    m_pressed = Arrow::None;
    m_repeat->stop();
    update();
    if (arrowAt(e->position().toPoint()) == pressed)
        click(pressed);
}

void TSpinButton::repeat()
{
    if (m_repeat->interval() != RepeatIntervalMs)
        m_repeat->start(RepeatIntervalMs); // after the first delay, the cadence
    // a tick clicks only while the pointer is on the pressed arrow and no click is running
    if (m_pressed == Arrow::None || !m_over || m_inHandler)
        return;
    if (!click(m_pressed))
        m_repeat->stop();
}

void TSpinButton::setKeyArrow(Arrow arrow)
{
    if (arrow == m_keyArrow)
        return;
    m_keyArrow = arrow;
    if (arrowFocusedNotice)
        arrowFocusedNotice(this, false);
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
    e->accept();
}

void TSpinButton::focusInEvent(QFocusEvent *e)
{
    QWidget::focusInEvent(e);
    m_keyArrow = Arrow::Up;
    // after Qt's own focus event for the pair: the arrow is what the screen reader speaks
    if (arrowFocusedNotice)
        arrowFocusedNotice(this, true);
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
        const int rows = qRound(4 * device.scale());
        const QPointF middle = device.map(QPointF(image.x() + 4.5, image.y() + 3));
        const int apex = static_cast<int>(std::floor(middle.x()));
        const int top = qRound(middle.y() - rows / 2.0);
        const DevicePainting onDevice(painter);
        for (int row = 0; row < rows; ++row) {
            const int half = up ? row : rows - 1 - row;
            painter.fillRect(QRect(apex - half, top + row, 2 * half + 1, 1), Qt::black);
        }
    };
    drawArrow(upRect(), true, m_pressed == Arrow::Up && m_over);
    drawArrow(downRect(), false, m_pressed == Arrow::Down && m_over);
    if (hasFocus()) {
        const QRect frame = device.rect(upRect().adjusted(3, 3, -3, -3));
        const DevicePainting onDevice(painter);
        drawDottedFrame(painter, frame, device.line(), Qt::black);
    }
}

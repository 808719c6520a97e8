// The up and down arrow pair: clicks on release over an arrow, auto-repeats while held; to assistive
// technology, a group of two push buttons.
#pragma once

#include "Events.h"

#include <QWidget>
#include <functional>
#include <memory>

class QAccessibleInterface;

// The timer that drives the auto-repeat: Qt's in the program; tests put one in its place whose
// time they move themselves.
class RepeatTimer {
  public:
    virtual ~RepeatTimer() = default;
    // Fires every intervalMs from now on until stopped; a running timer starts over.
    virtual void start(int intervalMs) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    virtual int interval() const = 0;

    std::function<void()> onTimeout; // called at each tick
};

class TSpinButton : public QWidget {
  public:
    explicit TSpinButton(QWidget *parent);

    static constexpr int RepeatDelayMs = 400;
    static constexpr int RepeatIntervalMs = 100;

    // Arrow areas in widget coordinates: the up arrow on top, the down arrow below, sharing a line.
    QRect upRect() const;
    QRect downRect() const;

    TNotifyEvent onUpClick;
    TNotifyEvent onDownClick;

    // The arrows' names to assistive technology, and what both say of their use.
    QString upName;
    QString downName;
    QString arrowHint;
    // The arrow the keys work on while the pair has the focus: the up arrow as it takes the focus;
    // Left and Right choose one, Up and Down click theirs, Space and Enter click the key arrow.
    // Assistive technology sees it as the focused arrow.
    bool keyArrowIsUp() const { return m_keyArrow == Arrow::Up; }
    // Clicks an arrow as releasing the mouse on it does, for assistive technology's press
    // action; does nothing while a click's handler runs.
    void pressArrow(bool up);

    // Puts timer in place of the one that drives the auto-repeat.
    void setRepeatTimer(std::unique_ptr<RepeatTimer> timer);

  protected:
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;

  private:
    enum class Arrow { None, Up, Down };
    Arrow arrowAt(const QPoint &point) const;
    bool click(Arrow arrow); // false when the handler failed
    void repeat();
    void setKeyArrow(Arrow arrow);
    // Tells assistive technology, while one listens, that the key arrow has the focus: at once, or
    // once a focus change is complete (queued). To it the pair is a group of two push buttons
    // (Spin.cpp).
    void tellArrowFocused(bool queued);

    std::unique_ptr<RepeatTimer> m_repeat;
    Arrow m_pressed = Arrow::None;
    Arrow m_keyArrow = Arrow::Up;
    bool m_over = false;
    bool m_inHandler = false;
};

// The arrow pair's interface to assistive technology, for QAccessible::installFactory: a group of
// two push buttons; null for any other object.
QAccessibleInterface *createSpinAccessible(const QString &key, QObject *object);

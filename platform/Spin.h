// The up and down arrow pair: clicks on release over an arrow, auto-repeats while held.
#pragma once

#include "Events.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

class TSpinButton : public QWidget {
  public:
    explicit TSpinButton(QWidget *parent);

    static constexpr int RepeatDelayMs = 400;
    static constexpr int RepeatIntervalMs = 100;

    // Arrow areas in widget coordinates: the up arrow on top, the down arrow below, sharing a line.
    QRect UpRect() const;
    QRect DownRect() const;

    TNotifyEvent OnUpClick;
    TNotifyEvent OnDownClick;

    // The arrows' names to assistive technology.
    QString UpName;
    QString DownName;
    // Clicks an arrow as releasing the mouse on it does, for assistive technology's press
    // action; does nothing while a click's handler runs.
    void PressArrow(bool up);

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

    QTimer m_repeat;
    Arrow m_pressed = Arrow::None;
    bool m_over = false;
    bool m_inHandler = false;
};

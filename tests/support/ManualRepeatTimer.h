// A repeat timer for the arrow pair on a clock that only the test moves, so that tests count the
// ticks of a held arrow instead of measuring them.
#pragma once

#include "Spin.h"

#include <QtGlobal>
#include <algorithm>
#include <memory>

class ManualRepeatTimer : public RepeatTimer {
  public:
    void start(int intervalMs) override
    {
        m_interval = intervalMs;
        m_due = m_now + intervalMs;
        m_active = true;
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }
    int interval() const override { return m_interval; }

    // Milliseconds on this clock since the timer was made.
    qint64 now() const { return m_now; }

    // Moves the clock on by ms, firing each tick that falls due on the way at its own time. A tick's
    // handler may move the clock on itself, as time passes in a handler that runs an event loop.
    void advance(qint64 ms)
    {
        const qint64 end = m_now + ms;
        while (m_active && m_due <= end) {
            m_now = m_due;
            m_due += m_interval;
            onTimeout();
        }
        m_now = std::max(m_now, end);
    }
    // Moves the clock on to time (no further when it is past it).
    void advanceTo(qint64 time) { advance(std::max<qint64>(0, time - m_now)); }

  private:
    qint64 m_now = 0;
    qint64 m_due = 0;
    int m_interval = 0;
    bool m_active = false;
};

// Puts a manual timer in the place of the arrow pair's own; the pair keeps it.
inline ManualRepeatTimer *useManualRepeatTimer(TSpinButton *spin)
{
    auto timer = std::make_unique<ManualRepeatTimer>();
    ManualRepeatTimer *kept = timer.get();
    spin->setRepeatTimer(std::move(timer));
    return kept;
}

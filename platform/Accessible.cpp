#include "Accessible.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMenu>
#include <QPointer>

namespace {

AccessibleEventSink &eventSink()
{
    static AccessibleEventSink sink;
    return sink;
}

} // namespace

QRect onScreen(const QWidget *widget, const QRect &area)
{
    return QRect(widget->mapToGlobal(area.topLeft()), area.size());
}

bool accessibilityListening()
{
    return eventSink() || QAccessible::isActive();
}

void tellAccessibility(QAccessibleEvent *event)
{
    if (eventSink())
        eventSink()(event);
    else
        QAccessible::updateAccessibility(event);
}

void tellAccessibility(QAccessibleInterface *iface, QAccessible::Event type)
{
    QAccessibleEvent event(iface, type);
    tellAccessibility(&event);
}

namespace {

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
    if (const auto *holder = dynamic_cast<const HoldsAccessibleEvents *>(event->object()))
        if (holder->holdsBack(event))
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
                        if (!shown || !shown->isVisible() || shown->activeAction() ||
                            !accessibilityListening())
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
    if (!accessibilityListening() || message.isEmpty() || !window)
        return;
    static const QAccessible::Id id = QAccessible::registerAccessibleInterface(new AnnouncementAccessible);
    auto *announcement = static_cast<AnnouncementAccessible *>(QAccessible::accessibleInterface(id));
    announcement->tell(window, message);
    tellAccessibility(announcement, QAccessible::ObjectShow);
}

void setAccessibleEventSink(AccessibleEventSink sink)
{
    eventSink() = std::move(sink);
}

void installAccessibleEventHandling()
{
    static const bool installed = [] {
        QAccessible::installUpdateHandler(passOn);
        if (QCoreApplication::instance())
            QCoreApplication::instance()->installEventFilter(
                new KeyboardMenuWatch(QCoreApplication::instance()));
        return true;
    }();
    (void)installed;
}

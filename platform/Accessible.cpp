#include "Accessible.h"

#include "AccessibleText.h"
#include "Forms.h"
#include "StdCtrls.h"

#include <QAbstractButton>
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

// A push button: its press action clicks it. A hidden button, or one under a modal window, has no
// action, and a press asked of it does nothing: nothing reaches a command the window does not offer.
class ButtonAccessible : public QAccessibleWidget {
  public:
    explicit ButtonAccessible(QAbstractButton *button) : QAccessibleWidget(button, QAccessible::PushButton) {}

    QString text(QAccessible::Text t) const override
    {
        QString text = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && text.isEmpty())
            text = button()->text().remove(QLatin1Char('&'));
        return text;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.pressed = button()->isDown();
        return s;
    }
    QStringList actionNames() const override
    {
        if (!reachable())
            return {};
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &name) override
    {
        if (!reachable())
            return;
        if (name == pressAction())
            button()->animateClick(); // clicks once the caller has had its answer
        else
            QAccessibleWidget::doAction(name);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

  private:
    QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }
    bool reachable() const
    {
        return button()->isVisible() && button()->isEnabled() && !blockedByModalWindow(button());
    }
};

QAccessibleInterface *createInterface(const QString &, QObject *object)
{
    if (auto *button = dynamic_cast<TButton *>(object))
        return new ButtonAccessible(button);
    // every one-line edit: the program's fields, the boxes' edit fields, the dialogs' fields
    if (auto *edit = qobject_cast<QLineEdit *>(object))
        return createLineEditAccessible(edit);
    if (auto *form = dynamic_cast<TForm *>(object))
        return new QAccessibleWidget(form, form->kind() == TFormKind::Dialog ? QAccessible::Dialog
                                                                             : QAccessible::Window);
    return nullptr;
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

// An event of the memo's text while it is being loaded: the load is told once, when it ends.
bool isHeldForLoading(QAccessibleEvent *event)
{
    const auto *memo = dynamic_cast<const TMemo *>(event->object());
    if (!memo || !memo->loadingLines())
        return false;
    switch (event->type()) {
    case QAccessible::TextInserted:
    case QAccessible::TextRemoved:
    case QAccessible::TextUpdated:
    case QAccessible::TextCaretMoved:
    case QAccessible::TextSelectionChanged:
        return true;
    default:
        return false;
    }
}

// Every accessibility event Qt raises passes here on its way to assistive technology.
void passOn(QAccessibleEvent *event)
{
    if (isNoNews(event) || isHeldForLoading(event))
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

namespace {

// The focus left old. An editable drop-down box is the focus proxy of its edit field, so the field
// reports the focus while the box has it: screen readers need that to follow its caret and to speak
// an entry picked with the arrow keys. But the focus events name the box alone, so the field's focus
// is never taken back: a screen reader that has seen it focused would take a later change of its
// text (an item loaded into the fields from the table) for the user's, and speak it.
void accessibleFocusLeft(QWidget *old)
{
    const auto *box = qobject_cast<QComboBox *>(old);
    if (!box || !box->lineEdit() || !accessibilityListening())
        return;
    if (QAccessibleInterface *edit = QAccessible::queryAccessibleInterface(box->lineEdit())) {
        QAccessible::State changed;
        changed.focused = true;
        QAccessibleStateChangeEvent event(edit, changed);
        tellAccessibility(&event);
    }
}

} // namespace

void installAccessibleInterfaces()
{
    static const bool installed = [] {
        QAccessible::installFactory(createInterface);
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

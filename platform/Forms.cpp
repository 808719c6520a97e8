/*
 * Builds top-level windows on QWidget and runs them modally, with one program font shared by all
 * of them. Closing goes through closeEvent(), which asks closeQuery() unless closeWithoutQuery()
 * has raised its flag, and an accepted close ends the loop that showModal() waits in. The modal
 * loop lives on the stack of showModal(); the form holds only a pointer to it, through which
 * closing or destruction ends the wait. Arrow keys on push buttons are caught by an event filter
 * that walks the list given to setTabOrderList().
 */
#include "Forms.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimer>

#include <utility>

namespace {

// Built on the first call, not during static initialisation, when no QApplication exists yet.
QFont &programFontStore()
{
    static QFont font;
    return font;
}
bool programFontSet = false;

} // namespace

// Call it before creating forms: each reads programFont() once, in its constructor.
void setProgramFont(const QFont &font)
{
    programFontStore() = font;
    programFontSet = true;
    QApplication::setFont(font);
}

QFont programFont()
{
    return programFontSet ? programFontStore() : QApplication::font();
}

TForm::TForm(QWidget *parent, TFormKind kind)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_kind(kind)
{
    // Shift+F10 opens the focused control's context menu, as the Menu key does
    auto *menuKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), this);
    connect(menuKey, &QShortcut::activated, this, [this] {
        QWidget *control = focusWidget();
        if (!control || !control->isEnabled())
            return;
        // The cursor rectangle is in the control's own coordinates, so its centre serves as the
        // local position and is mapped to the screen for the global one.
        const QPoint at = control->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        QContextMenuEvent event(QContextMenuEvent::Keyboard, at, control->mapToGlobal(at));
        QCoreApplication::sendEvent(control, &event);
    });
    // set on the window, the font is its controls' too, and an application font set later
    // (by a platform theme) no longer reaches them
    setFont(programFont());
}

TForm::~TForm()
{
    if (m_modalLoop)
        m_modalLoop->quit();
}

// Climbs from window to owning window: a popup held by the modal dialog reaches it and is free,
// while a main window beneath the dialog runs out of parents and is blocked.
bool blockedByModalWindow(const QWidget *widget)
{
    const QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !widget)
        return false;
    // free: the modal window itself and the windows it holds (its popups, a dialog it opened)
    for (const QWidget *w = widget->window(); w;
         w = w->parentWidget() ? w->parentWidget()->window() : nullptr)
        if (w == modal)
            return false;
    return true;
}

void TForm::setCancelButton(QAbstractButton *button)
{
    // Call this once per form: with two shortcuts on Escape, Qt reports the key as ambiguous and
    // activated is not emitted.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, button, [button] { button->click(); });
}

void TForm::centerOnScreen()
{
    QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen)
        move(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry())
                 .topLeft());
}

bool TForm::closeQuery()
{
    // Starts true so that a form without a handler may close; a handler vetoes by clearing it
    // through the reference.
    bool canClose = true;
    if (!fireEvent(onCloseQuery, this, canClose))
        return false;
    return canClose;
}

void TForm::closeWithoutQuery()
{
    // close() delivers closeEvent() before it returns, so the flag covers just this one close and
    // later ones ask again.
    m_queryAnswered = true;
    close();
    m_queryAnswered = false;
}

void TForm::closeEvent(QCloseEvent *e)
{
    if (!m_queryAnswered && !closeQuery()) {
        e->ignore();
        return;
    }
    e->accept();
    if (m_modalLoop)
        m_modalLoop->quit();
}

void TForm::bringToFront()
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    QWidget *front = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : this;
    front->raise();
    front->activateWindow();
}

void TForm::showModal()
{
    // Must precede show(): Qt applies a changed modality only when the window is next shown.
    setWindowModality(Qt::ApplicationModal);
    centerOnScreen();
    show();
    QEventLoop loop;
    m_modalLoop = &loop;
    // the destructor ends the loop too: then nothing of the form is left to touch
    const QPointer<TForm> self(this);
    loop.exec(QEventLoop::DialogExec);
    if (!self)
        return;
    // Cleared while the loop still exists, so that a later close or the destructor does not call
    // quit() on a dead stack object.
    m_modalLoop = nullptr;
    hide();
}

void TForm::setTabOrderList(std::vector<QWidget *> controls)
{
    // The list holds plain pointers that eventFilter() dereferences, so the controls must live as
    // long as it is in use.
    m_tabOrder = std::move(controls);
    for (size_t i = 0; i + 1 < m_tabOrder.size(); ++i)
        QWidget::setTabOrder(m_tabOrder[i], m_tabOrder[i + 1]);
    for (QWidget *w : m_tabOrder)
        if (qobject_cast<QPushButton *>(w))
            w->installEventFilter(this);
}

bool TForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    int step = 0;
    switch (key->key()) {
    case Qt::Key_Down:
    case Qt::Key_Right:
        step = 1;
        break;
    case Qt::Key_Up:
    case Qt::Key_Left:
        step = -1;
        break;
    default:
        return QWidget::eventFilter(watched, event);
    }
    const auto it = std::find(m_tabOrder.begin(), m_tabOrder.end(), watched);
    // Any modifier lets the key through to the button, the keypad flag of numeric pad arrows
    // included.
    if (it == m_tabOrder.end() || key->modifiers() != Qt::NoModifier)
        return QWidget::eventFilter(watched, event);
    const auto n = static_cast<std::ptrdiff_t>(m_tabOrder.size());
    std::ptrdiff_t i = it - m_tabOrder.begin();
    for (std::ptrdiff_t tries = 1; tries < n; ++tries) {
        // Adding n keeps the remainder from going negative: with n = 4, stepping back from 0 gives
        // (0 - 1 + 4) % 4 = 3. At most n - 1 tries are made, so the focus stays put when no other
        // control qualifies.
        i = (i + step + n) % n;
        QWidget *w = m_tabOrder[static_cast<size_t>(i)];
        if (w->isVisible() && w->isEnabled()) {
            w->setFocus(Qt::TabFocusReason);
            break;
        }
    }
    // Consumed even when nothing moved, or the button would apply its own arrow key handling.
    return true;
}

namespace {

// Watches a window for its first showing, then runs an action from the event loop and goes.
class FirstShowAction : public QObject {
  public:
    FirstShowAction(QWidget *window, std::function<void()> action)
        : QObject(window), m_action(std::move(action))
    {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                // Moved to a local first: the action may destroy the window, and with it this
                // child object and its member.
                const std::function<void()> action = std::move(m_action);
                deleteLater();
                action();
            });
        }
        return false;
    }

  private:
    std::function<void()> m_action;
};

} // namespace

void runWhenFirstShown(QWidget *window, std::function<void()> action)
{
    if (window->isVisible())
        QTimer::singleShot(0, window, std::move(action));
    else
        new FirstShowAction(window, std::move(action));
}

QAccessibleInterface *createFormAccessible(const QString &, QObject *object)
{
    auto *form = dynamic_cast<TForm *>(object);
    if (!form)
        return nullptr;
    return new QAccessibleWidget(form, form->kind() == TFormKind::Dialog ? QAccessible::Dialog
                                                                         : QAccessible::Window);
}

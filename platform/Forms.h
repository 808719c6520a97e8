// The form base: a fixed-size top-level window with a close query, modal showing and a tab order.
#pragma once

#include "Events.h"

#include <QFont>
#include <QWidget>
#include <vector>

class QAccessibleInterface;

// The program's own font. Forms keep it whatever font a platform theme later gives the
// application (qt6ct does), as their fixed size is laid out for it.
void setProgramFont(const QFont &font);
QFont programFont();

// True while a modal window other than widget's own (or one widget's window opened) is up: widget
// must then take nothing from the user, assistive technology's actions included.
bool blockedByModalWindow(const QWidget *widget);

// What a form is to assistive technology: a main window (a frame) or a dialog.
enum class TFormKind { Window, Dialog };

class TForm : public QWidget {
  public:
    // A window with a title bar, system menu and minimise button, not resizable.
    explicit TForm(QWidget *parent = nullptr, TFormKind kind = TFormKind::Window);
    ~TForm() override;

    void setCaption(const QString &caption) { setWindowTitle(caption); }
    void setClientSize(int width, int height) { setFixedSize(width, height); }
    // Places the window in the centre of the desktop.
    void centerOnScreen();

    // Asks the close query; true when the window may close. A failing query shows the error box.
    bool closeQuery();
    // Closes the window without asking the close query, for a caller that has asked it already.
    void closeWithoutQuery();
    // Shows the window, restored if minimised, in front of the others (or the modal window that
    // blocks it, if one is up) and active where the desktop allows.
    void bringToFront();
    // Shows the window modally for the whole program until it closes or is destroyed.
    void showModal();
    TFormKind kind() const { return m_kind; }

    // The button that Escape clicks anywhere in the window, as a dialog's Cancel; none by default.
    void setCancelButton(class QAbstractButton *button);

    // The controls in tab order. Arrow keys on a push button move the focus along this list to
    // the next or previous visible, enabled control, tab stop or not.
    void setTabOrderList(std::vector<QWidget *> controls);

    std::function<void(QObject *sender, bool &canClose)> onCloseQuery;
    // Raised when the program must end although the close query failed (a termination signal, a
    // lost display): keeps what the window holds where it cannot be lost and gives where (an empty
    // text when nothing needed keeping). Throws when it cannot.
    std::function<QString()> onRescue;

  protected:
    void closeEvent(QCloseEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    TFormKind m_kind;
    std::vector<QWidget *> m_tabOrder;
    class QEventLoop *m_modalLoop = nullptr;
    bool m_queryAnswered = false; // closeWithoutQuery() is closing the window
};

// Runs action once, after window has first been shown and the events of its showing handled: for
// a box that must come up over the window, not before it.
void runWhenFirstShown(QWidget *window, std::function<void()> action);

// A form's interface to assistive technology, for QAccessible::installFactory: a frame or a dialog
// by its kind; null for any other object.
QAccessibleInterface *createFormAccessible(const QString &key, QObject *object);

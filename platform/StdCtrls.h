// Standard controls: one-line edit, label, push button, editable drop-down box and memo, and what
// assistive technology sees of them; and a hint for any control.
#pragma once

#include "Accessible.h"
#include "Events.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <functional>
#include <string>
#include <vector>

// Shows hint in a tooltip while the pointer rests on control (or on a part of it, such as a box's
// edit field); once per control. Unlike QWidget's own tooltip it is no accessible description,
// which screen readers would speak each time the control takes the focus.
void setHint(QWidget *control, const QString &hint);

// A one-line edit whose paste keys and middle click paste nothing, and leave the text as it is,
// while the clipboard (or the selection) holds no text: with no program owning it, X hands out
// data without any format.
class TPasteGuardedEdit : public QLineEdit, public HoldsAccessibleEvents {
  public:
    explicit TPasteGuardedEdit(QWidget *parent);

    // A selection change that tells nothing new: while the edit takes or loses the focus (the
    // focus tells of the selection, and a screen reader would say "not selected" for the field
    // being left), or a selection gone with a text just replaced (a pick in a box).
    bool holdsBack(const QAccessibleEvent *event) const override;

  protected:
    void keyPressEvent(QKeyEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;

  private:
    bool m_focusChanging = false; // while the edit takes or loses the focus
    bool m_textReplaced = false;  // from a change of the text until the event loop runs again
};

// A one-line edit that takes only what Windows-1251 holds: other characters are not inserted.
class TEdit : public TPasteGuardedEdit {
  public:
    explicit TEdit(QWidget *parent);
    std::string textBytes() const;
    void setTextBytes(const std::string &text);
};

class TLabel : public QLabel {
  public:
    explicit TLabel(QWidget *parent) : QLabel(parent) {}
    // Background colour; setting one makes the label opaque.
    QColor backgroundColor() const;
    void setBackgroundColor(const QColor &color);
};

// A push button: Enter and Space click it while it has the focus.
class TButton : public QPushButton {
  public:
    explicit TButton(QWidget *parent);
    TNotifyEvent onClick;
};

// Names a control as its form's field and places it at left, top with the size given, in its
// parent's coordinates; gives it back.
template <class T> T *placeControl(T *control, const char *name, int left, int top, int width, int height)
{
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(left, top, width, height);
    return control;
}

// A push button on parent, placed as placeControl does, with its caption.
TButton *makeButton(QWidget *parent, const char *name, int left, int top, int width, int height,
                    const QString &caption);

// A drop-down box with editable text that completes typed text from its entries. Its change
// event is raised by the user (a pick, typing, deleting), never by the program.
class TComboBox : public QComboBox {
  public:
    explicit TComboBox(QWidget *parent);

    void setItemsBytes(const std::vector<std::string> &items);
    int itemIndex() const { return currentIndex(); }
    // Selects an entry (or none, -1) without raising the change event.
    void setItemIndex(int index);
    // The text of the selected entry; empty when none is selected.
    std::string selectedTextBytes() const;
    // The text of the edit field.
    std::string editTextBytes() const;

    TNotifyEvent onChange;

    // Drops the list down, except while a modal window blocks the box's window.
    void showPopup() override;

  protected:
    void keyPressEvent(QKeyEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;

  private:
    void userEdited();
    void change();

    int m_programEdit = 0; // > 0 while this class edits the text itself
};

// A multi-line edit without word wrap. Its change event is raised for every change by the user
// and for every appended line, never by clearLines(). Every line break is a hard one: Shift+Enter
// breaks the line as Enter does, and pasted text breaks at CR LF, CR, LF, U+2028 and U+2029.
// Pasting an empty or absent clipboard does nothing. A CR or LF byte inside a line is shown as
// its control picture (U+240D, U+240A) and read back as the byte. What the user types, pastes or
// drops is held to Windows-1251 (other characters are not inserted) and to the line limits; a
// paste that does not fit is cut. Any other edit that would leave a line it touches over the
// limits, holding a control character other than Tab, or refused by acceptsLine is refused whole:
// a key, a paste or a drop that forms one, and Delete, Backspace or a cut that would join two
// lines into one too long. Lines the program appends are shown as they are.
class TMemo : public QPlainTextEdit, public HoldsAccessibleEvents {
  public:
    explicit TMemo(QWidget *parent);

    // The text's own events while loadLines() runs: the load is told once, when it ends.
    bool holdsBack(const QAccessibleEvent *event) const override;

    static constexpr size_t MaxLineBytes = 4096;

    // Limits on what the user enters; 0 is none. maxLines does not count an empty last line.
    int maxLines = 0;
    int maxLineLength = 0;
    // Whether a line (Windows-1251 bytes) that an edit of the user's makes may stand; unset: any.
    std::function<bool(const std::string &line)> acceptsLine;

    // Hard lines without a last empty one, each cut to its first 4096 bytes.
    std::vector<std::string> lineBytes() const;
    // Empties the memo without raising the change event. clearLines() and addLineBytes() leave the undo
    // history empty: undo takes back only what the user typed since.
    void clearLines();
    // Appends one line (the text then ends with a line break); raises the change event once. A
    // caret at the start stays there, where reading starts.
    void addLineBytes(const std::string &line);
    // Empties the memo and appends lines as addLineBytes() does, one change event per line in
    // their order; assistive technology hears of it once, as one change of the whole text.
    void loadLines(const std::vector<std::string> &lines);

    TNotifyEvent onChange;

  protected:
    void keyPressEvent(QKeyEvent *e) override;
    void inputMethodEvent(QInputMethodEvent *e) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    void dropEvent(QDropEvent *e) override;

  private:
    // The part of text (lines broken by '\n') that fits in place of the selection.
    QString fitted(const QString &text) const;
    // True when edit, made on a copy of the text with the caret and selection as they are, leaves
    // every line it touches acceptable and adds no line beyond maxLines.
    bool editFits(const std::function<void(QTextCursor &cursor)> &edit) const;
    // True when line, made by an edit where the longest line it replaced had longest characters,
    // may stand.
    bool lineFits(const QString &line, qsizetype longest) const;

    bool m_loading = false;
};

// The interfaces of push buttons (TButton) and of every one-line edit (the program's fields, the
// boxes' edit fields, the dialogs' fields) to assistive technology, for
// QAccessible::installFactory; null for any other object.
QAccessibleInterface *createControlAccessible(const QString &key, QObject *object);

// From now on, tells assistive technology when an editable drop-down box's edit field loses the
// focus with the box. Once per process.
void watchBoxFocusForAccessibility();

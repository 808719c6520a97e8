#include "StdCtrls.h"

#include "AccessibleText.h"
#include "Cp1251.h"
#include "Forms.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolTip>
#include <QValidator>

#include <algorithm>
#include <memory>

namespace {

// True when data holds a text to paste. With no program owning the clipboard, X hands out data
// without any format, or none at all.
bool holdsText(const QMimeData *data)
{
    return data && data->hasText() && !data->text().isEmpty();
}

// True when the clipboard (or the X selection) holds a text to paste.
bool clipboardHasText(QClipboard::Mode mode)
{
    return holdsText(QGuiApplication::clipboard()->mimeData(mode));
}

// Control pictures standing for the CR and LF bytes a stored line may hold.
constexpr char16_t CrPicture = 0x240D;
constexpr char16_t LfPicture = 0x240A;

// A control's hint, shown as a tooltip when the pointer rests on the control. The tooltip event
// reaches the control also from its parts, which have none of their own.
class HintTip : public QObject {
  public:
    HintTip(QWidget *control, const QString &hint) : QObject(control), m_hint(hint)
    {
        control->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::ToolTip)
            return false;
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), m_hint,
                           static_cast<QWidget *>(watched));
        return true;
    }

  private:
    QString m_hint;
};

} // namespace

void setHint(QWidget *control, const QString &hint)
{
    new HintTip(control, hint);
}

TPasteGuardedEdit::TPasteGuardedEdit(QWidget *parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (m_textReplaced)
            return;
        m_textReplaced = true;
        QMetaObject::invokeMethod(
            this, [this] { m_textReplaced = false; }, Qt::QueuedConnection);
    });
}

void TPasteGuardedEdit::focusInEvent(QFocusEvent *e)
{
    m_focusChanging = true;
    QLineEdit::focusInEvent(e);
    m_focusChanging = false;
}

void TPasteGuardedEdit::focusOutEvent(QFocusEvent *e)
{
    m_focusChanging = true;
    QLineEdit::focusOutEvent(e);
    m_focusChanging = false;
}

void TPasteGuardedEdit::keyPressEvent(QKeyEvent *e)
{
    if (e->matches(QKeySequence::Paste) && !clipboardHasText(QClipboard::Clipboard)) {
        e->accept();
        return;
    }
    QLineEdit::keyPressEvent(e);
}

void TPasteGuardedEdit::mouseReleaseEvent(QMouseEvent *e)
{
    // a middle click pastes the selection where X keeps one
    if (e->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection() &&
        !clipboardHasText(QClipboard::Selection)) {
        e->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(e);
}

namespace {

// Takes out of the text what Windows-1251 cannot hold, so that such a character is never inserted.
class Cp1251Only : public QValidator {
  public:
    using QValidator::QValidator;
    State validate(QString &input, int &pos) const override
    {
        const QString kept = keepCp1251(input);
        if (kept.size() != input.size()) {
            pos = static_cast<int>(keepCp1251(input.left(pos)).size());
            input = kept;
        }
        return Acceptable;
    }
};

} // namespace

TEdit::TEdit(QWidget *parent) : TPasteGuardedEdit(parent)
{
    setValidator(new Cp1251Only(this));
}

std::string TEdit::textBytes() const
{
    return toCp1251(text());
}

void TEdit::setTextBytes(const std::string &text)
{
    QLineEdit::setText(fromCp1251(text));
}

QColor TLabel::backgroundColor() const
{
    return palette().color(backgroundRole());
}

void TLabel::setBackgroundColor(const QColor &color)
{
    QPalette p = palette();
    p.setColor(backgroundRole(), color);
    setPalette(p);
    setAutoFillBackground(true);
}

TButton *makeButton(QWidget *parent, const char *name, int left, int top, int width, int height,
                    const QString &caption)
{
    auto *button = placeControl(new TButton(parent), name, left, top, width, height);
    button->setText(caption);
    return button;
}

TButton::TButton(QWidget *parent) : QPushButton(parent)
{
    setAutoDefault(true); // Enter clicks the focused button
    connect(this, &QPushButton::clicked, this, [this] { fireEvent(onClick, this); });
}

namespace {

// Never acceptable: keeps the box from selecting an entry on focus loss or Return.
class NeverAcceptable : public QValidator {
  public:
    using QValidator::QValidator;
    State validate(QString &, int &) const override { return Intermediate; }
};

} // namespace

TComboBox::TComboBox(QWidget *parent) : QComboBox(parent)
{
    // A line edit of our own makes the box editable without building its drop-down list now
    // (setEditable does); the list is built when it first drops down.
    setLineEdit(new TPasteGuardedEdit(this));
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    lineEdit()->setValidator(new NeverAcceptable(this));
    connect(this, &QComboBox::activated, this, [this] { change(); });
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] {
        if (m_programEdit == 0)
            userEdited();
    });
}

void TComboBox::setItemsBytes(const std::vector<std::string> &items)
{
    QSignalBlocker block(this);
    clear();
    for (const auto &item : items)
        addItem(fromCp1251(item));
    setCurrentIndex(-1);
}

void TComboBox::setItemIndex(int index)
{
    QSignalBlocker block(this);
    setCurrentIndex(index);
}

std::string TComboBox::selectedTextBytes() const
{
    return currentIndex() >= 0 ? toCp1251(itemText(currentIndex())) : std::string();
}

std::string TComboBox::editTextBytes() const
{
    return toCp1251(currentText());
}

void TComboBox::change()
{
    fireEvent(onChange, this);
}

// A user edit that completion did not handle: no entry is selected, the text stays as typed.
void TComboBox::userEdited()
{
    QLineEdit *edit = lineEdit();
    const QString text = edit->text();
    const int cursor = edit->cursorPosition();
    ++m_programEdit;
    {
        QSignalBlocker block(this);
        setCurrentIndex(-1);
    }
    edit->setText(text);
    edit->setCursorPosition(cursor);
    --m_programEdit;
    change();
}

void TComboBox::keyPressEvent(QKeyEvent *e)
{
    QLineEdit *edit = lineEdit();
    const Qt::KeyboardModifiers mods =
        e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (e->key() == Qt::Key_Backspace && mods == Qt::NoModifier) {
        ++m_programEdit;
        edit->backspace(); // the highlighted part, else the character before the cursor
        --m_programEdit;
        userEdited();
        return;
    }
    const QString typed = e->text();
    if (mods == Qt::NoModifier && typed.size() == 1 && typed.at(0).isPrint()) {
        const int start = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
        const QString prefix = edit->text().left(start) + typed;
        for (int i = 0; i < count(); ++i) {
            const QString entry = itemText(i);
            if (!entry.startsWith(prefix, Qt::CaseInsensitive))
                continue;
            const int previous = currentIndex();
            ++m_programEdit;
            {
                QSignalBlocker block(this);
                setCurrentIndex(i);
            }
            edit->setText(prefix + entry.mid(prefix.size()));
            edit->setSelection(static_cast<int>(edit->text().size()),
                               -static_cast<int>(entry.size() - prefix.size()));
            --m_programEdit;
            if (previous != i)
                change();
            return;
        }
    }
    QComboBox::keyPressEvent(e); // inserts a non-completing character; textEdited follows
}

void TComboBox::showPopup()
{
    if (!blockedByModalWindow(this)) // assistive technology's press reaches a box under a modal window
        QComboBox::showPopup();
}

void TComboBox::wheelEvent(QWheelEvent *e)
{
    if (hasFocus())
        QComboBox::wheelEvent(e);
    else
        e->ignore();
}

TMemo::TMemo(QWidget *parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { fireEvent(onChange, this); });
}

std::vector<std::string> TMemo::lineBytes() const
{
    std::vector<std::string> lines;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        QString text = block.text();
        text.replace(QChar(CrPicture), QLatin1Char('\r')).replace(QChar(LfPicture), QLatin1Char('\n'));
        // a soft line break is a line break too
        for (const QString &part : text.split(QChar::LineSeparator)) {
            std::string line = toCp1251(part);
            if (line.size() > MaxLineBytes)
                line.resize(MaxLineBytes);
            lines.push_back(std::move(line));
        }
    }
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

void TMemo::clearLines()
{
    QSignalBlocker block(this);
    clear();
    document()->clearUndoRedoStacks();
}

void TMemo::addLineBytes(const std::string &line)
{
    QString text = fromCp1251(line);
    text.replace(QLatin1Char('\r'), QChar(CrPicture)).replace(QLatin1Char('\n'), QChar(LfPicture));
    const bool caretAtStart = textCursor().position() == 0;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text + QLatin1Char('\n'));
    if (caretAtStart && textCursor().position() != 0) {
        QTextCursor caret = textCursor();
        caret.setPosition(0);
        setTextCursor(caret);
    }
    // the program's own line is no edit of the user's: undo must not take it away
    document()->clearUndoRedoStacks();
}

void TMemo::loadLines(const std::vector<std::string> &lines)
{
    const QString before = toPlainText();
    {
        const QScopedValueRollback<bool> loading(m_loading, true);
        clearLines();
        for (const std::string &line : lines)
            addLineBytes(line);
    }
    if (QAccessible::isActive()) {
        QAccessibleTextUpdateEvent changed(this, 0, before, toPlainText());
        changed.setCursorPosition(textCursor().position());
        QAccessible::updateAccessibility(&changed);
    }
}

namespace {

// What a key does to the text, as Qt's editor does it; none for a key that edits nothing (or
// takes back an edit: undo and redo go back to texts the memo held).
std::function<void(QTextCursor &)> editOfKey(const QKeyEvent *e)
{
    if (e->key() == Qt::Key_Backspace && !(e->modifiers() & ~Qt::ShiftModifier))
        return [](QTextCursor &c) { c.deletePreviousChar(); };
    if (e->matches(QKeySequence::Delete))
        return [](QTextCursor &c) { c.deleteChar(); };
    if (e->matches(QKeySequence::Cut))
        return [](QTextCursor &c) { c.removeSelectedText(); };
    if (e->matches(QKeySequence::DeleteEndOfWord) || e->matches(QKeySequence::DeleteStartOfWord)) {
        const auto word =
            e->matches(QKeySequence::DeleteEndOfWord) ? QTextCursor::NextWord : QTextCursor::PreviousWord;
        return [word](QTextCursor &c) {
            if (!c.hasSelection())
                c.movePosition(word, QTextCursor::KeepAnchor);
            c.removeSelectedText();
        };
    }
    if (e->matches(QKeySequence::DeleteEndOfLine))
        return [](QTextCursor &c) {
            const QTextBlock block = c.block();
            c.movePosition(c.position() == block.position() + block.length() - 2 ? QTextCursor::Right
                                                                                 : QTextCursor::EndOfBlock,
                           QTextCursor::KeepAnchor);
            c.removeSelectedText();
        };
    return nullptr;
}

// The memo's lines: its blocks, without a last empty one.
int lineCount(const QTextDocument &document)
{
    return document.blockCount() - (document.lastBlock().length() == 1 ? 1 : 0);
}

} // namespace

void TMemo::keyPressEvent(QKeyEvent *e)
{
    if (e->matches(QKeySequence::InsertLineSeparator)) {
        // the key without Shift: a new line, not a soft break inside this one
        QKeyEvent enterKey(e->type(), e->key(), e->modifiers() & ~Qt::ShiftModifier, e->text(),
                           e->isAutoRepeat(), static_cast<ushort>(e->count()));
        keyPressEvent(&enterKey);
        e->setAccepted(enterKey.isAccepted());
        return;
    }
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers mods =
        e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const QString typed = e->text();
    const bool character = !typed.isEmpty() && typed.at(0).unicode() >= 0x20 && typed.at(0).unicode() != 0x7f;
    std::function<void(QTextCursor &)> edit = editOfKey(e);
    if (enter && mods == Qt::NoModifier)
        edit = [](QTextCursor &c) { c.insertText(QStringLiteral("\n")); };
    else if (!edit && mods == Qt::NoModifier && character) {
        if (fitted(typed) != typed) {
            e->accept(); // a character the list cannot hold, or no room on the line
            return;
        }
        edit = [typed](QTextCursor &c) { c.insertText(typed); };
    }
    if (edit && !editFits(edit)) {
        e->accept(); // the text would no longer be what the list holds
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

void TMemo::inputMethodEvent(QInputMethodEvent *e)
{
    if (e->commitString().isEmpty()) {
        QPlainTextEdit::inputMethodEvent(e);
        return;
    }
    QInputMethodEvent fit(e->preeditString(), e->attributes());
    QString commit = fitted(e->commitString());
    if (!editFits([&commit](QTextCursor &c) { c.insertText(commit); }))
        commit.clear();
    fit.setCommitString(commit, e->replacementStart(), e->replacementLength());
    QPlainTextEdit::inputMethodEvent(&fit);
}

bool TMemo::canInsertFromMimeData(const QMimeData *source) const
{
    return holdsText(source);
}

void TMemo::insertFromMimeData(const QMimeData *source)
{
    // Qt 6.4's editor reads the first format of what it is given without checking that there is
    // one: an absent clipboard under X crashes it
    if (!canInsertFromMimeData(source))
        return;
    QString text = source->text();
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    for (const QChar breaking : {QChar(u'\r'), QChar(QChar::LineSeparator), QChar(QChar::ParagraphSeparator)})
        text.replace(breaking, QLatin1Char('\n'));
    text = fitted(text);
    if (editFits([&text](QTextCursor &c) { c.insertText(text); }))
        insertPlainText(text);
}

void TMemo::contextMenuEvent(QContextMenuEvent *e)
{
    QMenu *menu = createStandardContextMenu(e->pos());
    // cutting or deleting the selection must not join lines into one the list cannot hold
    if (!editFits([](QTextCursor &c) { c.removeSelectedText(); }))
        for (QAction *action : menu->actions())
            if (action->objectName() == QLatin1String("edit-cut") ||
                action->objectName() == QLatin1String("edit-delete"))
                action->setEnabled(false);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

void TMemo::dropEvent(QDropEvent *e)
{
    // text dragged within the memo leaves its place before it is inserted at the drop: refuse the
    // move whole where that would not fit
    if (e->source() == viewport() && e->dropAction() == Qt::MoveAction && holdsText(e->mimeData())) {
        const int at = cursorForPosition(e->position().toPoint()).position();
        const QString text =
            textCursor().selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        const bool fits = editFits([at, &text](QTextCursor &c) {
            QTextCursor drop(c.document());
            drop.setPosition(at);
            c.removeSelectedText();
            drop.insertText(text);
        });
        if (!fits) {
            QDragLeaveEvent leave;
            QPlainTextEdit::dragLeaveEvent(&leave); // takes away the drop caret
            e->ignore();
            return;
        }
    }
    QPlainTextEdit::dropEvent(e);
}

bool TMemo::lineFits(const QString &line, qsizetype longest) const
{
    if (maxLineLength > 0 && line.size() > std::max<qsizetype>(maxLineLength, longest))
        return false;
    for (const QChar ch : line)
        if (ch.category() == QChar::Other_Control && ch != QLatin1Char('\t'))
            return false;
    if (!acceptsLine)
        return true;
    QString bytes = line;
    bytes.replace(QChar(CrPicture), QLatin1Char('\r')).replace(QChar(LfPicture), QLatin1Char('\n'));
    return acceptsLine(toCp1251(bytes));
}

bool TMemo::editFits(const std::function<void(QTextCursor &)> &edit) const
{
    const QTextDocument &original = *document();
    const std::unique_ptr<QTextDocument> copy(original.clone());
    QTextCursor cursor(copy.get());
    cursor.setPosition(textCursor().anchor());
    cursor.setPosition(textCursor().position(), QTextCursor::KeepAnchor);
    edit(cursor);
    if (maxLines > 0 && lineCount(*copy) > std::max(maxLines, lineCount(original)))
        return false;
    // the part that changed: what lies between the text the two have in common at either end
    const QString before = original.toRawText();
    const QString after = copy->toRawText();
    qsizetype same = 0;
    while (same < before.size() && same < after.size() && before[same] == after[same])
        ++same;
    qsizetype sameEnd = 0;
    while (sameEnd < before.size() - same && sameEnd < after.size() - same &&
           before[before.size() - 1 - sameEnd] == after[after.size() - 1 - sameEnd])
        ++sameEnd;
    // lines may keep the length of the longest they replace (one read from a file may be longer)
    qsizetype longest = 0;
    const QTextBlock lastBefore = original.findBlock(static_cast<int>(before.size() - sameEnd));
    for (QTextBlock b = original.findBlock(static_cast<int>(same)); b.isValid(); b = b.next()) {
        longest = std::max<qsizetype>(longest, b.length() - 1);
        if (b == lastBefore)
            break;
    }
    const QTextBlock lastAfter = copy->findBlock(static_cast<int>(after.size() - sameEnd));
    for (QTextBlock b = copy->findBlock(static_cast<int>(same)); b.isValid(); b = b.next()) {
        for (const QString &line : b.text().split(QChar::LineSeparator))
            if (!lineFits(line, longest))
                return false;
        if (b == lastAfter)
            break;
    }
    return true;
}

QString TMemo::fitted(const QString &text) const
{
    QStringList pieces = text.split(QLatin1Char('\n'));
    for (QString &piece : pieces)
        piece = keepCp1251(piece);
    // what stays of the text around the selection
    const QTextCursor cursor = textCursor();
    const QTextBlock first = document()->findBlock(cursor.selectionStart());
    const QTextBlock last = document()->findBlock(cursor.selectionEnd());
    const int before = cursor.selectionStart() - first.position();
    const int after = last.position() + last.length() - 1 - cursor.selectionEnd();
    const int linesAround = first.blockNumber() + document()->blockCount() - last.blockNumber();
    if (maxLines > 0) {
        // an empty last line is no line
        const auto lastEmpty = [&] {
            return last.next().isValid() ? document()->lastBlock().length() == 1
                                         : pieces.back().isEmpty() && after == 0;
        };
        while (linesAround + pieces.size() - 1 > maxLines + (lastEmpty() ? 1 : 0)) {
            if (pieces.size() == 1)
                return {};
            pieces.removeLast();
        }
    }
    if (maxLineLength > 0) {
        const auto cut = [](QString &piece, int room) { piece.truncate(std::max(room, 0)); };
        cut(pieces.front(), maxLineLength - before - (pieces.size() == 1 ? after : 0));
        for (qsizetype i = 1; i + 1 < pieces.size(); ++i)
            cut(pieces[i], maxLineLength);
        if (pieces.size() > 1)
            cut(pieces.back(), maxLineLength - after);
    }
    return pieces.join(QLatin1Char('\n'));
}

bool TPasteGuardedEdit::holdsBack(const QAccessibleEvent *event) const
{
    if (event->type() != QAccessible::TextSelectionChanged)
        return false;
    const auto *selection = static_cast<const QAccessibleTextSelectionEvent *>(event);
    return m_focusChanging || (selection->selectionStart() == selection->selectionEnd() && m_textReplaced);
}

bool TMemo::holdsBack(const QAccessibleEvent *event) const
{
    if (!m_loading)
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

namespace {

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

QAccessibleInterface *createControlAccessible(const QString &, QObject *object)
{
    if (auto *button = dynamic_cast<TButton *>(object))
        return new ButtonAccessible(button);
    if (auto *edit = qobject_cast<QLineEdit *>(object))
        return createLineEditAccessible(edit);
    return nullptr;
}

void watchBoxFocusForAccessibility()
{
    static const bool watching = [] {
        if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
            QObject::connect(app, &QApplication::focusChanged, app,
                             [](QWidget *old, QWidget *) { accessibleFocusLeft(old); });
        return true;
    }();
    (void)watching;
}

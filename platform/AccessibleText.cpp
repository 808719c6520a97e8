/*
 * Gives assistive technology access to a line edit: its value, state, selection, character
 * positions and editing, and its text cut into characters, words or sentences. Queries for text
 * around an offset go through piece(), which refuses hidden text and resolves the caret, and then
 * to textPiece(), which finds the wanted piece in the list of starts from pieceStarts(). Offsets
 * count QString's UTF-16 units, as QLineEdit's own positions do, while the splitting steps by
 * whole code points. Nothing is cached: each answer is read from the widget at the time of the
 * call.
 */
#include "AccessibleText.h"

#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QLineEdit>
#include <QValidator>
#include <vector>

namespace {

// Length of the character (code point) at i: 2 for a surrogate pair.
int charLength(const QString &text, int i)
{
    // The size check comes before the look at i + 1, so a high surrogate at the very end is not
    // read past. An unpaired half counts as 1, so a loop that adds this length always moves on.
    return text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
}

char32_t codePoint(const QString &text, int i)
{
    return charLength(text, i) == 2 ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                                    : text.at(i).unicode();
}

bool isWordChar(char32_t c)
{
    if (QChar::isLetterOrNumber(c) || c == U'_')
        return true;
    // Combining marks belong to the word, so that an "e" followed by a separate accent (U+0301)
    // does not split it.
    const QChar::Category category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
           category == QChar::Mark_Enclosing;
}

bool isSentenceEnd(char32_t c)
{
    return c == U'.' || c == U'!' || c == U'?' || c == U'\u2026';
}

// Where each piece starts, and the end of the text last: {0, ..., size}. An empty text has none.
std::vector<int> pieceStarts(const QString &text, QAccessible::TextBoundaryType boundary)
{
    const int n = static_cast<int>(text.size());
    std::vector<int> starts;
    // With no starts, textPiece() counts no pieces and answers with an empty string at 0, 0.
    if (n == 0)
        return starts;
    starts.push_back(0);
    switch (boundary) {
    case QAccessible::CharBoundary:
        for (int i = charLength(text, 0); i < n; i += charLength(text, i))
            starts.push_back(i);
        break;
    // Runs of word characters and the runs between them are both pieces: "ab, c" gives {0, 2, 4,
    // 5}, that is "ab", ", " and "c".
    case QAccessible::WordBoundary: {
        bool word = isWordChar(codePoint(text, 0));
        for (int i = charLength(text, 0); i < n; i += charLength(text, i)) {
            const bool w = isWordChar(codePoint(text, i));
            if (w != word)
                starts.push_back(i);
            word = w;
        }
        break;
    }
    // A sentence keeps its end marks, closing quotes and the spaces after them: "Hi. Yo" gives {0,
    // 4, 6}, so the first piece is "Hi. ".
    case QAccessible::SentenceBoundary: {
        int i = 0;
        while (i < n) {
            if (!isSentenceEnd(codePoint(text, i))) {
                i += charLength(text, i);
                continue;
            }
            // Takes a run of marks such as "?!" or "..." as one end. At least one mark is
            // consumed, so j is past i and the outer loop advances.
            int j = i;
            while (j < n && isSentenceEnd(codePoint(text, j)))
                j += charLength(text, j);
            while (j < n && QChar::category(codePoint(text, j)) == QChar::Punctuation_FinalQuote)
                j += charLength(text, j);
            if (j < n && !text.at(j).isSpace()) {
                i = j; // a mark inside a word ("1.5") ends nothing
                continue;
            }
            while (j < n && text.at(j).isSpace())
                ++j;
            // Spaces at the end of the text start no new sentence; without this check n would be
            // listed twice and make an empty last piece.
            if (j < n)
                starts.push_back(j);
            i = j;
        }
        break;
    }
    // A line edit holds a single line, so these boundaries give the whole text as one piece, {0,
    // n}.
    case QAccessible::LineBoundary:
    case QAccessible::ParagraphBoundary:
    case QAccessible::NoBoundary:
        break;
    default:
        return {};
    }
    starts.push_back(n);
    return starts;
}

// Lets textPiece() answer an unknown boundary with offsets of -1, apart from a known one that
// merely has no such piece, which gives 0 or n.
bool knownBoundary(QAccessible::TextBoundaryType boundary)
{
    switch (boundary) {
    case QAccessible::CharBoundary:
    case QAccessible::WordBoundary:
    case QAccessible::SentenceBoundary:
    case QAccessible::ParagraphBoundary:
    case QAccessible::LineBoundary:
    case QAccessible::NoBoundary:
        return true;
    }
    return false;
}

} // namespace

// For "ab cd" by words the starts are {0, 2, 3, 5}. Offset 3 lies in piece 2: At gives "cd" (3 to
// 5), Before gives " " (2 to 3), and After gives an empty string at 5, 5. An offset of -1 means
// the end of the text.
QString textPiece(const QString &text, int offset, QAccessible::TextBoundaryType boundary, TextPiece which,
                  int *start, int *end)
{
    const int n = static_cast<int>(text.size());
    if (offset == -1)
        offset = n;
    if (offset < 0 || offset > n || !knownBoundary(boundary)) {
        *start = *end = -1;
        return QString();
    }
    const std::vector<int> starts = pieceStarts(text, boundary);
    const int pieces = starts.empty() ? 0 : static_cast<int>(starts.size()) - 1;
    // the piece holding offset; the end of the text is in the last piece, except for characters
    int at = 0;
    while (at < pieces && starts[static_cast<size_t>(at) + 1] <= offset)
        ++at;
    // By characters, an offset at the end stays one past the last piece: At is then empty and
    // Before gives the last character.
    if (at == pieces && pieces > 0 && boundary != QAccessible::CharBoundary)
        at = pieces - 1;
    const int wanted = which == TextPiece::Before ? at - 1 : which == TextPiece::After ? at + 1 : at;
    if (wanted < 0 || wanted >= pieces) {
        *start = *end = wanted < 0 ? 0 : n;
        return QString();
    }
    *start = starts[static_cast<size_t>(wanted)];
    *end = starts[static_cast<size_t>(wanted) + 1];
    return text.mid(*start, *end - *start);
}

namespace {

class LineEditAccessible : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
  public:
    explicit LineEditAccessible(QLineEdit *edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}

    QLineEdit *edit() const { return static_cast<QLineEdit *>(widget()); }

    // The result travels as a void pointer, so it must first be cast to the exact base asked for:
    // with several bases, each one lies at its own address within the object.
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (t == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override
    {
        QString str;
        // A hidden value is told as one star per UTF-16 unit. With NoEcho not even the length is
        // told: str stays empty and the base class answers.
        if (t == QAccessible::Value) {
            if (edit()->echoMode() == QLineEdit::Normal)
                str = edit()->text();
            else if (edit()->echoMode() != QLineEdit::NoEcho)
                str = QString(edit()->text().size(), QLatin1Char('*'));
        }
        if (str.isEmpty())
            str = QAccessibleWidget::text(t);
        if (str.isEmpty() && t == QAccessible::Description)
            str = edit()->placeholderText();
        return str;
    }
    void setText(QAccessible::Text t, const QString &text) override
    {
        if (t != QAccessible::Value) {
            QAccessibleWidget::setText(t, text);
            return;
        }
        // validate() may change its argument, so it gets a copy, and the copy as it left it is
        // what is set. Text that is only Intermediate is refused too.
        QString newText = text;
        int pos = 0;
        if (edit()->validator() && edit()->validator()->validate(newText, pos) != QValidator::Acceptable)
            return;
        edit()->setText(newText);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = !edit()->isReadOnly();
        s.readOnly = edit()->isReadOnly();
        s.passwordEdit = edit()->echoMode() != QLineEdit::Normal;
        s.selectableText = true;
        return s;
    }

    // --- text ---

    // The text queries see: empty for a hidden one.
    QString shownText() const { return edit()->echoMode() == QLineEdit::Normal ? edit()->text() : QString(); }

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || !edit()->hasSelectedText())
            return;
        *startOffset = edit()->selectionStart();
        *endOffset = edit()->selectionEnd();
    }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    // The line edit has one selection at most, so adding one replaces it.
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex == 0)
            edit()->deselect();
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        // QLineEdit wants a length, not an end: offsets 2 and 5 become start 2, length 3.
        if (selectionIndex == 0)
            edit()->setSelection(startOffset, endOffset - startOffset);
    }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }
    QString text(int startOffset, int endOffset) const override
    {
        // Without this check, offsets 3 and 2 would ask mid() for length -1, which means
        // everything up to the end.
        if (startOffset > endOffset)
            return QString();
        return shownText().mid(startOffset, endOffset - startOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                             int *endOffset) const override
    {
        return piece(offset, boundaryType, TextPiece::Before, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                            int *endOffset) const override
    {
        return piece(offset, boundaryType, TextPiece::After, startOffset, endOffset);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const override
    {
        return piece(offset, boundaryType, TextPiece::At, startOffset, endOffset);
    }
    int characterCount() const override { return static_cast<int>(edit()->text().size()); }
    QRect characterRect(int offset) const override
    {
        // Measures what is drawn, so a password field gives the places of its mask characters.
        const QString shown = edit()->displayText();
        if (offset < 0 || offset >= shown.size())
            return QRect();
        // the caret's place tells where the (maybe scrolled) text begins: its rectangle is centred
        // on it
        const QFontMetrics metrics(edit()->font());
        const QRect caret = edit()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        // With the caret's centre at x 50 and 30 pixels of text before it, the text begins at 20;
        // a character with 10 pixels before it then starts at 30.
        const int origin =
            caret.center().x() - metrics.horizontalAdvance(shown.left(edit()->cursorPosition()));
        const QRect rect(origin + metrics.horizontalAdvance(shown.left(offset)), caret.y(),
                         metrics.horizontalAdvance(shown.mid(offset, charLength(shown, offset))),
                         caret.height());
        return QRect(edit()->mapToGlobal(rect.topLeft()), rect.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        return edit()->cursorPositionAt(edit()->mapFromGlobal(point));
    }
    void scrollToSubstring(int startIndex, int endIndex) override
    {
        // The line edit keeps its caret in view, so moving the caret does the scrolling. The start
        // comes last, so that is where the caret stays.
        edit()->setCursorPosition(endIndex);
        edit()->setCursorPosition(startIndex);
    }
    // One run without attributes over the whole text: a run of no length makes screen readers
    // split the text there and speak it twice.
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        (void)offset;
        *startOffset = 0;
        *endOffset = characterCount();
        return QString();
    }

    // --- editing ---

    void deleteText(int startOffset, int endOffset) override
    {
        // Works on a copy and sets it whole; setText() also clears the selection and the undo
        // history and puts the caret at the end.
        edit()->setText(edit()->text().remove(startOffset, endOffset - startOffset));
    }
    void insertText(int offset, const QString &text) override
    {
        edit()->setText(edit()->text().insert(offset, text));
    }
    void replaceText(int startOffset, int endOffset, const QString &text) override
    {
        edit()->setText(edit()->text().replace(startOffset, endOffset - startOffset, text));
    }

  private:
    QString piece(int offset, QAccessible::TextBoundaryType boundary, TextPiece which, int *start,
                  int *end) const
    {
        // Even the bounds of words would tell something about a hidden text, so the offsets are -1
        // as well.
        if (edit()->echoMode() != QLineEdit::Normal) {
            *start = *end = -1;
            return QString();
        }
        // -2 stands for the caret; -1, the end of the text, is left to textPiece().
        if (offset == -2)
            offset = cursorPosition();
        return textPiece(edit()->text(), offset, boundary, which, start, end);
    }
};

} // namespace

QAccessibleInterface *createLineEditAccessible(QLineEdit *edit)
{
    return new LineEditAccessible(edit);
}

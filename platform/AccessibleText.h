// The text of one-line edits to assistive technology, answered by code of ours: Qt 6.4's own
// answer to a word or sentence query at the end of a one-line edit's text never returns.
#pragma once

#include <QAccessible>
#include <QString>

class QLineEdit;

// Which piece a text query asks for: the one holding the offset, or the one before or after it.
enum class TextPiece { Before, At, After };

// The piece of a one-line text that a text query asks for, its range in start and end (end
// excluded). Pieces by boundary: characters (a surrogate pair is one); words, each run of letters
// and digits and each run of the other characters between them; sentences, each up to and with
// the spaces after its closing mark (. ! ? …); lines, paragraphs and no boundary: the whole text.
// The end of the text (offset text.size(), or -1) belongs to the last piece, but to no character.
// Before the first piece and after the last lies an empty piece at the start or the end. An offset
// outside the text or an unknown boundary gives an empty text and -1, -1.
QString textPiece(const QString &text, int offset, QAccessible::TextBoundaryType boundary, TextPiece which,
                  int *start, int *end);

// The interface Qt gives a one-line edit in its place: the same roles, states, text, selection
// and editing, with text queries answered by textPiece() and the whole text as one run of
// (no) attributes.
QAccessibleInterface *createLineEditAccessible(QLineEdit *edit);

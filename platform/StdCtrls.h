// Standard controls: one-line edit, label, push button, editable drop-down box and memo.
#pragma once

#include "Events.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <string>
#include <vector>

class TEdit : public QLineEdit {
  public:
    explicit TEdit(QWidget *parent) : QLineEdit(parent) {}
    std::string Text() const;
    void setText(const std::string &text);
};

class TLabel : public QLabel {
  public:
    explicit TLabel(QWidget *parent) : QLabel(parent) {}
    // Background colour; setting one makes the label opaque.
    QColor Color() const;
    void setColor(const QColor &color);
};

// A push button: Enter and Space click it while it has the focus.
class TButton : public QPushButton {
  public:
    explicit TButton(QWidget *parent);
    TNotifyEvent OnClick;
};

// A drop-down box with editable text that completes typed text from its entries. Its change
// event is raised by the user (a pick, typing, deleting), never by the program.
class TComboBox : public QComboBox {
  public:
    explicit TComboBox(QWidget *parent);

    void setItems(const std::vector<std::string> &items);
    int ItemIndex() const { return currentIndex(); }
    // Selects an entry (or none, -1) without raising the change event.
    void setItemIndex(int index);
    // The text of the selected entry; empty when none is selected.
    std::string SelectedText() const;
    // The text of the edit field.
    std::string Text() const;

    TNotifyEvent OnChange;

  protected:
    void keyPressEvent(QKeyEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;

  private:
    void userEdited();
    void change();

    int m_programEdit = 0; // > 0 while this class edits the text itself
};

// A multi-line edit without word wrap. Its change event is raised for every change by the user
// and for every appended line, never by Clear().
class TMemo : public QPlainTextEdit {
  public:
    explicit TMemo(QWidget *parent);

    static constexpr size_t MaxLineBytes = 4096;

    // Hard lines without a last empty one, each cut to its first 4096 bytes.
    std::vector<std::string> Lines() const;
    // Empties the memo without raising the change event.
    void Clear();
    // Appends one line (the text then ends with a line break); raises the change event once.
    void Add(const std::string &line);

    TNotifyEvent OnChange;
};

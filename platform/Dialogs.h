// File, colour and message dialogs, and the one seam through which all of them are answered.
#pragma once

#include <QColor>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <optional>

class QWidget;

// Everything modal that the program asks the user goes through this interface, so that tests
// can answer without a real modal window.
class DialogSeam {
  public:
    virtual ~DialogSeam() = default;
    virtual std::optional<QString> openFileName(QWidget *parent, const QString &initial) = 0;
    virtual std::optional<QString> saveFileName(QWidget *parent, const QString &initial,
                                                const QString &defaultExt) = 0;
    // custom: 16 slots, in and out (the user may define custom colours in the dialog)
    virtual std::optional<QColor> color(QWidget *parent, const QColor &initial, QList<QColor> &custom) = 0;
    // Returns the standard button pressed.
    virtual QMessageBox::StandardButton message(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                                const QString &text,
                                                QMessageBox::StandardButtons buttons) = 0;
};

// The seam in use; the real Qt dialogs unless a test installed another.
DialogSeam &dialogSeam();
// Installs seam (nullptr restores the real dialogs). The caller keeps ownership.
void setDialogSeam(DialogSeam *seam);

// A platform colour 0x00BBGGRR as a QColor.
QColor colorFromBgr(unsigned value);

class TOpenDialog {
  public:
    explicit TOpenDialog(QWidget *owner) : m_owner(owner) {}
    // True when the user confirmed a file; fileName then holds it.
    bool execute();
    QString fileName;

  private:
    QWidget *m_owner;
};

class TSaveDialog {
  public:
    explicit TSaveDialog(QWidget *owner) : m_owner(owner) {}
    // True when the user confirmed a file; a name without extension gets defaultExt.
    bool execute();
    QString fileName;
    QString defaultExt;

  private:
    QWidget *m_owner;
};

class TColorDialog {
  public:
    explicit TColorDialog(QWidget *owner) : m_owner(owner) {}
    // True when the user confirmed a colour; color then holds it.
    bool execute();
    QColor color = Qt::black;
    // The dialog's 16 custom colours, white where none is set; what the user defines in the
    // dialog stays for its next opening.
    QList<QColor> customColors = QList<QColor>(16, QColor(Qt::white));

  private:
    QWidget *m_owner;
};

// The platform's message dialog, centred on the screen. Returns the button pressed.
QMessageBox::StandardButton messageDialog(const QString &text, QMessageBox::Icon icon,
                                          QMessageBox::StandardButtons buttons, const QString &caption);

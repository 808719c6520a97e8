/*
 * Answers each modal question of the program through one replaceable interface, with Qt's own
 * dialogs behind it by default. An execute() passes its current value as the starting choice to
 * whatever dialogSeam() returns at that moment, and an empty optional coming back means cancelled:
 * the method returns false and keeps the old value. The installed pointer is shared by the whole
 * process and not owned here, so it must be reset before its object dies.
 */
#include "Dialogs.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

namespace {

// The real dialogs of Qt.
class QtDialogs final : public DialogSeam {
  public:
    std::optional<QString> openFileName(QWidget *parent, const QString &initial) override
    {
        QFileDialog dialog(parent, QString(), QFileInfo(initial).path(), QString());
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // AnyFile lets the user confirm a name that does not exist, so the caller must be ready
        // for a missing file.
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.selectFile(initial);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().first();
    }

    std::optional<QString> saveFileName(QWidget *parent, const QString &initial,
                                        const QString &defaultExt) override
    {
        QFileDialog dialog(parent, QString(), QFileInfo(initial).path(), QString());
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // An existing file is accepted here without a question; asking before overwriting is left
        // to the caller.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setDefaultSuffix(defaultExt);
        dialog.selectFile(initial);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().first();
    }

    std::optional<QColor> color(QWidget *parent, const QColor &initial, QList<QColor> &custom) override
    {
        // Qt keeps the custom colours per process, not per dialog, so they are loaded before the
        // dialog is built. The shorter of the two lists sets the limit.
        for (int i = 0; i < custom.size() && i < QColorDialog::customCount(); ++i)
            QColorDialog::setCustomColor(i, custom[i]);
        QColorDialog dialog(initial, parent);
        const bool accepted = dialog.exec() == QDialog::Accepted;
        // Copied back before the result is checked, so colours defined in a cancelled dialog are
        // kept too.
        for (int i = 0; i < custom.size() && i < QColorDialog::customCount(); ++i)
            custom[i] = QColorDialog::customColor(i);
        if (!accepted)
            return std::nullopt;
        return dialog.selectedColor();
    }

    QMessageBox::StandardButton message(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                        const QString &text, QMessageBox::StandardButtons buttons) override
    {
        QMessageBox box(icon, title, text, buttons, parent);
        // Without this Qt may take text containing tags for rich text, and a file name or message
        // would lose characters.
        box.setTextFormat(Qt::PlainText);
        box.setWindowModality(Qt::ApplicationModal);
        if (!parent) {
            // The box has its final size only after this, and centring needs that size.
            box.adjustSize();
            if (QScreen *screen = QGuiApplication::primaryScreen())
                box.move(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, box.size(),
                                             screen->availableGeometry())
                             .topLeft());
        }
        return static_cast<QMessageBox::StandardButton>(box.exec());
    }
};

DialogSeam *&installedSeam()
{
    static DialogSeam *seam = nullptr;
    return seam;
}

} // namespace

DialogSeam &dialogSeam()
{
    static QtDialogs real;
    DialogSeam *seam = installedSeam();
    return seam ? *seam : real;
}

void setDialogSeam(DialogSeam *seam)
{
    installedSeam() = seam;
}

QColor colorFromBgr(unsigned value)
{
    // Red is the lowest byte: 0x00FF8000 gives red 0, green 128, blue 255.
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

bool TOpenDialog::execute()
{
    auto chosen = dialogSeam().openFileName(m_owner, fileName);
    if (!chosen)
        return false;
    fileName = *chosen;
    return true;
}

bool TSaveDialog::execute()
{
    auto chosen = dialogSeam().saveFileName(m_owner, fileName, defaultExt);
    if (!chosen)
        return false;
    fileName = *chosen;
    // With defaultExt "txt", "notes" becomes "notes.txt" while "notes.bak" stays. "notes." also
    // has an empty suffix, so the last test is what keeps it unchanged.
    if (!defaultExt.isEmpty() && QFileInfo(fileName).suffix().isEmpty() &&
        !fileName.endsWith(QLatin1Char('.')))
        fileName += QLatin1Char('.') + defaultExt;
    return true;
}

bool TColorDialog::execute()
{
    auto chosen = dialogSeam().color(m_owner, color, customColors);
    if (!chosen)
        return false;
    color = *chosen;
    return true;
}

QMessageBox::StandardButton messageDialog(const QString &text, QMessageBox::Icon icon,
                                          QMessageBox::StandardButtons buttons, const QString &caption)
{
    return dialogSeam().message(nullptr, icon, caption, text, buttons);
}

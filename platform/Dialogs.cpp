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
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setDefaultSuffix(defaultExt);
        dialog.selectFile(initial);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().first();
    }

    std::optional<QColor> color(QWidget *parent, const QColor &initial, QList<QColor> &custom) override
    {
        for (int i = 0; i < custom.size() && i < QColorDialog::customCount(); ++i)
            QColorDialog::setCustomColor(i, custom[i]);
        QColorDialog dialog(initial, parent);
        const bool accepted = dialog.exec() == QDialog::Accepted;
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
        box.setTextFormat(Qt::PlainText);
        box.setWindowModality(Qt::ApplicationModal);
        if (!parent) {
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
    if (!defaultExt.isEmpty() && QFileInfo(fileName).suffix().isEmpty() &&
        !fileName.endsWith(QLatin1Char('.')))
        fileName += QLatin1Char('.') + defaultExt;
    return true;
}

bool TColorDialog::execute()
{
    // slots named "ColorA".."ColorP"; values are platform colours 0x00BBGGRR in hexadecimal
    QList<QColor> custom(16, QColor(Qt::white));
    QList<bool> named(16, false);
    for (const QString &entry : customColors) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        if (eq != 6 || !entry.startsWith(QLatin1String("Color")))
            continue;
        const int slot = entry.at(5).toUpper().unicode() - 'A';
        bool ok = false;
        const unsigned value = entry.mid(eq + 1).toUInt(&ok, 16);
        if (slot >= 0 && slot < 16 && ok) {
            custom[slot] = colorFromBgr(value);
            named[slot] = true;
        }
    }
    auto chosen = dialogSeam().color(m_owner, color, custom);
    // keep the custom colours the user defined for the next opening
    QStringList entries;
    for (int i = 0; i < 16; ++i) {
        if (!named[i] && custom[i] == QColor(Qt::white))
            continue;
        const QColor &c = custom[i];
        const unsigned bgr = unsigned(c.blue()) << 16 | unsigned(c.green()) << 8 | unsigned(c.red());
        entries << QStringLiteral("Color%1=%2")
                       .arg(QChar('A' + i))
                       .arg(QString::number(bgr, 16).rightJustified(6, QLatin1Char('0')).toUpper());
    }
    customColors = entries;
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

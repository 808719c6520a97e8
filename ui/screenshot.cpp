// Renders the main window with a small sample list into a PNG file (offscreen).
// Usage: quenlo_screenshot OUTPUT.png
#include "Application.h"
#include "Cp1251.h"
#include "Unit1.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    // Must be set before the QApplication is constructed, which chooses its platform plugin then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString output = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[1]));
    QApplication app(argc, argv);
    initializePlatform();
    setApplicationTitle(QStringLiteral("Quenlo by Kelmoth"));

    // Declared before the form, so it is destroyed after it and the folder is still there while
    // the form exists.
    QTemporaryDir folder; // the sample never touches the user's store
    TForm1 form(folder.path().toStdString());
    // Fills the fields and clicks Button1, so a sample takes the same path as a user's item. type
    // and done are entry numbers in the two boxes, counted from 0.
    const auto add = [&form](int type, const char *name, int done, const char *text) {
        form.ComboBox1->setItemIndex(type);
        form.ComboBox2->setItemIndex(done);
        form.Edit1->setTextBytes(toCp1251(QString::fromUtf8(name)));
        form.Memo1->setPlainText(QString::fromUtf8(text));
        form.Button1->click();
    };
    add(0, "Падение при сохранении", 0, "Сохранение пустого списка\nбольше не падает");
    add(1, "Экспорт в текст", 1, "Список изменений в текстовом файле");
    add(1, "Настройки цветов", 1, "Окно выбора двух цветов");
    add(2, "Сетевой режим", 1, "Отложено");
    add(0, "Прокрутка таблицы", 0, "");
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    // Row 0 is the header, so row 2 is the second sample, "Экспорт в текст". The click fills the
    // fields on the right for the picture.
    QTest::mouseClick(form.StringGrid1, Qt::LeftButton, {}, form.StringGrid1->cellRect(1, 2).center());
    QTest::qWait(50);
    // The result is kept, so that the list is cleared below even when saving failed.
    const bool saved = form.grab().save(output, "PNG");
    form.Button7->click(); // leave nothing to store
    return saved ? 0 : 1;
}

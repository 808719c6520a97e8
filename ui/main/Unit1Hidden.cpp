// The hidden commands of the main window: Save, Load, Export and Settings.
#include "Unit1.h"

#include "DataFile.h"
#include "Export.h"
#include "Unit2.h"

#include <QFile>
#include <memory>

namespace {

// The file a dialog chose. The dialog gives a full path; a relative one would be of the current
// folder, where the dialog starts.
FilePath localName(const QString &fileName)
{
    return FilePath(QFile::encodeName(fileName).toStdString());
}

} // namespace

void TForm1::Button3Click(QObject *)
{
    if (SaveDialog1->Execute())
        SaveItems(Cells(), NextRow, localName(SaveDialog1->FileName));
}

void TForm1::Button4Click(QObject *)
{
    if (!OpenDialog1->Execute())
        return;
    // read aside: the list is taken over only once the whole file was read
    ItemTable loaded;
    int32_t count = 1;
    if (!LoadItems(loaded, localName(OpenDialog1->FileName), count)) {
        MessageDlg(QStringLiteral("Ошибка открытия"), QMessageBox::Critical,
                   QMessageBox::Ok | QMessageBox::Cancel, QStringLiteral("Error"));
        return;
    }
    ItemTable &cells = Cells();
    for (int32_t r = 1; r < count; ++r) {
        for (int32_t c = 0; c < ColumnCount; ++c) {
            if (cells.cell(c, r) != loaded.cell(c, r))
                cells.setCell(c, r, loaded.cell(c, r));
        }
    }
    // nothing of the previous list stays behind the loaded one
    cells.clearRows(count, cells.storedRows() - 1);
    NextRow = count;
}

void TForm1::Button6Click(QObject *)
{
    // the table stays sorted also when the dialog is cancelled
    SortByDone(Cells(), NextRow);
    if (SaveDialog2->Execute())
        WriteExport(Cells(), NextRow, localName(SaveDialog2->FileName));
}

void TForm1::Button8Click(QObject *)
{
    // the command owns the window it creates and destroys it when it ends, however it ends;
    // Form2 empties itself then
    std::unique_ptr<TForm2> created;
    if (!Form2) {
        created = std::make_unique<TForm2>();
        Form2 = created.get();
    }
    Form2->ShowModal();
}

// The hidden commands of the main window: Save, Load, Export and Settings.
#include "Unit1.h"

#include "DataFile.h"
#include "Export.h"
#include "ListCommands.h"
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
    if (SaveDialog1->execute())
        SaveItems(m_list, localName(SaveDialog1->fileName));
}

void TForm1::Button4Click(QObject *)
{
    if (!OpenDialog1->execute())
        return;
    // read aside: the list is taken over only once the whole file was read
    ItemList loaded;
    if (!LoadItems(loaded, localName(OpenDialog1->fileName))) {
        messageDialog(QStringLiteral("Ошибка открытия"), QMessageBox::Critical,
                      QMessageBox::Ok | QMessageBox::Cancel, QStringLiteral("Error"));
        return;
    }
    ReplaceList(m_list, loaded);
}

void TForm1::Button6Click(QObject *)
{
    // the table stays sorted also when the dialog is cancelled
    SortByDone(m_list);
    if (SaveDialog2->execute())
        WriteExport(m_list, localName(SaveDialog2->fileName));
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
    Form2->showModal();
}

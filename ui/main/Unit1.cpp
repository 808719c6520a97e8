/*
 * Builds the main window and turns its events into changes of one item list. The handlers set in
 * bindEvents pass what the user does to the list's rules, such as AddItem and DeleteItem, and
 * writes to the cells come back through the table's listener to repaint the grid. Edits in the
 * fields go to the row kept in SelectedRow, which the grid's selection sets. The constructor
 * creates the controls, then binds them, then loads the store, and each step needs the one before
 * it. Closing stores the list, and a second failed close of the window falls back to a rescue
 * file.
 */
#include "Unit1.h"

#include "Accessible.h"
#include "Cp1251.h"
#include "DataFile.h"
#include "FullText.h"
#include "ItemEditor.h"
#include "ListCommands.h"
#include "Rescue.h"
#include "Vocabulary.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

QPointer<TForm1> Form1;

const QColor DoneColor = colorFromBgr(0xCCFFCC);
// The bytes stand in the order blue, green, red: 0xCCCCFF is blue CC, green CC and red FF. Read as
// RGB it would be a light blue, while 0xCCFFCC above reads the same both ways.
const QColor NotDoneColor = colorFromBgr(0xCCCCFF);

namespace {

TLabel *makeLabel(QWidget *parent, const char *name, int left, int top, int width, int height,
                  const QString &caption, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop)
{
    auto *label = placeControl(new TLabel(parent), name, left, top, width, height);
    label->setText(caption);
    label->setAlignment(alignment);
    return label;
}

// What a screen reader says of a row after a command: its item's name, or that it is empty.
QString spokenRow(const ItemTable &cells, int row)
{
    // The table keeps its text as CP1251 bytes, so a name is converted before it is shown or
    // spoken. A name A in row 3 gives "A, строка 3", and an empty row 3 gives "строка 3 пуста".
    const QString name = fromCp1251(cells.cell(ColName, row));
    return name.isEmpty() ? QStringLiteral("строка %1 пуста").arg(row)
                          : QStringLiteral("%1, строка %2").arg(name).arg(row);
}

} // namespace

TForm1::TForm1(const std::string &folder) : m_store(folder)
{
    setObjectName(QStringLiteral("Form1"));
    setCaption(QStringLiteral("Quenlo v1.0 [rc1] by Kelmoth"));
    setClientSize(668, 389);
    createControls();
    // Binding comes before FormCreate, so that the cells written there already reach the grid
    // through cellWritten. It comes after createControls because it follows the pointers to the
    // controls.
    bindEvents();
    guardedCall([this] { FormCreate(this); });
    // conflict copies beside the list are named once the window is up
    if (std::vector<std::string> copies = m_store.conflictCopies(); !copies.empty())
        runWhenFirstShown(this, [this, copies] { tellConflictCopies(copies); });
}

void TForm1::createControls()
{
    // The grid shows the window's own table, not a copy. Its 20 rows are the header row 0 and the
    // item rows 1 to 19.
    StringGrid1 =
        placeControl(new TStringGrid(this, m_list.cells, 3, 20, 110, 18), "StringGrid1", 0, 0, 338, 385);

    Label1 = makeLabel(this, "Label1", 392, 8, 138, 13, QStringLiteral("Короткое название пункта"));
    Edit1 = placeControl(new TEdit(this), "Edit1", 392, 24, 273, 21);
    Edit1->setTextBytes(words::DefaultName);
    Edit1->setMaxLength(NameFieldSize - 1); // what a record holds, so that no name is cut at close

    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    Label2 = makeLabel(this, "Label2", 409, 48, 64, 17, QStringLiteral("Тип пункта"), right);
    ComboBox1 = placeControl(new TComboBox(this), "ComboBox1", 480, 48, 185, 21);
    ComboBox1->setItemsBytes({std::begin(words::TypeWords), std::end(words::TypeWords)});
    // Both boxes start on their second entry, so Button1 has a type and a done word to take even
    // when the user picks neither. No handler is bound yet, so this writes nothing into the list.
    ComboBox1->setItemIndex(1);

    Label3 = makeLabel(this, "Label3", 409, 72, 64, 17, QStringLiteral("Выполнено?"), right);
    ComboBox2 = placeControl(new TComboBox(this), "ComboBox2", 480, 72, 185, 21);
    ComboBox2->setItemsBytes({std::begin(words::DoneWords), std::end(words::DoneWords)});
    ComboBox2->setItemIndex(1);

    Label4 = makeLabel(this, "Label4", 344, 96, 141, 13, QStringLiteral("Полное содержание пункта"));
    Memo1 = placeControl(new TMemo(this), "Memo1", 344, 112, 321, 185);
    Memo1->addLineBytes(toCp1251(QStringLiteral("Введите полное описание записи")));
    Memo1->maxLines = LineSlots - 1; // the slot after the last line holds the end marker
    Memo1->maxLineLength = LineSlotSize - 1;
    Memo1->acceptsLine = LineReadsBack; // what is typed must come back from the store as typed

    SpinButton1 = placeControl(new TSpinButton(this), "SpinButton1", 344, 8, 41, 65);

    Button1 = makeButton(this, "Button1", 360, 304, 75, 25, QStringLiteral("Добавить"));
    Button5 = makeButton(this, "Button5", 480, 304, 75, 25, QStringLiteral("Удалить"));
    Button7 = makeButton(this, "Button7", 560, 304, 105, 25, QStringLiteral("Очищение списка"));
    Button8 = makeButton(this, "Button8", 344, 352, 75, 25, QStringLiteral("Настройки"));
    Button3 = makeButton(this, "Button3", 432, 352, 75, 25, QStringLiteral("Сохранить"));
    Button4 = makeButton(this, "Button4", 512, 352, 75, 25, QStringLiteral("Загрузить"));
    Button6 = makeButton(this, "Button6", 592, 352, 75, 25, QStringLiteral("Экспорт"));
    // These four are hidden, not left out: the accessible names, the tab order and bindEvents use
    // their pointers, so each must exist.
    for (TButton *hidden : {Button8, Button3, Button4, Button6})
        hidden->setVisible(false);
    // Button6 is disabled as well as hidden, so making it visible would not be enough to use it.
    Button6->setEnabled(false);

    // The dialogs are members of TForm1, destroyed before its TForm base, so none of them outlives
    // the window it was given.
    OpenDialog1 = std::make_unique<TOpenDialog>(this);
    SaveDialog1 = std::make_unique<TSaveDialog>(this);
    SaveDialog2 = std::make_unique<TSaveDialog>(this);
    SaveDialog2->defaultExt = QStringLiteral("txt");

    // names a screen reader says: the label beside a field, the text of a button
    StringGrid1->setAccessibleName(QStringLiteral("Список пунктов"));
    StringGrid1->emptyCellName = QStringLiteral("пусто");
    SpinButton1->setAccessibleName(QStringLiteral("Переместить пункт"));
    SpinButton1->upName = QStringLiteral("Вверх");
    SpinButton1->downName = QStringLiteral("Вниз");
    SpinButton1->arrowHint = QStringLiteral("перемещает выбранный пункт; влево и вправо выбирают стрелку");
    // Each field takes its spoken name from the label's caption, so the two can't drift apart. The
    // captions must be set before this loop, as must the buttons' texts for the next one.
    for (auto [label, field] : {std::pair<TLabel *, QWidget *>{Label1, Edit1},
                                {Label2, ComboBox1},
                                {Label3, ComboBox2},
                                {Label4, Memo1}}) {
        label->setBuddy(field);
        field->setAccessibleName(label->text());
    }
    for (TButton *button : {Button1, Button5, Button7, Button8, Button3, Button4, Button6})
        button->setAccessibleName(button->text());

    // what each control does, shown while the pointer rests on it; screen readers speak none of
    // it, which would come on every focus
    setHint(Edit1, QStringLiteral("Название нового пункта: его берёт только «Добавить»; "
                                  "выбранный пункт оно не переименовывает"));
    // This hint tells the user what ComboBoxChange does with the result of DoneBoxAfterTypePick. A
    // change to that rule needs a change of the words here.
    setHint(ComboBox1, QStringLiteral("Тип выбранного пункта; меняется сразу. «отменено» ставит «нет» и "
                                      "отключает «Выполнено?», «исправление» и «добавление» ставят «да»"));
    setHint(ComboBox2, QStringLiteral("Выполнен ли выбранный пункт; меняется сразу"));
    setHint(Memo1, QStringLiteral("Полный текст выбранного пункта; меняется по мере ввода"));
    // The number 19 in this hint is the last item row of a grid of 20 rows. It is written out, so
    // a different row count in the grid's construction must be carried over by hand.
    setHint(Button1, QStringLiteral("Добавляет поля новым пунктом в конец списка. Если таблица заполнена, "
                                    "сначала щёлкните строку заголовков, иначе поля правят пункт 19"));
    setHint(Button5, QStringLiteral("Удаляет выбранный пункт"));
    setHint(Button7, QStringLiteral("Сразу очищает весь список, без вопроса"));
    setHint(SpinButton1, QStringLiteral("Перемещает выбранный пункт вверх или вниз"));

    setTabOrderList({StringGrid1, Edit1, ComboBox1, ComboBox2, Button1, Button3, Button4, Button5,
                     SpinButton1, Button6, Button7, Button8, Memo1});
}

void TForm1::bindEvents()
{
    onCloseQuery = [this](QObject *s, bool &canClose) { FormCloseQuery(s, canClose); };
    // Items start at row 1, under the header, so NextRow 1 means an empty list and NextRow 2 one
    // item. An empty list writes no file and gives an empty path, which rescueAfterFailedClose
    // takes as nothing to tell. Otherwise the list is written and the path of the file is given.
    onRescue = [this] {
        return m_list.NextRow > 1 ? QFile::decodeName(WriteRescueStore(m_list).c_str()) : QString();
    };
    StringGrid1->onSelectCell = [this](int c, int r, bool &can) {
        StringGrid1SelectCell(StringGrid1, c, r, can);
    };
    StringGrid1->onClick = [this](QObject *s) { StringGrid1Click(s); };
    StringGrid1->onDblClick = [this](QObject *s) { StringGrid1DblClick(s); };
    StringGrid1->onDrawCell = [this](int c, int r, const QRect &rect, TGridDrawState state) {
        StringGrid1DrawCell(StringGrid1, c, r, rect, state);
    };
    m_list.cells.setListener([this](int32_t col, int32_t row) { cellWritten(col, row); });
    // Both boxes share one handler, which tells them apart by the sender.
    ComboBox1->onChange = [this](QObject *s) { ComboBoxChange(s); };
    ComboBox2->onChange = [this](QObject *s) { ComboBoxChange(s); };
    Memo1->onChange = [this](QObject *s) { Memo1Change(s); };
    SpinButton1->onUpClick = [this](QObject *s) { SpinButton1UpClick(s); };
    SpinButton1->onDownClick = [this](QObject *s) { SpinButton1DownClick(s); };
    Button1->onClick = [this](QObject *s) { Button1Click(s); };
    Button5->onClick = [this](QObject *s) { Button5Click(s); };
    Button7->onClick = [this](QObject *s) { Button7Click(s); };
    Button3->onClick = [this](QObject *s) { Button3Click(s); };
    Button4->onClick = [this](QObject *s) { Button4Click(s); };
    Button6->onClick = [this](QObject *s) { Button6Click(s); };
    Button8->onClick = [this](QObject *s) { Button8Click(s); };
}

void TForm1::cellWritten(int32_t col, int32_t row)
{
    StringGrid1->cellChanged(col, row);
    // StringGrid1DrawCell reads the row's done word for each cell it paints, so the neighbours'
    // colour goes stale although their own text has not changed.
    if (col == ColDone)
        for (int c = 0; c < StringGrid1->colCount(); ++c)
            StringGrid1->invalidateCell(c, row);
}

void TForm1::FormCreate(QObject *)
{
    m_list.cells.setCell(ColType, 0, words::HeaderType);
    m_list.cells.setCell(ColName, 0, words::HeaderName);
    m_list.cells.setCell(ColDone, 0, words::HeaderDone);
    // The widths add up to 80 + 200 + 50 = 330, which leaves 8 of the grid's 338 pixels.
    StringGrid1->setColWidth(0, 80);
    StringGrid1->setColWidth(1, 200);
    StringGrid1->setColWidth(2, 50);
    // Loading comes last, so the titles and widths are in place even when it throws and the
    // constructor's guardedCall ends FormCreate early.
    m_store.start(m_list);
}

void TForm1::FormCloseQuery(QObject *, bool &CanClose)
{
    // Refused until the last line: an exception from closeStore or from the rescue leaves this
    // method with CanClose still false.
    CanClose = false;
    if (m_windowClosing && m_closeFailed) {
        // asked again after the error box: the user could not mend the cause, or chose not to
        try {
            // The ordinary store is tried once more first, since the user may have mended the
            // cause after the error box. The rescue file is written only if this fails too.
            closeStore();
        } catch (...) {
            // When the rescue returns, the close goes on and is allowed. When it throws,
            // m_closeFailed stays set, so the next close of the window tries the store and then
            // the rescue again.
            rescueAfterFailedClose(currentExceptionMessage());
        }
    } else {
        // Set before the attempt, so that it stays true if closeStore throws. The first failed
        // close of the window thus leaves it true, and the second takes the branch above. A query
        // that does not come from the window sets it to false, so its failure does not count
        // towards the rescue.
        m_closeFailed = m_windowClosing;
        closeStore();
    }
    m_closeFailed = false;
    CanClose = true;
}

void TForm1::closeEvent(QCloseEvent *e)
{
    // FormCloseQuery picks its branch by this flag, so it must be set before the base class
    // handles the event and cleared once that is done.
    m_windowClosing = true;
    TForm::closeEvent(e);
    m_windowClosing = false;
}

void TForm1::closeStore()
{
    const CloseOutcome outcome = m_store.close(m_list);
    // A conflict copy counts as a successful close: the list is on disk, under another name, so
    // the user is told and the window may go. An exception from the store's close skips this and
    // reaches FormCloseQuery.
    if (!outcome.conflictCopy.empty())
        tellConflictCopy(QFile::decodeName(outcome.conflictCopy.c_str()));
}

void TForm1::rescueAfterFailedClose(const QString &failure)
{
    // This call writes the file. If it throws, no notice is shown and the exception passes through
    // FormCloseQuery, which keeps the window open.
    const QString where = onRescue();
    if (where.isEmpty())
        return; // an empty list: nothing to lose
    showNotice(QStringLiteral("Список не удалось сохранить в его папке: %1\n\nЧтобы он не потерялся, он "
                              "записан в файл «%2». Чтобы вернуться к нему, скопируйте этот файл в папку "
                              "списка под именем quenlo.qnz.")
                   .arg(errorBoxText(failure), where),
               QStringLiteral("the list could not be stored in %1 (%2); it was written to %3")
                   .arg(QFile::decodeName(m_store.folder().c_str()), failure, where));
}

namespace {

// How to look into a conflict copy and take its items over, for the boxes that name one.
const QString TakingItemsOver =
    QStringLiteral("Чтобы посмотреть такую копию, скопируйте её в пустую папку под именем quenlo.qnz и "
                   "запустите программу в той папке. Нужные пункты добавьте в этот список, а копию затем "
                   "удалите.");

} // namespace

void TForm1::tellConflictCopy(const QString &copy)
{
    // The box gives just the file name, as its text already says that the copy lies beside the
    // list. The other text gives the whole path.
    const QString name = QFileInfo(copy).fileName();
    showNotice(QStringLiteral("Пока программа работала, список в этой папке был изменён на другом "
                              "компьютере. Тот список сохранён как есть, а список этого компьютера "
                              "записан рядом, в файл «%1».\n\n")
                       .arg(name) +
                   TakingItemsOver,
               QStringLiteral("the list in %1 was changed on another computer while this program ran; it was "
                              "kept, and this computer's list was written to %2")
                   .arg(QFile::decodeName(m_store.folder().c_str()), copy));
}

void TForm1::tellConflictCopies(const std::vector<std::string> &copies)
{
    // At most three copies are named and the rest are counted: five copies give three names and "
    // и ещё 2", three give the names alone.
    constexpr size_t Named = 3;
    QStringList names;
    for (size_t i = 0; i < std::min(copies.size(), Named); ++i)
        names << QStringLiteral("«%1»").arg(QFile::decodeName(copies[i].c_str()));
    QString list = names.join(QStringLiteral(", "));
    // The test also guards the subtraction: the sizes are unsigned, so 2 - 3 would wrap to a huge
    // number.
    if (copies.size() > Named)
        list += QStringLiteral(" и ещё %1").arg(copies.size() - Named);
    showNotice(QStringLiteral("Рядом со списком лежат копии, записанные, когда список меняли на двух "
                              "компьютерах сразу: %1. В них могут быть пункты, которых нет в этом "
                              "списке.\n\n")
                       .arg(list) +
                   TakingItemsOver,
               QStringLiteral("conflict copies of the list lie beside it: ") +
                   names.join(QStringLiteral(", ")));
}

namespace {

// Black, or white where the background is too dark for black text to read (a dark palette's
// colours); black on the light row colours and on the usual highlight.
QColor textColorOn(const QColor &background)
{
    const auto linear = [](double c) {
        // Turns an sRGB channel from 0 to 1 into linear light, which the weights below need.
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so black gives 0 and white 1. The table's light red gives about
    // 0.69 and its light green about 0.89, so both get black text; pure blue gives 0.07 and gets
    // white.
    const double luminance = 0.2126 * linear(background.redF()) + 0.7152 * linear(background.greenF()) +
                             0.0722 * linear(background.blueF());
    // where black and white contrast equally with the background
    return luminance >= 0.179 ? QColor(Qt::black) : QColor(Qt::white);
}

} // namespace

void TForm1::StringGrid1DrawCell(QObject *, int ACol, int ARow, const QRect &Rect, TGridDrawState State)
{
    TCanvas &canvas = *StringGrid1->canvas();
    const std::string &done = m_list.cells.cell(ColDone, ARow);
    const std::string &text = m_list.cells.cell(ACol, ARow);
    const int x = Rect.left() + 3;
    const int y = Rect.top() + 2;
    // The header and rows without a done word get nothing from this block; they are drawn here
    // only when selected.
    if (ARow > 0 && !done.empty()) {
        canvas.brushColor = IsDoneText(done) ? DoneColor : NotDoneColor;
        canvas.fontColor = Qt::black; // not the palette's text colour, which a dark theme makes light
        canvas.textRect(Rect, x, y, text);
    }
    if (State == TGridDrawState::Selected) {
        if (ARow > 0) {
            // A selected cell takes its row's colour where there is a done word. Without one the
            // brush stays as it was when the handler was called, which may be dark, so the text
            // colour is worked out from the brush and not fixed.
            if (!done.empty())
                canvas.brushColor = IsDoneText(done) ? DoneColor : NotDoneColor;
            canvas.fontColor = textColorOn(canvas.brushColor);
        }
        canvas.textRect(Rect, x, y, text);
    }
}

void TForm1::StringGrid1SelectCell(QObject *, int, int ARow, bool &CanSelect)
{
    // The fields' handlers and the item commands work on this row, not on one they ask the grid
    // for. The header may be selected too, which brings the value back to 0.
    SelectedRow = ARow;
    CanSelect = true;
}

void TForm1::StringGrid1Click(QObject *)
{
    // A negative index, or no lines, means that the row has nothing to show in that control, which
    // then keeps what it held. The name is set in any case, also when empty.
    const ShownFields fields = FieldsOfRow(m_list, SelectedRow);
    // Edit1 has no change handler, so what is typed over this name stays out of the row;
    // Button1Click reads it for a new item.
    Edit1->setTextBytes(fields.name);
    if (fields.typeIndex >= 0)
        ComboBox1->setItemIndex(fields.typeIndex);
    if (fields.doneIndex >= 0)
        ComboBox2->setItemIndex(fields.doneIndex);
    // Clearing raises no change, which would wipe the row's text; each line then raises
    // Memo1Change, which writes the lines so far back into the row.
    if (fields.lines)
        Memo1->loadLines(*fields.lines);
}

void TForm1::StringGrid1DblClick(QObject *)
{
    // ToggleDone changes the row and gives the entry that ComboBox2 should now show. A negative
    // result leaves the box alone.
    if (const int doneEntry = ToggleDone(m_list.cells, SelectedRow); doneEntry >= 0)
        ComboBox2->setItemIndex(doneEntry);
    StringGrid1->update();
}

void TForm1::ComboBoxChange(QObject *Sender)
{
    // The cast below is unchecked, so any other sender has to be turned away first.
    if (Sender != ComboBox1 && Sender != ComboBox2)
        return;
    const auto *box = static_cast<TComboBox *>(Sender);
    if (box == ComboBox1)
        if (const std::optional<DoneBoxState> done = DoneBoxAfterTypePick(ComboBox1->itemIndex())) {
            // This has to come before WriteChoice, which is handed ComboBox2's index: a type that
            // forces a done choice thus passes on the forced one, not the one shown before.
            ComboBox2->setItemIndex(done->index);
            ComboBox2->setEnabled(done->enabled);
        }
    const int32_t column = box == ComboBox1 ? ColType : ColDone;
    if (WriteChoice(m_list.cells, SelectedRow, column, box->itemIndex(), ComboBox2->itemIndex()))
        StringGrid1->update();
}

void TForm1::Memo1Change(QObject *)
{
    // The whole memo is written on each change, not just the edited line, so there is no separate
    // step to apply the text.
    SetFullText(m_list.cells, SelectedRow, Memo1->lineBytes());
}

void TForm1::Button1Click(QObject *)
{
    // The values go in the order type, name, done word, full text, and the boxes give their words,
    // not their indices. SelectedRow is not moved to the new row, so later edits in the memo still
    // go to the row selected before.
    const int32_t row = AddItem(m_list, {ComboBox1->selectedTextBytes(), Edit1->textBytes(),
                                         ComboBox2->selectedTextBytes(), MemoToText(Memo1->lineBytes())});
    announce(QStringLiteral("Добавлен пункт ") + spokenRow(m_list.cells, row));
}

void TForm1::Button5Click(QObject *)
{
    // Read before the deletion, after which this row holds another item or none.
    const QString name = fromCp1251(m_list.cells.cell(ColName, SelectedRow));
    if (DeleteItem(m_list, SelectedRow)) {
        // the selected row now holds the next item (or none): show it, so that edits go where
        // the user looks
        StringGrid1Click(StringGrid1);
        announce(QStringLiteral("Удалён пункт %1; ").arg(name) + spokenRow(m_list.cells, SelectedRow));
    } else {
        announce(QStringLiteral("Нечего удалять"));
    }
}

void TForm1::Button7Click(QObject *)
{
    // Only the list is cleared: this handler leaves the fields and SelectedRow as they are, so the
    // text in the fields can still be added as a new item.
    ClearList(m_list);
    announce(QStringLiteral("Список пуст"));
}

void TForm1::SpinButton1UpClick(QObject *)
{
    if (const std::optional<int32_t> row = MoveItemUp(m_list, SelectedRow)) {
        // The grid's selection goes along to the row where the item now stands. An empty result
        // means that nothing moved, and the selection stays.
        StringGrid1->setRow(*row);
        announce(spokenRow(m_list.cells, *row));
    } else {
        announce(QStringLiteral("Пункт не перемещён"));
    }
}

void TForm1::SpinButton1DownClick(QObject *)
{
    // The grid's row count is passed as the limit for a move downwards; MoveItemUp needs no such
    // number.
    if (const std::optional<int32_t> row = MoveItemDown(m_list, SelectedRow, StringGrid1->rowCount())) {
        StringGrid1->setRow(*row);
        announce(spokenRow(m_list.cells, *row));
    } else {
        announce(QStringLiteral("Пункт не перемещён"));
    }
}

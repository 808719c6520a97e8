#include "Unit1.h"

#include "Accessible.h"
#include "Cp1251.h"
#include "DataFile.h"
#include "FullText.h"
#include "Vocabulary.h"

#include <cmath>

QPointer<TForm1> Form1;

const QColor DoneColor = colorFromBgr(0xCCFFCC);
const QColor NotDoneColor = colorFromBgr(0xCCCCFF);

namespace {

template <class T> T *place(T *control, const char *name, int left, int top, int width, int height)
{
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(left, top, width, height);
    return control;
}

TLabel *makeLabel(QWidget *parent, const char *name, int left, int top, int width, int height,
                  const QString &caption, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop)
{
    auto *label = place(new TLabel(parent), name, left, top, width, height);
    label->setText(caption);
    label->setAlignment(alignment);
    return label;
}

TButton *makeButton(QWidget *parent, const char *name, int left, int top, int width, int height,
                    const QString &caption)
{
    auto *button = place(new TButton(parent), name, left, top, width, height);
    button->setText(caption);
    return button;
}

// What a screen reader says of a row after a command: its item's name, or that it is empty.
QString spokenRow(const ItemTable &cells, int row)
{
    const QString name = fromCp1251(cells.cell(ColName, row));
    return name.isEmpty() ? QStringLiteral("строка %1 пуста").arg(row)
                          : QStringLiteral("%1, строка %2").arg(name).arg(row);
}

} // namespace

TForm1::TForm1(const std::string &folder) : m_store(folder)
{
    // a new main window starts from the initial state of the list
    NextRow = 1;
    SelectedRow = 0;

    setObjectName(QStringLiteral("Form1"));
    setCaption(QStringLiteral("Quenlo v1.0 [rc1] by Kelmoth"));
    setClientSize(668, 389);
    createControls();
    bindEvents();
    guardedCall([this] { FormCreate(this); });
}

TForm1::~TForm1() = default;

void TForm1::createControls()
{
    StringGrid1 = place(new TStringGrid(this, 3, 20, 110, 18), "StringGrid1", 0, 0, 338, 385);

    Label1 = makeLabel(this, "Label1", 392, 8, 138, 13, QStringLiteral("Короткое название пункта"));
    Edit1 = place(new TEdit(this), "Edit1", 392, 24, 273, 21);
    Edit1->setText(words::DefaultName);
    Edit1->setMaxLength(NameFieldSize - 1); // what a record holds, so that no name is cut at close

    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    Label2 = makeLabel(this, "Label2", 409, 48, 64, 17, QStringLiteral("Тип пункта"), right);
    ComboBox1 = place(new TComboBox(this), "ComboBox1", 480, 48, 185, 21);
    ComboBox1->setItems({std::begin(words::TypeWords), std::end(words::TypeWords)});
    ComboBox1->setItemIndex(1);

    Label3 = makeLabel(this, "Label3", 409, 72, 64, 17, QStringLiteral("Выполнено?"), right);
    ComboBox2 = place(new TComboBox(this), "ComboBox2", 480, 72, 185, 21);
    ComboBox2->setItems({std::begin(words::DoneWords), std::end(words::DoneWords)});
    ComboBox2->setItemIndex(1);

    Label4 = makeLabel(this, "Label4", 344, 96, 141, 13, QStringLiteral("Полное содержание пункта"));
    Memo1 = place(new TMemo(this), "Memo1", 344, 112, 321, 185);
    Memo1->Add(toCp1251(QStringLiteral("Введите полное описание записи")));
    Memo1->MaxLines = LineSlots - 1; // the slot after the last line holds the end marker
    Memo1->MaxLineLength = LineSlotSize - 1;

    SpinButton1 = place(new TSpinButton(this), "SpinButton1", 344, 8, 41, 65);

    Button1 = makeButton(this, "Button1", 360, 304, 75, 25, QStringLiteral("Добавить"));
    Button5 = makeButton(this, "Button5", 480, 304, 75, 25, QStringLiteral("Удалить"));
    Button7 = makeButton(this, "Button7", 560, 304, 105, 25, QStringLiteral("Очищение списка"));
    Button8 = makeButton(this, "Button8", 344, 352, 75, 25, QStringLiteral("Настройки"));
    Button3 = makeButton(this, "Button3", 432, 352, 75, 25, QStringLiteral("Сохранить"));
    Button4 = makeButton(this, "Button4", 512, 352, 75, 25, QStringLiteral("Загрузить"));
    Button6 = makeButton(this, "Button6", 592, 352, 75, 25, QStringLiteral("Экспорт"));
    for (TButton *hidden : {Button8, Button3, Button4, Button6})
        hidden->setVisible(false);
    Button6->setEnabled(false);

    OpenDialog1 = std::make_unique<TOpenDialog>(this);
    SaveDialog1 = std::make_unique<TSaveDialog>(this);
    SaveDialog2 = std::make_unique<TSaveDialog>(this);
    SaveDialog2->DefaultExt = QStringLiteral("txt");

    // names a screen reader says: the label beside a field, the text of a button
    StringGrid1->setAccessibleName(QStringLiteral("Список пунктов"));
    StringGrid1->EmptyCellName = QStringLiteral("пусто");
    SpinButton1->setAccessibleName(QStringLiteral("Переместить пункт"));
    SpinButton1->UpName = QStringLiteral("Вверх");
    SpinButton1->DownName = QStringLiteral("Вниз");
    SpinButton1->ArrowHint = QStringLiteral("перемещает выбранный пункт; влево и вправо выбирают стрелку");
    for (auto [label, field] : {std::pair<TLabel *, QWidget *>{Label1, Edit1},
                                {Label2, ComboBox1},
                                {Label3, ComboBox2},
                                {Label4, Memo1}}) {
        label->setBuddy(field);
        field->setAccessibleName(label->text());
    }
    for (TButton *button : {Button1, Button5, Button7, Button8, Button3, Button4, Button6})
        button->setAccessibleName(button->text());

    setTabOrderList({StringGrid1, Edit1, ComboBox1, ComboBox2, Button1, Button3, Button4, Button5,
                     SpinButton1, Button6, Button7, Button8, Memo1});
}

void TForm1::bindEvents()
{
    OnCloseQuery = [this](QObject *s, bool &canClose) { FormCloseQuery(s, canClose); };
    StringGrid1->OnSelectCell = [this](int c, int r, bool &can) {
        StringGrid1SelectCell(StringGrid1, c, r, can);
    };
    StringGrid1->OnClick = [this](QObject *s) { StringGrid1Click(s); };
    StringGrid1->OnDblClick = [this](QObject *s) { StringGrid1DblClick(s); };
    StringGrid1->OnDrawCell = [this](int c, int r, const QRect &rect, TGridDrawState state) {
        StringGrid1DrawCell(StringGrid1, c, r, rect, state);
    };
    // the done cell decides the colour of its whole row
    StringGrid1->setCellListener([this](int32_t col, int32_t row) {
        if (col == ColDone)
            for (int c = 0; c < StringGrid1->ColCount(); ++c)
                StringGrid1->InvalidateCell(c, row);
        else
            StringGrid1->InvalidateCell(col, row);
    });
    ComboBox1->OnChange = [this](QObject *s) { ComboBoxChange(s); };
    ComboBox2->OnChange = [this](QObject *s) { ComboBoxChange(s); };
    Memo1->OnChange = [this](QObject *s) { Memo1Change(s); };
    SpinButton1->OnUpClick = [this](QObject *s) { SpinButton1UpClick(s); };
    SpinButton1->OnDownClick = [this](QObject *s) { SpinButton1DownClick(s); };
    Button1->OnClick = [this](QObject *s) { Button1Click(s); };
    Button5->OnClick = [this](QObject *s) { Button5Click(s); };
    Button7->OnClick = [this](QObject *s) { Button7Click(s); };
    Button3->OnClick = [this](QObject *s) { Button3Click(s); };
    Button4->OnClick = [this](QObject *s) { Button4Click(s); };
    Button6->OnClick = [this](QObject *s) { Button6Click(s); };
    Button8->OnClick = [this](QObject *s) { Button8Click(s); };
}

void TForm1::FormCreate(QObject *)
{
    ItemTable &cells = Cells();
    cells.setCell(ColType, 0, words::HeaderType);
    cells.setCell(ColName, 0, words::HeaderName);
    cells.setCell(ColDone, 0, words::HeaderDone);
    StringGrid1->setColWidth(0, 80);
    StringGrid1->setColWidth(1, 200);
    StringGrid1->setColWidth(2, 50);
    m_store.start(cells, NextRow);
}

void TForm1::FormCloseQuery(QObject *, bool &CanClose)
{
    CanClose = false;
    m_store.close(Cells(), NextRow);
    CanClose = true;
}

namespace {

// Black, or white where the background is too dark for black text to read (a dark palette's
// colours); black on the light row colours and on the usual highlight.
QColor textColorOn(const QColor &background)
{
    const auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const double luminance = 0.2126 * linear(background.redF()) + 0.7152 * linear(background.greenF()) +
                             0.0722 * linear(background.blueF());
    // where black and white contrast equally with the background
    return luminance >= 0.179 ? QColor(Qt::black) : QColor(Qt::white);
}

} // namespace

void TForm1::StringGrid1DrawCell(QObject *, int ACol, int ARow, const QRect &Rect, TGridDrawState State)
{
    TCanvas &canvas = *StringGrid1->Canvas();
    const ItemTable &cells = Cells();
    const std::string &done = cells.cell(ColDone, ARow);
    const std::string &text = cells.cell(ACol, ARow);
    const int x = Rect.left() + 3;
    const int y = Rect.top() + 2;
    if (ARow > 0 && !done.empty()) {
        canvas.BrushColor = IsDoneText(done) ? DoneColor : NotDoneColor;
        canvas.FontColor = Qt::black; // not the palette's text colour, which a dark theme makes light
        canvas.TextRect(Rect, x, y, text);
    }
    if (State == TGridDrawState::Selected) {
        if (ARow > 0) {
            if (!done.empty())
                canvas.BrushColor = IsDoneText(done) ? DoneColor : NotDoneColor;
            canvas.FontColor = textColorOn(canvas.BrushColor);
        }
        canvas.TextRect(Rect, x, y, text);
    }
}

void TForm1::StringGrid1SelectCell(QObject *, int, int ARow, bool &CanSelect)
{
    SelectedRow = ARow;
    CanSelect = true;
}

void TForm1::StringGrid1Click(QObject *)
{
    const ItemTable &cells = Cells();
    // an item is loaded also without a short name, so that the memo shows the text it edits
    const bool itemRow = SelectedRow > 0 && SelectedRow < NextRow;
    if (SelectedRow > 0 && (itemRow || !cells.cell(ColName, SelectedRow).empty())) {
        Edit1->setText(cells.cell(ColName, SelectedRow));
        if (int i = TypeIndex(cells.cell(ColType, SelectedRow)); i >= 0)
            ComboBox1->setItemIndex(i);
        if (int i = DoneIndex(cells.cell(ColDone, SelectedRow)); i >= 0)
            ComboBox2->setItemIndex(i);
        Memo1->Clear();
        // each appended line rewrites the cell, so work on a copy taken first
        const std::string text = cells.cell(ColText, SelectedRow);
        TextToMemo(text, [this](const std::string &line) { Memo1->Add(line); });
    } else {
        Edit1->setText(words::DefaultName);
        ComboBox1->setItemIndex(1);
        ComboBox2->setItemIndex(1);
    }
}

void TForm1::StringGrid1DblClick(QObject *)
{
    if (SelectedRow > 0) {
        if (Cells().cell(ColDone, SelectedRow) == words::DoneYes) {
            Cells().setCell(ColDone, SelectedRow, words::DoneNo);
            ComboBox2->setItemIndex(1);
        } else {
            Cells().setCell(ColDone, SelectedRow, words::DoneYes);
            ComboBox2->setItemIndex(0);
        }
    }
    StringGrid1->update();
}

void TForm1::ComboBoxChange(QObject *Sender)
{
    // a typed text that begins no type selects no entry: a slip of a key must not wipe the
    // selected item's type, which no later pick could give back
    if (Sender == ComboBox1 && ComboBox1->ItemIndex() < 0)
        return;
    // likewise a done box without a selected entry leaves the done word, read as "not done" at
    // the next start although no colour shows it
    if (Sender == ComboBox2 && ComboBox2->ItemIndex() < 0)
        return;
    int column = 0;
    if (Sender == ComboBox1) {
        if (ComboBox1->SelectedText() == words::TypeCancelled) {
            ComboBox2->setItemIndex(1);
            ComboBox2->setEnabled(false);
        } else {
            ComboBox2->setItemIndex(0);
            ComboBox2->setEnabled(true);
        }
        column = ColType;
    } else if (Sender == ComboBox2) {
        column = ColDone;
    }
    const auto *sender = dynamic_cast<TComboBox *>(Sender); // none for another control
    if (sender && SelectedRow >= 1 && !Cells().cell(ColType, SelectedRow).empty()) {
        Cells().setCell(column, SelectedRow, sender->SelectedText());
        Cells().setCell(ColDone, SelectedRow, ComboBox2->SelectedText());
        StringGrid1->update();
    }
}

void TForm1::Memo1Change(QObject *)
{
    Cells().setCell(ColText, SelectedRow, MemoToText(Memo1->Lines()));
}

void TForm1::Button1Click(QObject *)
{
    const int32_t r = NextRow;
    ItemTable &cells = Cells();
    cells.setCell(ColType, r, ComboBox1->SelectedText());
    cells.setCell(ColName, r, Edit1->Text());
    cells.setCell(ColDone, r, ComboBox2->SelectedText());
    cells.setCell(ColText, r, MemoToText(Memo1->Lines()));
    NextRow = r + 1;
    announce(QStringLiteral("Добавлен пункт ") + spokenRow(cells, r));
}

void TForm1::Button5Click(QObject *)
{
    if (SelectedRow >= 1 && SelectedRow < NextRow) {
        const QString deleted = fromCp1251(Cells().cell(ColName, SelectedRow));
        RemoveRow(Cells(), SelectedRow, NextRow);
        // the selected row now holds the next item (or none): show it, so that edits go where
        // the user looks
        StringGrid1Click(StringGrid1);
        announce(QStringLiteral("Удалён пункт %1; ").arg(deleted) + spokenRow(Cells(), SelectedRow));
    } else {
        announce(QStringLiteral("Нечего удалять"));
    }
}

void TForm1::Button7Click(QObject *)
{
    ClearList(Cells(), NextRow);
    announce(QStringLiteral("Список пуст"));
}

void TForm1::SpinButton1UpClick(QObject *)
{
    const int32_t s = SelectedRow;
    if (s > 1 && s < NextRow && !Cells().cell(ColType, s - 1).empty() &&
        Cells().cell(ColType, s - 1) != words::HeaderType) {
        SwapRows(Cells(), s, s - 1);
        StringGrid1->setRow(s - 1);
        announce(spokenRow(Cells(), s - 1));
    } else {
        announce(QStringLiteral("Пункт не перемещён"));
    }
}

void TForm1::SpinButton1DownClick(QObject *)
{
    const int32_t s = SelectedRow;
    if (s >= 1 && s + 1 < StringGrid1->RowCount() && !Cells().cell(ColType, s + 1).empty()) {
        SwapRows(Cells(), s, s + 1);
        StringGrid1->setRow(s + 1);
        announce(spokenRow(Cells(), s + 1));
    } else {
        announce(QStringLiteral("Пункт не перемещён"));
    }
}

// The settings window's controls and their handlers.
#include "Unit2.h"

QPointer<TForm2> Form2;

namespace {

// Left edge and size are fixed, so the labels line up in one column and a caller gives only the
// top.
TLabel *makeLabel(QWidget *parent, const char *name, int top, const QString &caption)
{
    auto *label = placeControl(new TLabel(parent), name, 8, top, 161, 25);
    label->setText(caption);
    label->setAlignment(Qt::AlignCenter);
    // opaque, in the face colour of the window until a colour is chosen
    label->setBackgroundColor(parent->palette().color(QPalette::Window));
    return label;
}

std::unique_ptr<TColorDialog> makeColorDialog(QWidget *owner)
{
    // The caller owns the dialog through the returned pointer, although owner is passed to it too.
    auto dialog = std::make_unique<TColorDialog>(owner);
    // the first two custom colours: the table's light green and light red
    dialog->customColors[0] = colorFromBgr(0xCCFFCC);
    dialog->customColors[1] = colorFromBgr(0xCCCCFF);
    return dialog;
}

} // namespace

TForm2::TForm2() : TForm(nullptr, TFormKind::Dialog)
{
    setObjectName(QStringLiteral("Form2"));
    setCaption(QStringLiteral("Настройки"));
    setClientSize(262, 227);

    Label1 = makeLabel(this, "Label1", 8, QStringLiteral("Цвет выполненных пунктов"));
    Label2 = makeLabel(this, "Label2", 48, QStringLiteral("Цвет невыполненных пунктов"));
    Button2 = makeButton(this, "Button2", 176, 8, 83, 25, QStringLiteral("Выбрать цвет"));
    Button3 = makeButton(this, "Button3", 176, 48, 83, 25, QStringLiteral("Выбрать цвет"));
    Button1 = makeButton(this, "Button1", 184, 200, 75, 25, QStringLiteral("Закрыть"));
    // Each colour has its own dialog, so a choice made for one does not become the starting colour
    // of the other.
    ColorDialog1 = makeColorDialog(this);
    ColorDialog2 = makeColorDialog(this);

    setTabOrderList({Button1, Button2, Button3});
    setCancelButton(Button1); // Escape closes the window as "Закрыть" does
    // Focus starts on the closing button, which is also first in the tab order.
    Button1->setFocus();

    Button1->onClick = [this](QObject *s) { Button1Click(s); };
    Button2->onClick = [this](QObject *s) { Button2Click(s); };
    Button3->onClick = [this](QObject *s) { Button3Click(s); };
    FormCreate(this);
}

TForm2::~TForm2() = default;

void TForm2::FormCreate(QObject *)
{
    // The constructor calls this last, because both dialogs must exist by now. Only the dialogs
    // get these starting colours; the labels keep the window's face colour until a choice is made.
    ColorDialog1->color = colorFromBgr(0xCCFFCC);
    ColorDialog2->color = colorFromBgr(0xCCCCFF);
}

void TForm2::Button1Click(QObject *)
{
    // Ends the showModal call that opened the window; the command that made that call then
    // destroys the window if it had created it.
    close();
}

void TForm2::Button2Click(QObject *)
{
    // A cancelled dialog gives false, and the label keeps the colour it had.
    if (ColorDialog1->execute())
        Label1->setBackgroundColor(ColorDialog1->color);
}

void TForm2::Button3Click(QObject *)
{
    if (ColorDialog2->execute())
        Label2->setBackgroundColor(ColorDialog2->color);
}

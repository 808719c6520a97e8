// The settings window: two colour pickers whose choices only colour its own labels.
#pragma once

#include "Dialogs.h"
#include "Forms.h"
#include "StdCtrls.h"

#include <QPointer>
#include <memory>

class TForm2 : public TForm {
  public:
    // Builds the window with its controls and runs FormCreate.
    TForm2();
    ~TForm2() override;

    TLabel *Label1;
    TLabel *Label2;
    TButton *Button2;
    TButton *Button3;
    TButton *Button1;
    std::unique_ptr<TColorDialog> ColorDialog1;
    std::unique_ptr<TColorDialog> ColorDialog2;

    void FormCreate(QObject *Sender);
    void Button1Click(QObject *Sender);
    void Button2Click(QObject *Sender);
    void Button3Click(QObject *Sender);
};

// The settings window while the Settings command shows it; empty otherwise. It empties itself when
// its window is destroyed.
extern QPointer<TForm2> Form2;

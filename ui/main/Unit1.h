// The main window: the item table on the left, the fields of one item and the commands on the right.
#pragma once

#include "Dialogs.h"
#include "Forms.h"
#include "Grids.h"
#include "ItemTable.h"
#include "Spin.h"
#include "StdCtrls.h"
#include "Store.h"

#include <QPointer>
#include <memory>
#include <string>
#include <vector>

// The main window's list, a base of the window constructed before its controls and destroyed
// after them, so that the grid that shows it never outlives it.
class MainWindowList {
  protected:
    ItemList m_list;
};

class TForm1 : private MainWindowList, public TForm {
  public:
    // Builds the window with its controls and runs FormCreate; a failure there is shown in the
    // error box and the window still opens. folder: where the store lives (empty: the current one).
    explicit TForm1(const std::string &folder = {});

    TStringGrid *StringGrid1;
    TLabel *Label1;
    TEdit *Edit1;
    TLabel *Label2;
    TComboBox *ComboBox1;
    TLabel *Label3;
    TComboBox *ComboBox2;
    TLabel *Label4;
    TMemo *Memo1;
    TSpinButton *SpinButton1;
    TButton *Button1;
    TButton *Button5;
    TButton *Button7;
    TButton *Button8;
    TButton *Button3;
    TButton *Button4;
    TButton *Button6;
    std::unique_ptr<TOpenDialog> OpenDialog1;
    std::unique_ptr<TSaveDialog> SaveDialog1;
    std::unique_ptr<TSaveDialog> SaveDialog2;

    void FormCreate(QObject *Sender);
    void FormCloseQuery(QObject *Sender, bool &CanClose);
    void StringGrid1SelectCell(QObject *Sender, int ACol, int ARow, bool &CanSelect);
    void StringGrid1Click(QObject *Sender);
    void StringGrid1DblClick(QObject *Sender);
    void StringGrid1DrawCell(QObject *Sender, int ACol, int ARow, const QRect &Rect, TGridDrawState State);
    void ComboBoxChange(QObject *Sender);
    void Memo1Change(QObject *Sender);
    void Button1Click(QObject *Sender);
    void Button5Click(QObject *Sender);
    void Button7Click(QObject *Sender);
    void SpinButton1UpClick(QObject *Sender);
    void SpinButton1DownClick(QObject *Sender);
    // hidden commands
    void Button3Click(QObject *Sender);
    void Button4Click(QObject *Sender);
    void Button6Click(QObject *Sender);
    void Button8Click(QObject *Sender);

    // The row reported by the grid's last cell selection; 0 (the header row) until the user selects.
    int32_t SelectedRow = 0;

    // The list: the window owns it, the grid shows it, the list's rules (ListCommands.h,
    // ItemEditor.h) change it and the store loads and keeps it.
    ItemList &list() { return m_list; }
    ItemTable &cells() { return m_list.cells; }
    Store &store() { return m_store; }

  protected:
    // Marks the close query as one the user asked for in the window (the close box, Alt+F4), the
    // only kind that a failed close asked again ends by rescuing the list.
    void closeEvent(QCloseEvent *e) override;

  private:
    void createControls();
    void bindEvents();
    // Every write to the list: the grid repaints the cell (the whole row for a done word, which
    // decides the row's colour) and tells assistive technology.
    void cellWritten(int32_t col, int32_t row);
    // Tells the user that a close wrote the list to the conflict copy at path, as another
    // computer's list had replaced the store meanwhile.
    void tellConflictCopy(const QString &path);
    // Tells the user of the conflict copies (file names) that lie beside the store.
    void tellConflictCopies(const std::vector<std::string> &copies);
    // Closes the store, telling of a conflict copy it wrote. Throws where the list was not stored.
    void closeStore();
    // After a close asked again failed again with failure: keeps the list in the rescue store
    // (onRescue) and tells the user where. Throws where that fails too.
    void rescueAfterFailedClose(const QString &failure);

    Store m_store;
    // the last close of the window failed: a close asked again that fails too rescues the list and
    // closes, so that nothing another user plants in the folder can hold the window open
    bool m_closeFailed = false;
    bool m_windowClosing = false; // the close query runs for a close of the window
};

// The main window; it empties itself when its window is destroyed.
extern QPointer<TForm1> Form1;

// Row colours of the table.
extern const QColor DoneColor;    // light green
extern const QColor NotDoneColor; // light red

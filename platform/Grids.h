// The string grid: a fixed grid of text cells shown from an item table it is given, with
// selection, click, double-click and owner-draw events, and what assistive technology sees of it.
#pragma once

#include "Events.h"
#include "ItemTable.h"

#include <QColor>
#include <QFrame>
#include <QRect>
#include <optional>
#include <vector>

class DevicePixels;
class QAccessibleInterface;
class QPainter;

// Drawing surface handed to the draw-cell event: a brush and a font colour, filling and text,
// all of it kept inside bounds (the cell being drawn), whose device pixels are `pixels`.
class TCanvas {
  public:
    TCanvas(QPainter &painter, const QRect &bounds, const QRect &pixels)
        : m_painter(painter), m_bounds(bounds), m_pixels(pixels)
    {
    }
    QColor brushColor;
    QColor fontColor;
    void fillRect(const QRect &rect);
    // Fills rect with the brush, then draws text at (x, y), clipped to rect.
    void textRect(const QRect &rect, int x, int y, const std::string &text);

  private:
    // The device pixels of a part of bounds; bounds' own edges are those of pixels.
    QRect devicePixels(const QRect &part) const;

    QPainter &m_painter;
    QRect m_bounds;
    QRect m_pixels;
};

enum class TGridDrawState { Normal, Selected };

class TStringGrid;

class TStringGrid : public QFrame {
  public:
    // Shows cells, which stay the caller's and must outlive the grid. Columns and rows beyond the
    // shown ones are never read.
    TStringGrid(QWidget *parent, const ItemTable &cells, int colCount, int rowCount, int defaultColWidth,
                int defaultRowHeight);

    const ItemTable &cells() const { return m_cells; }
    // A cell of the table was written: tells assistive technology and repaints the cell. The
    // table's owner calls it for every write (from the table's listener).
    void cellChanged(int col, int row);

    int colCount() const { return static_cast<int>(m_colWidths.size()); }
    int rowCount() const { return m_rowCount; }
    int colWidth(int col) const { return m_colWidths.at(static_cast<size_t>(col)); }
    void setColWidth(int col, int width);
    int rowHeight() const { return m_rowHeight; }

    int col() const { return m_col; }
    int row() const { return m_row; }
    // Makes row current (the column stays), raising the select and click events when it moves.
    void setRow(int row);

    // The rectangle of a cell in widget coordinates.
    QRect cellRect(int col, int row) const;
    // The cell at a point of the widget; false on no cell.
    bool mouseToCell(const QPoint &point, int &col, int &row) const;

    void invalidateCell(int col, int row);
    // True while the grid is its window's focus widget (also while the window is inactive).
    bool isActiveControl() const;
    // A canvas only while a cell is drawn.
    TCanvas *canvas() const { return m_canvas; }

    // To assistive technology row 0 holds the column headers and the rows below it are the
    // table's; an empty cell there is read by this name.
    QString emptyCellName;

    std::function<void(int col, int row, bool &canSelect)> onSelectCell;
    TNotifyEvent onClick;
    TNotifyEvent onDblClick;
    // A failure of this handler is shown in the error box once the paint is over: one box per
    // paint, with the first failure's message.
    std::function<void(int col, int row, const QRect &rect, TGridDrawState state)> onDrawCell;

  protected:
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;

  private:
    bool moveCurrent(int col, int row); // select event, then the move; false if refused
    // What the grid tells assistive technology, while one listens: to it the grid is a table whose
    // column headers are row 0 and whose rows are the shown rows below (Grids.cpp).
    void tellCurrentCellMoved(int oldCol, int oldRow); // the current cell moved from there
    void tellCellTextChanged(int col, int row);
    void tellFocused();
    void moveAndClick(int col, int row);
    // The device pixels of a cell: its part of the slot from its left and top edge to the end of
    // its grid lines, which take the last `line` pixels across and down.
    QRect cellPixels(const DevicePixels &device, int col, int row) const;
    // Draws one cell and runs the draw-cell event; a failing handler leaves its message in failure,
    // unless one is there already.
    void drawCell(QPainter &painter, const DevicePixels &device, int col, int row,
                  std::optional<QString> &failure);

    const ItemTable &m_cells;
    std::vector<int> m_colWidths;
    int m_rowCount;
    int m_rowHeight;
    int m_col = 0;
    int m_row = 0;
    bool m_selecting = false;
    int m_wheelDelta = 0;
    TCanvas *m_canvas = nullptr;
};

// The grid's interface to assistive technology, for QAccessible::installFactory: a table of the
// shown rows under the header row; null for any other object.
QAccessibleInterface *createGridAccessible(const QString &key, QObject *object);

// The string grid: a fixed grid of text cells shown from an item table, with selection,
// click, double-click and owner-draw events.
#pragma once

#include "Events.h"
#include "ItemTable.h"

#include <QColor>
#include <QFrame>
#include <QRect>
#include <optional>
#include <vector>

class DevicePixels;
class QPainter;

// Drawing surface handed to the draw-cell event: a brush and a font colour, filling and text,
// all of it kept inside bounds (the cell being drawn), whose device pixels are `pixels`.
class TCanvas {
  public:
    TCanvas(QPainter &painter, const QRect &bounds, const QRect &pixels)
        : m_painter(painter), m_bounds(bounds), m_pixels(pixels)
    {
    }
    QColor BrushColor;
    QColor FontColor;
    void FillRect(const QRect &rect);
    // Fills rect with the brush, then draws text at (x, y), clipped to rect.
    void TextRect(const QRect &rect, int x, int y, const std::string &text);

  private:
    // The device pixels of a part of bounds; bounds' own edges are those of pixels.
    QRect devicePixels(const QRect &part) const;

    QPainter &m_painter;
    QRect m_bounds;
    QRect m_pixels;
};

enum class TGridDrawState { Normal, Selected };

class TStringGrid : public QFrame {
  public:
    explicit TStringGrid(QWidget *parent, int colCount, int rowCount, int defaultColWidth,
                         int defaultRowHeight);

    // The cells; they belong to the grid. Columns and rows beyond the shown ones are storage.
    // The table's listener is the grid's own: it tells assistive technology of every write and
    // then calls the cell listener below. Set that one, never the table's.
    ItemTable &Cells() { return m_cells; }
    const ItemTable &Cells() const { return m_cells; }
    // Called after each cell write in place of the default, which repaints the written cell.
    void setCellListener(ItemTable::Listener listener) { m_cellListener = std::move(listener); }

    int ColCount() const { return static_cast<int>(m_colWidths.size()); }
    int RowCount() const { return m_rowCount; }
    int ColWidth(int col) const { return m_colWidths.at(static_cast<size_t>(col)); }
    void setColWidth(int col, int width);
    int RowHeight() const { return m_rowHeight; }

    int Col() const { return m_col; }
    int Row() const { return m_row; }
    // Makes row current (the column stays), raising the select and click events when it moves.
    void setRow(int row);

    // The rectangle of a cell in widget coordinates.
    QRect CellRect(int col, int row) const;
    // The cell at a point of the widget; false on no cell.
    bool MouseToCell(const QPoint &point, int &col, int &row) const;

    void InvalidateCell(int col, int row);
    // True while the grid is its window's focus widget (also while the window is inactive).
    bool IsActiveControl() const;
    // A canvas only while a cell is drawn.
    TCanvas *Canvas() const { return m_canvas; }

    // To assistive technology row 0 holds the column headers and the rows below it are the
    // table's; an empty cell there is read by this name.
    QString EmptyCellName;

    std::function<void(int col, int row, bool &canSelect)> OnSelectCell;
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    // A failure of this handler is shown in the error box once the paint is over: one box per
    // paint, with the first failure's message.
    std::function<void(int col, int row, const QRect &rect, TGridDrawState state)> OnDrawCell;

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
    void cellWritten(int col, int row);
    void moveAndClick(int col, int row);
    // The device pixels of a cell: its part of the slot from its left and top edge to the end of
    // its grid lines, which take the last `line` pixels across and down.
    QRect cellPixels(const DevicePixels &device, int col, int row) const;
    // Draws one cell and runs the draw-cell event; a failing handler leaves its message in failure,
    // unless one is there already.
    void drawCell(QPainter &painter, const DevicePixels &device, int col, int row,
                  std::optional<QString> &failure);

    ItemTable m_cells;
    ItemTable::Listener m_cellListener;
    std::vector<int> m_colWidths;
    int m_rowCount;
    int m_rowHeight;
    int m_col = 0;
    int m_row = 0;
    bool m_selecting = false;
    int m_wheelDelta = 0;
    TCanvas *m_canvas = nullptr;
};

#include "Grids.h"

#include "Accessible.h"
#include "Cp1251.h"
#include "DevicePixels.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QWheelEvent>
#include <algorithm>
#include <optional>
#include <vector>

namespace {

constexpr int LineWidth = 1;
const QColor GridLineColor(192, 192, 192);
constexpr int TextLeft = 2; // default text offset from the cell's left and top
constexpr int TextTop = 2;

// The sunken panel frame (the look of QFrame's WinPanel | Sunken) in two rings of `t` device
// pixels each, around `outer` (device pixels, painter in device coordinates).
void drawSunkenFrame(QPainter &painter, const QRect &outer, int t, const QPalette &palette)
{
    const int left = outer.left(), top = outer.top(), right = outer.right() + 1, bottom = outer.bottom() + 1;
    const auto ring = [&](int inset, const QColor &topLeft, const QColor &bottomRight) {
        const int l = left + inset, tp = top + inset, r = right - inset, b = bottom - inset;
        painter.fillRect(QRect(l, tp, t, b - t - tp), topLeft);     // left, down to above the bottom
        painter.fillRect(QRect(l, tp, r - t - l, t), topLeft);      // top, up to the right side
        painter.fillRect(QRect(l, b - t, r - l, t), bottomRight);   // bottom
        painter.fillRect(QRect(r - t, tp, t, b - tp), bottomRight); // right
    };
    ring(0, palette.color(QPalette::Dark), palette.color(QPalette::Light));
    ring(t, palette.color(QPalette::Shadow), palette.color(QPalette::Midlight));
}

} // namespace

QRect TCanvas::devicePixels(const QRect &part) const
{
    const DevicePixels device(m_painter);
    const int left = part.left() == m_bounds.left() ? m_pixels.left() : device.x(part.left());
    const int top = part.top() == m_bounds.top() ? m_pixels.top() : device.y(part.top());
    const int right = part.right() == m_bounds.right() ? m_pixels.right() : device.x(part.right() + 1) - 1;
    const int bottom =
        part.bottom() == m_bounds.bottom() ? m_pixels.bottom() : device.y(part.bottom() + 1) - 1;
    return QRect(QPoint(left, top), QPoint(right, bottom)) & m_pixels;
}

void TCanvas::fillRect(const QRect &rect)
{
    const QRect part = rect & m_bounds;
    if (part.isEmpty())
        return;
    const QRect pixels = devicePixels(part);
    const DevicePainting onDevice(m_painter);
    m_painter.fillRect(pixels, brushColor);
}

void TCanvas::textRect(const QRect &rect, int x, int y, const std::string &text)
{
    const QRect part = rect & m_bounds;
    if (part.isEmpty())
        return;
    const QRect pixels = devicePixels(part);
    m_painter.save();
    {
        const DevicePainting onDevice(m_painter);
        m_painter.fillRect(pixels, brushColor);
        m_painter.setClipRect(pixels, Qt::IntersectClip);
    }
    m_painter.setPen(fontColor);
    const QRect area(x, y, rect.right() + 1 - x, rect.bottom() + 1 - y);
    m_painter.drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, fromCp1251(text));
    m_painter.restore();
}

TStringGrid::TStringGrid(QWidget *parent, const ItemTable &cells, int colCount, int rowCount,
                         int defaultColWidth, int defaultRowHeight)
    : QFrame(parent), m_cells(cells), m_colWidths(static_cast<size_t>(colCount), defaultColWidth),
      m_rowCount(rowCount), m_rowHeight(defaultRowHeight)
{
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setBackgroundRole(QPalette::Base);
}

void TStringGrid::cellChanged(int col, int row)
{
    tellCellTextChanged(col, row);
    invalidateCell(col, row);
}

void TStringGrid::setColWidth(int col, int width)
{
    m_colWidths.at(static_cast<size_t>(col)) = width;
    update();
}

QRect TStringGrid::cellRect(int col, int row) const
{
    int x = contentsRect().left();
    for (int c = 0; c < col; ++c)
        x += m_colWidths[static_cast<size_t>(c)] + LineWidth;
    const int y = contentsRect().top() + row * (m_rowHeight + LineWidth);
    return QRect(x, y, m_colWidths[static_cast<size_t>(col)], m_rowHeight);
}

bool TStringGrid::mouseToCell(const QPoint &point, int &col, int &row) const
{
    // a cell owns the grid line to its right and below it
    const QPoint p = point - contentsRect().topLeft();
    if (p.x() < 0 || p.y() < 0 || !contentsRect().contains(point))
        return false;
    const int r = p.y() / (m_rowHeight + LineWidth);
    if (r >= m_rowCount)
        return false;
    int x = 0;
    for (int c = 0; c < colCount(); ++c) {
        x += m_colWidths[static_cast<size_t>(c)] + LineWidth;
        if (p.x() < x) {
            col = c;
            row = r;
            return true;
        }
    }
    return false;
}

void TStringGrid::invalidateCell(int col, int row)
{
    if (col < 0 || col >= colCount() || row < 0 || row >= m_rowCount)
        return;
    update(cellRect(col, row).adjusted(0, 0, LineWidth, LineWidth));
}

bool TStringGrid::isActiveControl() const
{
    return window()->focusWidget() == this;
}

bool TStringGrid::moveCurrent(int col, int row)
{
    bool canSelect = true;
    if (!fireEvent(onSelectCell, col, row, canSelect) || !canSelect)
        return false;
    invalidateCell(m_col, m_row);
    const int oldCol = m_col, oldRow = m_row;
    m_col = col;
    m_row = row;
    invalidateCell(m_col, m_row);
    if (col != oldCol || row != oldRow)
        tellCurrentCellMoved(oldCol, oldRow);
    return true;
}

void TStringGrid::moveAndClick(int col, int row)
{
    if (moveCurrent(col, row))
        fireEvent(onClick, this);
}

void TStringGrid::setRow(int row)
{
    if (row != m_row && row >= 0 && row < m_rowCount)
        moveAndClick(m_col, row);
}

void TStringGrid::mousePressEvent(QMouseEvent *e)
{
    int col, row;
    if (e->button() != Qt::LeftButton)
        return;
    if (focusPolicy() != Qt::NoFocus)
        setFocus(Qt::MouseFocusReason);
    if (mouseToCell(e->position().toPoint(), col, row)) {
        m_selecting = true;
        moveCurrent(col, row);
    }
}

void TStringGrid::mouseMoveEvent(QMouseEvent *e)
{
    int col, row;
    if (m_selecting && (e->buttons() & Qt::LeftButton) && mouseToCell(e->position().toPoint(), col, row) &&
        (col != m_col || row != m_row))
        moveCurrent(col, row);
}

void TStringGrid::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && m_selecting) {
        m_selecting = false;
        fireEvent(onClick, this);
    }
}

void TStringGrid::mouseDoubleClickEvent(QMouseEvent *e)
{
    // the second press of a double click raises no select or click event
    if (e->button() == Qt::LeftButton)
        fireEvent(onDblClick, this);
}

void TStringGrid::keyPressEvent(QKeyEvent *e)
{
    int col = m_col, row = m_row;
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    switch (e->key()) {
    case Qt::Key_Up:
        row = std::max(0, row - 1);
        break;
    case Qt::Key_Down:
        row = std::min(m_rowCount - 1, row + 1);
        break;
    case Qt::Key_Left:
        col = std::max(0, col - 1);
        break;
    case Qt::Key_Right:
        col = std::min(colCount() - 1, col + 1);
        break;
    case Qt::Key_PageUp:
        row = 0;
        break; // every row is visible: a page is the whole grid
    case Qt::Key_PageDown:
        row = m_rowCount - 1;
        break;
    case Qt::Key_Home:
        col = 0;
        if (ctrl)
            row = 0;
        break;
    case Qt::Key_End:
        col = colCount() - 1;
        if (ctrl)
            row = m_rowCount - 1;
        break;
    default:
        QFrame::keyPressEvent(e);
        return; // Tab leaves the grid
    }
    if (col != m_col || row != m_row)
        moveAndClick(col, row);
}

void TStringGrid::wheelEvent(QWheelEvent *e)
{
    if (!hasFocus()) {
        e->ignore();
        return;
    }
    m_wheelDelta += e->angleDelta().y();
    while (m_wheelDelta >= 120 || m_wheelDelta <= -120) {
        const int step = m_wheelDelta > 0 ? -1 : 1; // wheel up moves one row up
        m_wheelDelta += step * 120;
        const int row = std::clamp(m_row + step, 0, m_rowCount - 1);
        if (row != m_row)
            moveAndClick(m_col, row);
    }
}

void TStringGrid::focusInEvent(QFocusEvent *e)
{
    QFrame::focusInEvent(e);
    invalidateCell(m_col, m_row);
    tellFocused();
}

void TStringGrid::focusOutEvent(QFocusEvent *e)
{
    QFrame::focusOutEvent(e);
    invalidateCell(m_col, m_row);
}

QRect TStringGrid::cellPixels(const DevicePixels &device, int col, int row) const
{
    const QRect rect = cellRect(col, row);
    const int line = device.line();
    return QRect(QPoint(device.x(rect.left()), device.y(rect.top())),
                 QPoint(device.x(rect.right() + 1 + LineWidth) - line - 1,
                        device.y(rect.bottom() + 1 + LineWidth) - line - 1));
}

void TStringGrid::paintEvent(QPaintEvent *e)
{
    // Frame and lines go in whole device pixels: the frame's rings and every grid line are `line`
    // pixels thick. The frame hugs the cells; where the scale leaves the widget's edge a pixel
    // beyond it, that pixel takes the window's colour.
    QPainter painter(this);
    const DevicePixels device(painter);
    const int line = device.line();
    const QRect inner = device.rect(contentsRect());
    const QRect first = cellRect(0, 0), last = cellRect(colCount() - 1, m_rowCount - 1);
    {
        const DevicePainting onDevice(painter);
        const QRect outer = inner.adjusted(-2 * line, -2 * line, 2 * line, 2 * line);
        for (const QRect &margin : QRegion(device.rect(rect())).subtracted(outer))
            painter.fillRect(margin, palette().color(QPalette::Window));
        drawSunkenFrame(painter, outer, line, palette());
        painter.setClipRect(inner);
        painter.fillRect(inner, palette().color(QPalette::Base));
        // the lines: one after each column, down all rows, and one under each row, across all
        // columns; each takes the last pixels of the slot of its cell
        const int top = device.y(first.top()), bottom = device.y(last.bottom() + 1 + LineWidth);
        const int left = device.x(first.left()), right = device.x(last.right() + 1 + LineWidth);
        for (int col = 0; col < colCount(); ++col) {
            const int x = device.x(cellRect(col, 0).right() + 1 + LineWidth) - line;
            painter.fillRect(QRect(x, top, line, bottom - top), GridLineColor);
        }
        for (int row = 0; row < m_rowCount; ++row) {
            const int y = device.y(cellRect(0, row).bottom() + 1 + LineWidth) - line;
            painter.fillRect(QRect(left, y, right - left, line), GridLineColor);
        }
    }
    painter.setFont(font());
    std::optional<QString> failure;
    for (int row = 0; row < m_rowCount; ++row)
        for (int col = 0; col < colCount(); ++col)
            if (e->region().intersects(cellRect(col, row)))
                drawCell(painter, device, col, row, failure);
    // A modal box would run an event loop inside the paint: the first failure is shown once the
    // paint is over.
    if (failure)
        QMetaObject::invokeMethod(
            this, [message = *failure] { showErrorBox(message); }, Qt::QueuedConnection);
}

void TStringGrid::drawCell(QPainter &painter, const DevicePixels &device, int col, int row,
                           std::optional<QString> &failure)
{
    const QRect rect = cellRect(col, row);
    const QRect pixels = cellPixels(device, col, row);
    const bool current = col == m_col && row == m_row;
    const bool active = isActiveControl();

    // default drawing: window colours (the background is already that), or the highlight for the
    // current cell of an inactive grid; text clipped to the cell
    TCanvas canvas(painter, rect, pixels);
    canvas.brushColor = palette().color(QPalette::Base);
    canvas.fontColor = palette().color(QPalette::Text);
    if (current && !active) {
        canvas.brushColor = palette().color(QPalette::Highlight);
        canvas.fontColor = palette().color(QPalette::HighlightedText);
        canvas.fillRect(rect);
    }
    if (const std::string &text = m_cells.cell(col, row); !text.empty()) {
        painter.save();
        {
            const DevicePainting onDevice(painter);
            painter.setClipRect(pixels, Qt::IntersectClip);
        }
        painter.setPen(canvas.fontColor);
        painter.drawText(QRect(rect.left() + TextLeft, rect.top() + TextTop, rect.width() - TextLeft,
                               rect.height() - TextTop),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, fromCp1251(text));
        painter.restore();
    }

    m_canvas = &canvas;
    try {
        if (onDrawCell)
            onDrawCell(col, row, rect, current ? TGridDrawState::Selected : TGridDrawState::Normal);
    } catch (...) {
        if (!failure)
            failure = currentExceptionMessage();
    }
    m_canvas = nullptr;

    if (current && active) {
        // the dotted focus frame
        const DevicePainting onDevice(painter);
        drawDottedFrame(painter, pixels, device.line(), palette().color(QPalette::Text));
    }
}

// --- what assistive technology sees of the grid ---

namespace {

// One shown cell of a grid: in row 0 a column header, below it a cell of the table. It has no
// object of its own: the grid's interface creates it on demand and registers it, and the grid's
// interface deletes it.
class GridCellAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
  public:
    GridCellAccessible(TStringGrid *grid, int col, int row) : m_grid(grid), m_col(col), m_row(row) {}

    bool isValid() const override { return !m_grid.isNull(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_grid ? m_grid->window()->windowHandle() : nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return table(); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }

    // An empty cell of the table is named as empty: moving onto it says so.
    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !m_grid)
            return QString();
        const QString text = fromCp1251(m_grid->cells().cell(m_col, m_row));
        return text.isEmpty() && !isHeader() ? m_grid->emptyCellName : text;
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        return m_grid ? onScreen(m_grid, m_grid->cellRect(m_col, m_row)) : QRect();
    }
    QAccessible::Role role() const override
    {
        return isHeader() ? QAccessible::ColumnHeader : QAccessible::Cell;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!m_grid) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.focusable = true;
        s.selected = isCurrent();
        s.focused = s.selected && m_grid->hasFocus();
        s.invisible = !m_grid->isVisible();
        s.disabled = !m_grid->isEnabled();
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        return t == QAccessible::TableCellInterface && !isHeader()
                   ? static_cast<QAccessibleTableCellInterface *>(this)
                   : nullptr;
    }

    // the current cell is the selected one
    bool isSelected() const override { return isCurrent(); }
    QList<QAccessibleInterface *> columnHeaderCells() const override;
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return m_col; }
    int rowIndex() const override { return m_row - 1; } // the table's rows start below the header
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return QAccessible::queryAccessibleInterface(m_grid); }

    bool belongsTo(const TStringGrid *grid) const { return m_grid == grid; }
    int gridRow() const { return m_row; }
    bool isHeader() const { return m_row == 0; }

  private:
    bool isCurrent() const { return m_grid && m_grid->col() == m_col && m_grid->row() == m_row; }

    QPointer<TStringGrid> m_grid;
    int m_col, m_row;
};

// The grid: a table whose column headers are the cells of row 0 and whose rows are the shown rows
// below it. Its children are the header cells, then the table's cells, row by row. Cells beyond
// the shown ones (column 3, rows from 20) stay out of it, as off the screen.
class GridAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
  public:
    explicit GridAccessible(TStringGrid *grid)
        : QAccessibleWidget(grid, QAccessible::Table),
          m_cells(static_cast<size_t>(grid->colCount() * grid->rowCount()), 0)
    {
    }
    ~GridAccessible() override
    {
        for (QAccessible::Id id : m_cells)
            if (id != 0)
                QAccessible::deleteAccessibleInterface(id);
    }

    TStringGrid *grid() const { return static_cast<TStringGrid *>(widget()); }

    // The interface of the grid's cell (col, row), row 0 holding the headers; null off the grid.
    QAccessibleInterface *gridCell(int col, int row) const
    {
        if (row < 0 || row >= grid()->rowCount() || col < 0 || col >= grid()->colCount())
            return nullptr;
        QAccessible::Id &id = m_cells[static_cast<size_t>(row * grid()->colCount() + col)];
        if (id == 0)
            id = QAccessible::registerAccessibleInterface(new GridCellAccessible(grid(), col, row));
        return QAccessible::accessibleInterface(id);
    }

    int childCount() const override { return grid()->colCount() * grid()->rowCount(); }
    QAccessibleInterface *child(int index) const override
    {
        const int cols = grid()->colCount();
        return index >= 0 && index < childCount() ? gridCell(index % cols, index / cols) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *iface) const override
    {
        const auto *cell = dynamic_cast<const GridCellAccessible *>(iface);
        if (!cell || !cell->belongsTo(grid()))
            return -1;
        return cell->gridRow() * grid()->colCount() + cell->columnIndex();
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        int col, row;
        if (!grid()->mouseToCell(grid()->mapFromGlobal(QPoint(x, y)), col, row))
            return nullptr;
        return gridCell(col, row);
    }
    QAccessibleInterface *focusChild() const override
    {
        return grid()->hasFocus() ? gridCell(grid()->col(), grid()->row()) : nullptr;
    }
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override
    {
        if (row < 0 || row >= rowCount())
            return nullptr;
        return gridCell(column, row + 1);
    }
    int selectedCellCount() const override { return grid()->row() > 0 ? 1 : 0; }
    QList<QAccessibleInterface *> selectedCells() const override
    {
        if (grid()->row() == 0)
            return {};
        return {gridCell(grid()->col(), grid()->row())};
    }
    QString columnDescription(int column) const override
    {
        QAccessibleInterface *header = gridCell(column, 0);
        return header ? header->text(QAccessible::Name) : QString();
    }
    QString rowDescription(int) const override { return QString(); }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    int columnCount() const override { return grid()->colCount(); }
    int rowCount() const override { return grid()->rowCount() - 1; }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    // one cell is selected at a time, and only by making it current
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent *) override {} // the shape never changes

  private:
    mutable std::vector<QAccessible::Id> m_cells; // 0: not created yet
};

QList<QAccessibleInterface *> GridCellAccessible::columnHeaderCells() const
{
    if (auto *t = dynamic_cast<GridAccessible *>(table()))
        if (QAccessibleInterface *header = t->gridCell(m_col, 0))
            return {header};
    return {};
}

GridAccessible *gridInterface(TStringGrid *grid)
{
    return dynamic_cast<GridAccessible *>(QAccessible::queryAccessibleInterface(grid));
}

} // namespace

QAccessibleInterface *createGridAccessible(const QString &, QObject *object)
{
    auto *grid = dynamic_cast<TStringGrid *>(object);
    return grid ? new GridAccessible(grid) : nullptr;
}

// The current cell moved from (oldCol, oldRow) to the grid's current cell: the old cell is no
// longer selected, the new one is, and it has the focus while the grid has it.
void TStringGrid::tellCurrentCellMoved(int oldCol, int oldRow)
{
    if (!accessibilityListening())
        return;
    GridAccessible *table = gridInterface(this);
    if (!table)
        return;
    if (QAccessibleInterface *old = table->gridCell(oldCol, oldRow))
        tellAccessibility(old, QAccessible::SelectionRemove);
    if (QAccessibleInterface *current = table->gridCell(col(), row())) {
        tellAccessibility(current, QAccessible::SelectionAdd);
        if (hasFocus())
            tellAccessibility(current, QAccessible::Focus);
    }
}

// A cell's text was written (a cell off the screen is ignored).
void TStringGrid::tellCellTextChanged(int col, int row)
{
    if (col < 0 || col >= colCount() || row < 0 || row >= rowCount() || !accessibilityListening())
        return;
    if (GridAccessible *table = gridInterface(this))
        if (QAccessibleInterface *cell = table->gridCell(col, row))
            tellAccessibility(cell, QAccessible::NameChanged);
}

// The grid took the focus: its current cell is the focused object (told once the focus change
// is complete).
void TStringGrid::tellFocused()
{
    if (!accessibilityListening())
        return;
    // Qt raises the focus event for the grid itself once the focus change is complete, after
    // this: the cell's comes later still, so that the current cell is what the screen reader
    // speaks, not the table
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!hasFocus())
                return;
            if (GridAccessible *table = gridInterface(this))
                if (QAccessibleInterface *current = table->gridCell(col(), row()))
                    tellAccessibility(current, QAccessible::Focus);
        },
        Qt::QueuedConnection);
}

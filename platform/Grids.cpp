#include "Grids.h"

#include "Cp1251.h"
#include "DevicePixels.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QWheelEvent>
#include <algorithm>
#include <optional>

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
    if (notices.cellTextChanged)
        notices.cellTextChanged(this, col, row);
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
    if ((col != oldCol || row != oldRow) && notices.currentCellMoved)
        notices.currentCellMoved(this, oldCol, oldRow);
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
    if (notices.focused)
        notices.focused(this);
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

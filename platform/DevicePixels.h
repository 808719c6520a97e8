// Painting in whole device pixels. At a display scale such as 125 %, 150 % or 200 % a line one
// widget pixel wide covers 1.25, 1.5 or 2 device pixels, and filling it comes out 1 or 2 pixels
// thick by turns. The controls that draw lines and frames of their own place them in device
// pixels with these helpers; text and style elements stay in widget coordinates.
#pragma once

#include <QColor>
#include <QPainter>
#include <QPointF>
#include <QRect>
#include <QTransform>
#include <algorithm>

// The device pixels of a painter's widget coordinates. Every edge is rounded on its own, as Qt
// rounds the region it repaints, so areas that share an edge share it in device pixels too.
class DevicePixels {
  public:
    explicit DevicePixels(const QPainter &painter) : m_toDevice(painter.deviceTransform()) {}

    double scale() const { return m_toDevice.m11(); }
    // The device pixel edge nearest to a widget pixel edge.
    int x(int edge) const { return qRound(m_toDevice.m11() * edge + m_toDevice.dx()); }
    int y(int edge) const { return qRound(m_toDevice.m22() * edge + m_toDevice.dy()); }
    // A point in device coordinates, unrounded.
    QPointF map(const QPointF &point) const { return m_toDevice.map(point); }
    // The device pixels of a rectangle of widget pixels.
    QRect rect(const QRect &r) const
    {
        return QRect(QPoint(x(r.left()), y(r.top())), QPoint(x(r.right() + 1) - 1, y(r.bottom() + 1) - 1));
    }
    // Thickness of a line one widget pixel wide: whole device pixels, never more than the scale,
    // so that every such line is as thick as every other.
    int line() const { return std::max(1, static_cast<int>(scale() + 1e-9)); }

  private:
    QTransform m_toDevice;
};

// While it lives, the painter takes device pixel coordinates.
class DevicePainting {
  public:
    explicit DevicePainting(QPainter &painter) : m_painter(painter), m_world(painter.worldTransform())
    {
        painter.setWorldTransform(painter.deviceTransform().inverted() * m_world);
    }
    ~DevicePainting() { m_painter.setWorldTransform(m_world); }
    DevicePainting(const DevicePainting &) = delete;
    DevicePainting &operator=(const DevicePainting &) = delete;

  private:
    QPainter &m_painter;
    QTransform m_world;
};

// A dotted frame along the inside edge of a rectangle of device pixels, painted in device
// coordinates: squares of `thickness` pixels, every other one drawn in a checkerboard that leaves
// the top left corner empty. At thickness 1 it is the pattern of Qt's 1-on-1-off dashed pen.
inline void drawDottedFrame(QPainter &painter, const QRect &frame, int thickness, const QColor &color)
{
    const int t = thickness;
    // the squares go every t pixels from the top left; those of the right and bottom edges lie
    // flush with them, and the squares before them are cut short where they would overlap
    const int right = frame.right() + 1 - t, bottom = frame.bottom() + 1 - t;
    const int columns = (right - frame.left() + t - 1) / t + 1;
    const int rows = (bottom - frame.top() + t - 1) / t + 1;
    const auto square = [&](int column, int row) {
        if ((column + row) % 2 == 0)
            return;
        const int x = column == columns - 1 ? right : frame.left() + column * t;
        const int y = row == rows - 1 ? bottom : frame.top() + row * t;
        const int width = column == columns - 1 ? t : std::min(t, right - x);
        const int height = row == rows - 1 ? t : std::min(t, bottom - y);
        painter.fillRect(QRect(x, y, width, height), color);
    };
    for (int column = 0; column < columns; ++column) {
        square(column, 0);
        square(column, rows - 1);
    }
    for (int row = 1; row < rows - 1; ++row) {
        square(0, row);
        square(columns - 1, row);
    }
}

// The grid and the arrow pair at the display scale of the run (QT_SCALE_FACTOR: ctest runs this
// program at 1, 1.25, 1.5 and 2): lines and frames of whole, equal device pixels, no seam between
// frame and cells, the cells where the scaled layout puts them, dotted focus frames and
// symmetric arrow triangles. The pictures are taken of the whole window, so the controls sit at
// device offsets that are fractions at 125 % and 150 %.
#include "Grids.h"
#include "Spin.h"

#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

const QColor CellColour(204, 255, 204);
const QColor LineColour(192, 192, 192);
const QPoint GridAt(5, 3);
const QPoint SpinAt(400, 10);
const int Widths[] = {80, 200, 50};

struct ColourRun {
    QRgb colour;
    int start, length;
};

// The runs of equal colour along a row (or, with vertical, a column) of an image.
std::vector<ColourRun> runs(const QImage &image, int at, bool vertical)
{
    std::vector<ColourRun> result;
    const int count = vertical ? image.height() : image.width();
    for (int i = 0; i < count; ++i) {
        const QRgb colour = vertical ? image.pixel(at, i) : image.pixel(i, at);
        if (result.empty() || result.back().colour != colour)
            result.push_back({colour, i, 0});
        ++result.back().length;
    }
    return result;
}

class ScaledPaintingTest : public ::testing::Test {
  public:
    void SetUp() override
    {
        host.resize(500, 420);
        // Fusion's base and light are both white: tell them apart
        QPalette palette = host.palette();
        palette.setColor(QPalette::Base, QColor(250, 250, 240));
        host.setPalette(palette);
        grid->setGeometry(QRect(GridAt, QSize(338, 385)));
        for (int col = 0; col < 3; ++col)
            grid->setColWidth(col, Widths[col]);
        // every cell filled, so that a seam or a gap shows as a colour of its own
        grid->onDrawCell = [this](int, int, const QRect &rect, TGridDrawState) {
            grid->canvas()->brushColor = CellColour;
            grid->canvas()->fillRect(rect);
        };
        spin->setGeometry(QRect(SpinAt, QSize(41, 65)));
        other->setGeometry(400, 300, 90, 21);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        scale = host.devicePixelRatioF();
        ASSERT_DOUBLE_EQ(scale, qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble());
        other->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([this] { return other->hasFocus(); }, 1000));
    }

    QImage shot() { return host.grab().toImage(); }
    // A device pixel well inside the device pixels of a widget pixel of the window.
    int device(double logical) const { return static_cast<int>(std::floor((logical + 0.5) * scale)); }
    QRgb colour(QPalette::ColorRole role) const { return grid->palette().color(role).rgb(); }

    // The colour runs through the middle of table row 5 (across) or of column 0 (down), from the
    // window's edge to its other edge.
    std::vector<ColourRun> acrossGrid(const QImage &image, bool vertical) const
    {
        const QRect cell = grid->cellRect(0, 5).translated(GridAt);
        return runs(image, vertical ? device(cell.center().x()) : device(cell.center().y()), vertical);
    }
    // The runs' colours by name, unknown ones as #rrggbb.
    std::string names(const std::vector<ColourRun> &list) const
    {
        const std::map<QRgb, std::string> known = {
            {colour(QPalette::Window), "window"}, {colour(QPalette::Dark), "dark"},
            {colour(QPalette::Shadow), "shadow"}, {colour(QPalette::Midlight), "midlight"},
            {colour(QPalette::Light), "light"},   {colour(QPalette::Base), "base"},
            {CellColour.rgb(), "cell"},           {LineColour.rgb(), "line"},
        };
        std::string text;
        for (const ColourRun &run : list) {
            const auto name = known.find(run.colour);
            text += (text.empty() ? "" : " ") +
                    (name != known.end() ? name->second : QColor(run.colour).name().toStdString());
        }
        return text;
    }

    ItemTable cells; // before host: the grid goes first
    QWidget host;
    TStringGrid *grid = new TStringGrid(&host, cells, 3, 20, 110, 18);
    TSpinButton *spin = new TSpinButton(&host);
    QLineEdit *other = new QLineEdit(&host);
    double scale = 1;
};

std::string repeat(const std::string &text, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

// --- the grid ---

TEST_F(ScaledPaintingTest, FrameAndGridLinesAreOneWholeThicknessWithoutSeams)
{
    const QImage image = shot();
    const std::vector<ColourRun> across = acrossGrid(image, false), down = acrossGrid(image, true);
    // frame, cells each with its line, the empty strip behind the last line, frame: nothing else
    EXPECT_EQ(names(across), "window dark shadow" + repeat(" cell line", 3) + " base midlight light window");
    EXPECT_EQ(names(down), "window dark shadow" + repeat(" cell line", 20) + " base midlight light window");

    // both rings of the frame on each side and every grid line: one and the same thickness
    std::map<int, int> thickness; // device pixels -> how many such runs
    for (const auto *list : {&across, &down})
        for (const ColourRun &run : *list)
            if (run.colour != colour(QPalette::Window) && run.colour != colour(QPalette::Base) &&
                run.colour != CellColour.rgb())
                ++thickness[run.length];
    ASSERT_EQ(thickness.size(), 1u) << "lines of several thicknesses";
    const int line = thickness.begin()->first;
    EXPECT_GE(line, 1);
    EXPECT_LE(line, scale) << "thicker than one widget pixel";
    if (scale == std::floor(scale)) {
        EXPECT_EQ(line, scale) << "at a whole scale a widget pixel is that many device pixels";
    }
}

TEST_F(ScaledPaintingTest, CellsStayWhereTheScaledLayoutPutsThem)
{
    const QImage image = shot();
    const std::vector<ColourRun> across = acrossGrid(image, false), down = acrossGrid(image, true);
    ASSERT_EQ(across.size(), 3 + 2 * 3 + 4u);
    ASSERT_EQ(down.size(), 3 + 2 * 20 + 4u);
    // the cells start where the frame's 2 widget pixels end, and each cell with its line spans
    // its width plus one widget pixel, to within the rounding of its two edges
    const QPoint contents = GridAt + grid->contentsRect().topLeft();
    EXPECT_NEAR(across[3].start, contents.x() * scale, 1);
    EXPECT_NEAR(down[3].start, contents.y() * scale, 1);
    for (int col = 0; col < 3; ++col) {
        const ColourRun &cell = across[3 + 2 * col], &line = across[4 + 2 * col];
        EXPECT_NEAR(line.start + line.length - cell.start, (Widths[col] + 1) * scale, 1) << "column " << col;
    }
    for (int row = 0; row < 20; ++row) {
        const ColourRun &cell = down[3 + 2 * row], &line = down[4 + 2 * row];
        EXPECT_NEAR(line.start + line.length - cell.start, 19 * scale, 1) << "row " << row;
    }
}

TEST_F(ScaledPaintingTest, FocusFrameOfTheCurrentCellIsDotted)
{
    grid->setFocus();
    QTest::mouseClick(grid, Qt::LeftButton, {}, grid->cellRect(1, 2).center());
    ASSERT_TRUE(grid->isActiveControl());
    const QImage image = shot();
    // the cell's device pixels, from the lines around it in rows and columns without the frame
    const std::vector<ColourRun> across = acrossGrid(image, false), down = acrossGrid(image, true);
    ASSERT_EQ(across.size(), 13u);
    ASSERT_EQ(down.size(), 47u);
    const int left = across[5].start, right = across[5].start + across[5].length - 1;
    const int top = down[7].start, bottom = down[7].start + down[7].length - 1;
    const int line = across[4].length;
    const QRgb text = grid->palette().color(QPalette::Text).rgb();

    for (const auto &[name, along, vertical] : {std::tuple{"top", top, false}, {"left", left, true}}) {
        SCOPED_TRACE(name);
        std::vector<ColourRun> edge = runs(image, along, vertical);
        const int from = vertical ? top : left, to = vertical ? bottom : right;
        // the runs within the cell's extent: dots and gaps by turns, each `line` pixels long but
        // the last two, which the corner square may shorten
        std::vector<ColourRun> inside;
        for (const ColourRun &run : edge)
            if (run.start + run.length > from && run.start <= to)
                inside.push_back(run);
        ASSERT_GE(inside.size(), 8u) << "not dotted";
        for (size_t i = 0; i < inside.size(); ++i) {
            EXPECT_EQ(inside[i].colour, (i % 2 ? text : CellColour.rgb())) << "run " << i;
            if (i > 0 && i + 2 < inside.size()) {
                EXPECT_EQ(inside[i].length, line) << "run " << i;
            }
        }
        // as thick as a line: just inside it the cell shows again
        const int within = along + line;
        const int middle = (from + to) / 2;
        EXPECT_EQ(vertical ? image.pixel(within, middle) : image.pixel(middle, within), CellColour.rgb());
    }
}

TEST_F(ScaledPaintingTest, GridAtTwiceTheScaleIsItsPictureEnlarged)
{
    grid->setFocus();
    QTest::mouseClick(grid, Qt::LeftButton, {}, grid->cellRect(2, 4).center());
    const auto render = [this](int ratio) {
        QImage image(grid->size() * ratio, QImage::Format_RGB32);
        image.setDevicePixelRatio(ratio);
        grid->render(&image);
        image.setDevicePixelRatio(1);
        return image;
    };
    const QImage once = render(1), twice = render(2);
    EXPECT_TRUE(twice == once.scaled(once.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

// --- the arrow pair ---

// The black pixels of each row of a region, as [first, last] columns; a row with a gap fails.
std::vector<std::pair<int, int>> blackRows(const QImage &image, const QRect &region)
{
    std::vector<std::pair<int, int>> rows;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        int first = -1, last = -1, count = 0;
        for (int x = region.left(); x <= region.right(); ++x)
            if (image.pixel(x, y) == qRgb(0, 0, 0)) {
                first = first < 0 ? x : first;
                last = x;
                ++count;
            }
        if (count == 0)
            continue;
        EXPECT_EQ(count, last - first + 1) << "row " << y << " has a gap";
        rows.push_back({first, last});
    }
    return rows;
}

TEST_F(ScaledPaintingTest, ArrowTrianglesAreSymmetricAndWidenOnePixelASidePerRow)
{
    const QImage image = shot();
    const QRect up = spin->upRect().translated(SpinAt), down = spin->downRect().translated(SpinAt);
    const auto devicePixels = [this](const QRect &r) {
        return QRect(QPoint(device(r.left()), device(r.top())),
                     QPoint(device(r.right()), device(r.bottom())));
    };
    // the arrows overlap by one widget pixel: keep that pixel out of both
    const auto upRows = blackRows(image, devicePixels(up.adjusted(0, 0, 0, -1)));
    const auto downRows = blackRows(image, devicePixels(down.adjusted(0, 1, 0, 0)));
    for (const auto &[name, rows, widening] : {std::tuple{"up", upRows, true}, {"down", downRows, false}}) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(rows.empty());
        const int height = static_cast<int>(rows.size());
        EXPECT_NEAR(height, 4 * scale, 0.5) << "4 widget pixels high";
        const int middle = rows.front().first + rows.front().second;
        for (int i = 0; i < height; ++i) {
            const int half = widening ? i : height - 1 - i;
            EXPECT_EQ(rows[i].first + rows[i].second, middle) << "row " << i << " off centre";
            EXPECT_EQ(rows[i].second - rows[i].first + 1, 2 * half + 1) << "row " << i;
        }
        // centred in its 9 x 6 image, which sits 4 and 3 pixels before the arrow's centre
        const QRect arrow = widening ? up : down;
        EXPECT_NEAR(middle / 2.0 + 0.5, (arrow.center().x() - 4 + 4.5) * scale, 1);
    }
    ASSERT_FALSE(upRows.empty());
    ASSERT_FALSE(downRows.empty());
    EXPECT_EQ(upRows.front().first + upRows.front().second, downRows.front().first + downRows.front().second);
}

TEST_F(ScaledPaintingTest, ArrowFocusFrameIsDotted)
{
    spin->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([this] { return spin->hasFocus(); }, 1000));
    const QImage image = shot();
    // the frame's top edge: the first row of the up arrow with black pixels, above the triangle
    const QRect up = spin->upRect().translated(SpinAt);
    const int left = device(up.left()), right = device(up.right());
    int top = device(up.top());
    const auto black = [&](int y) {
        for (int x = left; x <= right; ++x)
            if (image.pixel(x, y) == qRgb(0, 0, 0))
                return true;
        return false;
    };
    while (top < device(up.center().y()) && !black(top))
        ++top;
    // the dots of that row, from the first to the last
    std::vector<ColourRun> edge;
    for (const ColourRun &run : runs(image, top, false))
        if (run.start >= left && run.start + run.length - 1 <= right &&
            (run.colour == qRgb(0, 0, 0) || !edge.empty()))
            edge.push_back(run);
    while (!edge.empty() && edge.back().colour != qRgb(0, 0, 0))
        edge.pop_back();
    ASSERT_GE(edge.size(), 19u) << "not dotted";
    const int thickness = edge.front().length;
    EXPECT_GE(thickness, 1);
    EXPECT_LE(thickness, scale);
    if (scale == std::floor(scale)) {
        EXPECT_EQ(thickness, scale);
    }
    // dots and the gaps between them alike long, but where the corner square cuts one short
    for (size_t i = 0; i + 2 < edge.size(); ++i) {
        EXPECT_EQ(edge[i].colour == qRgb(0, 0, 0), i % 2 == 0) << "run " << i;
        EXPECT_EQ(edge[i].length, thickness) << "run " << i;
    }
    // that thick: just under the edge, black only at the frame's sides
    const int firstDot = edge.front().start, lastDot = edge.back().start + edge.back().length - 1;
    for (int x = firstDot; x <= lastDot - thickness; ++x)
        EXPECT_NE(image.pixel(x, top + thickness), qRgb(0, 0, 0)) << "x " << x;
}

} // namespace

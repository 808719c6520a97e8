// The window on the desktops users have: readable under a dark palette, and laid out in its own
// font whatever font a platform theme gives the application.
#include "MainWindowFixture.h"
#include "Vocabulary.h"

#include "Forms.h"

#include <QPalette>

namespace {

// A dark palette as GTK's Adwaita dark gives it through Qt's GTK platform theme.
QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x35, 0x35, 0x35), base(0x2d, 0x2d, 0x2d), text(0xee, 0xee, 0xec);
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, window);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, window);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::Highlight, QColor(0x15, 0x53, 0x9e));
        p.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    return p;
}

class Theme : public MainWindowFixture {
  public:
    void TearDown() override
    {
        QApplication::setPalette(m_palette);
        QApplication::setFont(m_font);
    }

    // Pixels of the text area of a cell that are dark (for light backgrounds) or light (for
    // dark ones): the text drawn there.
    int textPixels(int col, int row, bool dark)
    {
        const QImage image = form.StringGrid1->grab().toImage();
        const QRect cell =
            form.StringGrid1->cellRect(col, row).adjusted(3, 2, -3, -2); // inside the focus frame
        int count = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x) {
                const int lightness = QColor(image.pixel(x, y)).lightness();
                count += dark ? lightness < 100 : lightness > 160;
            }
        return count;
    }

  private:
    QPalette m_palette = QApplication::palette();
    QFont m_font = QApplication::font();
};

TEST_F(Theme, EveryRowIsReadableUnderADarkPalette)
{
    QApplication::setPalette(darkPalette());
    QCoreApplication::processEvents(); // the widgets take the palette from a posted event
    ASSERT_EQ(form.StringGrid1->palette().color(QPalette::Base), darkPalette().color(QPalette::Base));
    putItems({
        {words::TypeFix, "WWWWWW", words::DoneYes, ""},
        {words::TypeFix, "WWWWWW", words::DoneNo, ""},
        {words::TypeFix, "WWWWWW", "", ""}, // added while the done box had no entry: not coloured
    });
    const struct {
        const char *name;
        int current; // the row clicked first
        int row;
        bool darkText;
    } cases[] = {
        {"GreenRow", 0, 1, true},         {"RedRow", 0, 2, true},
        {"CurrentGreenCell", 1, 1, true}, {"CurrentRedCell", 2, 2, true},
        {"UncolouredRow", 0, 3, false},   {"CurrentUncolouredCell", 3, 3, false},
        {"Header", 1, 0, false},          {"CurrentHeaderCell", 0, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clickCell(1, c.current);
        ASSERT_TRUE(form.StringGrid1->hasFocus());
        EXPECT_GT(textPixels(1, c.row, c.darkText), 15) << "the text does not stand out from its background";
    }
}

TEST_F(Theme, ControlsKeepTheProgramFontUnderAThemeFont)
{
    const QImage before = form.grab().toImage();

    // what qt6ct does once the program runs
    QFont themeFont(QStringLiteral("DejaVu Serif"));
    themeFont.setPointSize(14);
    QApplication::setFont(themeFont);
    QCoreApplication::processEvents(); // the widgets take the font from a posted event
    ASSERT_EQ(QApplication::font().family(), themeFont.family());

    for (QWidget *control : form.findChildren<QWidget *>()) {
        if (control->isWindow() || control->objectName().isEmpty())
            continue;
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_EQ(control->font().family().toStdString(), programFont().family().toStdString());
        EXPECT_EQ(control->fontInfo().pixelSize(), 11);
    }
    EXPECT_TRUE(form.grab().toImage() == before) << "the window looks otherwise in the theme's font";
}

} // namespace

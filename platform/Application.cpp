// The application object and the program-wide set-up of the toolkit: font, style, translations,
// the icon.
#include "Application.h"

#include "Accessible.h"
#include "Grids.h"
#include "Spin.h"
#include "StdCtrls.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QSettings>
#include <QTimer>

#include <fontconfig/fontconfig.h>

#include <system_error>

namespace {

// fonts-wine's Tahoma, outside fontconfig's folders; the regular face only: nothing is bold
constexpr char TahomaFile[] = "/usr/share/wine/fonts/tahoma.ttf";

// What assistive technology sees of the layer's widgets: each interface is kept beside its widget
// and installed here, once per process.
void installAccessibility()
{
    static const bool installed = [] {
        installAccessibleEventHandling();
        QAccessible::installFactory(createFormAccessible);
        QAccessible::installFactory(createControlAccessible);
        QAccessible::installFactory(createGridAccessible);
        QAccessible::installFactory(createSpinAccessible);
        watchBoxFocusForAccessibility();
        return true;
    }();
    (void)installed;
}

} // namespace

void initializePlatform()
{
    const QString tahoma = QString::fromLatin1(TahomaFile);
    const bool haveTahoma = QFile::exists(tahoma) && QFontDatabase::addApplicationFont(tahoma) >= 0;
    QFont font(haveTahoma ? QStringLiteral("Tahoma") : QStringLiteral("Sans Serif"));
    if (!haveTahoma)
        font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    setProgramFont(font);
    QApplication::setStyle(QStringLiteral("Fusion")); // the same look on every desktop
    installAccessibility();
}

bool installQtTranslations(QTranslator &translator, const QString &folder)
{
    return translator.load(QStringLiteral("qtbase_ru"), folder) &&
           QCoreApplication::installTranslator(&translator);
}

QIcon programIcon()
{
    // with its size given, the built-in image is read only when a window shows it, not at start
    QIcon builtIn;
    builtIn.addFile(QStringLiteral(":/quenlo/io.github.kelmoth.quenlo.png"), QSize(48, 48));
    return QIcon::fromTheme(QStringLiteral("io.github.kelmoth.quenlo"), builtIn);
}

namespace {

// Sets the program's icon once the watched window has been painted, after that paint.
class IconAfterFirstPaint : public QObject {
  public:
    explicit IconAfterFirstPaint(QWidget *window) : QObject(window) { window->installEventFilter(this); }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                QApplication::setWindowIcon(programIcon()); // every window without an icon of its own
                deleteLater();
            });
        }
        return false;
    }
};

} // namespace

void setProgramIconAfterFirstPaint(QWidget *window)
{
    new IconAfterFirstPaint(window);
}

void keepQtSettingsAway()
{
    // a folder that cannot exist: /dev/null is a device, so nothing can be made inside it
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
}

FontConfigPreload::FontConfigPreload()
{
    try {
        m_thread = std::thread([] { FcInit(); });
    } catch (const std::system_error &) {
        // no thread to spare: the toolkit loads the configuration itself when it first needs it
    }
}

void FontConfigPreload::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

TApplication::TApplication(int &argc, char **argv) : m_app(argc, argv)
{
    m_displayGuard.release();
    // Wait before the toolkit touches fonts: a second, concurrent load would only repeat the work.
    m_fontConfig.wait();
    installQtTranslations(m_qtTexts, QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    keepQtSettingsAway();
}

TApplication::~TApplication()
{
    while (!m_forms.empty())
        m_forms.pop_back();
}

int TApplication::run()
{
    if (m_forms.empty())
        return 0;
    TForm *form = m_forms.front().get();
    const SessionEnd session(form, m_terminationSignals);
    form->centerOnScreen();
    form->show();
    return m_app.exec();
}

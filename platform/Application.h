// The application object: set-up of the toolkit (font, style, translations, icon), the main form and
// the message loop. The session around it (signals, the end of a session) is Session.h's.
#pragma once

#include "Forms.h"
#include "Session.h"

#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <QTranslator>
#include <memory>
#include <thread>
#include <vector>

// Registers the Tahoma face (when installed), sets the program-wide font and style and installs
// the accessibility interfaces.
// Tests call it too, so that they see what the program shows.
void initializePlatform();

// Installs Qt's own Russian texts (context menus, standard buttons, the file, colour and
// message dialogs) from folder into translator and the application. False when they are not
// there: Qt's texts then stay English.
bool installQtTranslations(QTranslator &translator, const QString &folder);

// The program's icon: io.github.kelmoth.quenlo from the icon theme, or the copy built into the
// program where no theme has it (as in a run from the build folder).
QIcon programIcon();

// Makes programIcon() the icon of every window once window has first been painted: the lookup in
// the icon theme (its index, image plugins) then costs nothing before the window is up.
void setProgramIconAfterFirstPaint(QWidget *window);

// Loads fontconfig's configuration and font caches on a second thread while the toolkit starts;
// otherwise the first text the program lays out waits for that load on the main thread.
class FontConfigPreload {
  public:
    FontConfigPreload();
    ~FontConfigPreload() { wait(); }
    FontConfigPreload(const FontConfigPreload &) = delete;
    FontConfigPreload &operator=(const FontConfigPreload &) = delete;

    // Returns once the load has finished (at once when it could not be started).
    void wait();

  private:
    std::thread m_thread;
};

class TApplication {
  public:
    TApplication(int &argc, char **argv);
    ~TApplication();

    // Creates a form and points form at it; the first one created is the main form. The
    // application owns the forms it creates and destroys them before itself, the last first;
    // form empties itself then.
    template <class T> void createForm(QPointer<T> &form)
    {
        auto created = std::make_unique<T>();
        form = created.get();
        m_forms.push_back(std::move(created));
    }

    // Shows the main form and runs the message loop until it has closed. Closing requests
    // from the session manager go through the form's close query; termination signals end the
    // program as routeTerminationSignals says.
    int run();

    // What catches the termination signals while the application object lives.
    const TerminationSignals &terminationSignals() const { return m_terminationSignals; }

  private:
    FontConfigPreload m_fontConfig;      // before m_app: it starts before the toolkit does
    DisplayOpenGuard m_displayGuard;     // released once m_app has opened the display
    NoSessionBusAutolaunch m_sessionBus; // before m_app: the toolkit asks for the bus as it starts
    QApplication m_app;
    QTranslator m_qtTexts; // the interface is Russian, whatever the user's locale
    // a signal that comes before the loop runs waits in its socket pair
    TerminationSignals m_terminationSignals;
    // after m_app: the forms go before it
    std::vector<std::unique_ptr<TForm>> m_forms;
};

// Qt's file and colour dialogs keep their state (folders visited, custom colours) in the user's Qt
// settings, which every Qt program of the user shares. The program keeps no configuration, so its
// dialogs are given settings that can be neither read nor written.
void keepQtSettingsAway();

// The application object: set-up of the toolkit, the title, the main form and the message loop.
#pragma once

#include "Forms.h"
#include "UniqueFd.h"

#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <QTranslator>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <signal.h>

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

// While it is held, a toolkit that cannot start ends the program with one line on standard error
// and status 1, instead of aborting: "no display could be opened" with the toolkit's reason where
// no display answered, else the toolkit's own messages. Its other messages wait and are passed on
// at release().
class DisplayOpenGuard {
  public:
    DisplayOpenGuard();
    ~DisplayOpenGuard() { release(); }
    DisplayOpenGuard(const DisplayOpenGuard &) = delete;
    DisplayOpenGuard &operator=(const DisplayOpenGuard &) = delete;
    void release();

  private:
    bool m_held = true;
};

// Where no session bus runs (a bare window manager, ssh -X), keeps the toolkit from starting one
// through dbus-launch, whose bus outlives the program: only the accessibility bridge asks for the
// session bus, and without one no screen reader can be listening.
class NoSessionBusAutolaunch {
  public:
    NoSessionBusAutolaunch();
};

// While one lives, SIGTERM, SIGHUP and SIGINT are caught into its socket pair (see routeTerminationSignals).
// Its end puts back the handlers that were there before and only then closes the pair, so no
// handler of ours starts once the pair is gone.
class TerminationSignals {
  public:
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

  private:
    UniqueFd m_writeEnd; // the handler writes here
    UniqueFd m_readEnd;  // the routed form's notifier reads here
    struct sigaction m_previousActions[3] = {};
    int m_previousWriteEnd = -1;
    int m_previousReadEnd = -1;
};

class TApplication {
  public:
    TApplication(int &argc, char **argv);
    ~TApplication();

    void initialize() { initializePlatform(); }
    void setTitle(const QString &title);
    QString title() const;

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

// The answer to a session manager that asks the program to save before the session ends: runs the
// form's close query. A failure is shown in the error box when interactionAllowed() says the
// session manager allows it (asked only then), else written to standard error, so that a desktop
// that is shutting down never waits on a modal box. False when the query failed: the window
// stays open with its list, and the caller tells the session manager.
bool saveForEndingSession(TForm &form, const std::function<bool()> &interactionAllowed);

// Stores what the form holds for an end of the program that the user did not ask for in the window
// (a termination signal, a lost display): runs its close query as saveForEndingSession does with
// no interaction, failures on standard error; where that fails, the form's rescue keeps the list
// elsewhere and standard error says where. False when the close query failed.
bool storeForUnaskedEnd(TForm &form);

// SIGTERM, SIGHUP and SIGINT end the program: the list is stored as by storeForUnaskedEnd, the main
// form closes and the message loop ends, with status 1 when the close query failed. The signal
// handler only writes a byte to the socket pair of the TerminationSignals that lives, never waiting:
// a byte that finds the socket full is dropped, as the ones there already ask the same. Once
// routed, the event loop reads every byte there and ends the program once for them.
void routeTerminationSignals(TForm *form);

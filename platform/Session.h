// The session around the main form: the end of the program that the user did not ask for in the
// window (termination signals, a lost display, the session manager's save), and the guards that
// hold while the toolkit starts.
#pragma once

#include "ErrorBox.h"
#include "Forms.h"
#include "UniqueFd.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include <signal.h>

class QSocketNotifier;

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

// While one lives, SIGTERM, SIGHUP and SIGINT are caught into its socket pair, whose read end
// routeTerminationSignals watches. Its end puts back the handlers that were there before and only
// then closes the pair, so no handler of ours starts once the pair is gone.
class TerminationSignals {
  public:
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

    // The end a caught signal can be read from; -1 where no socket pair could be made (the
    // signals then keep their actions).
    int readEnd() const { return m_readEnd.get(); }

  private:
    UniqueFd m_writeEnd;                     // the handler writes here
    UniqueFd m_readEnd;                      // the routed form's notifier reads here
    static constexpr size_t SignalCount = 3; // SIGTERM, SIGHUP, SIGINT
    struct sigaction m_previousActions[SignalCount] = {};
    int m_previousWriteEnd = -1;
};

// While one lives, the program is starting and its list is not open in a window yet: a termination
// signal that caught takes while a box of the start is up or while the store is unpacked ends the
// start. The box closes and no other comes up (its message is dropped), the unpacking stops (Unpack
// throws UnpackStopped), and interrupted() turns true; the caller then ends the program without
// storing anything, as there is nothing to store yet. A signal that comes at any other moment waits
// in caught's socket pair, for signalCame() or the session's close.
class StartInterruption {
  public:
    explicit StartInterruption(const TerminationSignals &caught);
    ~StartInterruption();
    StartInterruption(const StartInterruption &) = delete;
    StartInterruption &operator=(const StartInterruption &) = delete;

    // True once a signal has ended a box or the unpacking.
    bool interrupted() const { return m_interrupted; }
    // True when a signal has come by now, and then interrupted() too.
    bool signalCame();

  private:
    static bool unpackStopped();
    void interrupt();

    int m_readEnd;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::optional<ErrorCapture> m_quiet; // once interrupted: the boxes that would come up
    bool m_interrupted = false;
    StartInterruption *m_previous = nullptr;
    static StartInterruption *s_living;
};

// The answer to a session manager that asks the program to save before the session ends: runs the
// form's close query. A failure is shown in the error box when interactionAllowed() says the
// session manager allows it (asked only then), else written to standard error, so that a desktop
// that is shutting down never waits on a modal box; notices (showNotice) always go to standard
// error. False when the query failed: the window stays open with its list, and the caller tells
// the session manager.
bool saveForEndingSession(TForm &form, const std::function<bool()> &interactionAllowed);

// Stores what the form holds for an end of the program that the user did not ask for in the window
// (a termination signal, a lost display): runs its close query as saveForEndingSession does with
// no interaction, failures on standard error; where that fails, the form's rescue keeps the list
// elsewhere and standard error says where. False when the close query failed.
bool storeForUnaskedEnd(TForm &form);

// SIGTERM, SIGHUP and SIGINT end the program: the list is stored as by storeForUnaskedEnd, the main
// form closes and the message loop ends, with status 1 when the close query failed. The signal
// handler only writes a byte to the socket pair of caught, never waiting: a byte that finds the
// socket full is dropped, as the ones there already ask the same. Once routed, the event loop reads
// every byte there and ends the program once for them. Does nothing where caught has no pair.
void routeTerminationSignals(TForm *form, const TerminationSignals &caught);

// While one lives, the form is the main form of a running program: the session manager's save
// request runs its close query (a failure calls the shutdown off), the termination signals that
// caught takes are routed to it, and a lost display stores its list at exit.
class SessionEnd {
  public:
    SessionEnd(TForm *form, const TerminationSignals &caught);
    ~SessionEnd();
    SessionEnd(const SessionEnd &) = delete;
    SessionEnd &operator=(const SessionEnd &) = delete;

  private:
    // Qt ends the program with exit() when the connection to the display breaks (the X server
    // ends, the window is killed), past every owner on the stack: the session that lives then
    // stores its form's list as a close would, or rescues it. exit() calls back a plain function,
    // registered by the first session of the process, which finds that session in s_living.
    static void storeAtExit();
    static SessionEnd *s_living;

    QPointer<TForm> m_form;
    SessionEnd *m_previous = nullptr; // the session that lived before this one, back at its end
};

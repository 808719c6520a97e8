// The session around the main form: the end of the program that the user did not ask for in the
// window (termination signals, a lost display, the session manager), and the guards that hold
// while the toolkit starts.
#include "Session.h"

#include "ErrorBox.h"
#include "Packing.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The write end of the living TerminationSignals' socket pair; -1 while none lives. A signal
// handler reaches nothing but globals, so it is one, and a lock-free atomic.
std::atomic<int> signalWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

constexpr int TerminationSignalNumbers[] = {SIGTERM, SIGHUP, SIGINT};

void printLine(const QString &text)
{
    std::fprintf(stderr, "%s: %s\n", qUtf8Printable(applicationTitle()), qUtf8Printable(text));
}

void onTerminationSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalWriteEnd.load(), &byte, 1);
    errno = saved;
}

QtMessageHandler previousMessageHandler = nullptr;

struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
std::vector<HeldMessage> heldMessages;

// The one line a start that failed leaves on standard error: that no display answered, where Qt
// said so, or else Qt's own messages.
QByteArray failedStartLine(const QString &fatal)
{
    for (const HeldMessage &m : heldMessages)
        if (m.text.contains(QLatin1String("could not connect to display")) ||
            m.text.contains(QLatin1String("Failed to create wl_display")))
            return "quenlo: no display could be opened (" + m.text.simplified().toLocal8Bit() + ")\n";
    QStringList said;
    for (const HeldMessage &m : heldMessages)
        said << m.text.simplified();
    said << fatal.simplified();
    return "quenlo: " + said.join(QLatin1String("; ")).toLocal8Bit() + "\n";
}

void holdMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtFatalMsg) {
        std::fputs(failedStartLine(text).constData(), stderr);
        ::_exit(1);
    }
    heldMessages.push_back({type, QByteArray(context.category), text});
}

} // namespace

DisplayOpenGuard::DisplayOpenGuard()
{
    previousMessageHandler = qInstallMessageHandler(holdMessage);
}

void DisplayOpenGuard::release()
{
    if (!m_held)
        return;
    m_held = false;
    qInstallMessageHandler(previousMessageHandler);
    for (const HeldMessage &m : heldMessages) {
        const QMessageLogContext context(nullptr, 0, nullptr, m.category.constData());
        previousMessageHandler(m.type, context, m.text);
    }
    heldMessages.clear();
}

NoSessionBusAutolaunch::NoSessionBusAutolaunch()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return;
    // the session bus of a systemd or similar login session
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (!runtime.isEmpty() && stat((runtime + "/bus").constData(), &st) == 0 && S_ISSOCK(st.st_mode))
        return;
    // an address of no known kind: the bus library fails at once instead of autolaunching
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

bool saveForEndingSession(TForm &form, const std::function<bool()> &interactionAllowed)
{
    bool saved = false;
    QStringList failures;
    {
        ErrorCapture capture;
        saved = form.closeQuery();
        failures = capture.messages();
        // what a close tells without failing goes to the log: nobody is there to answer a box
        for (const QString &notice : capture.notices())
            printLine(notice);
    }
    const bool showBox = !failures.isEmpty() && interactionAllowed();
    for (const QString &failure : failures) {
        if (showBox)
            showErrorBox(failure);
        else
            printLine(failure);
    }
    return saved;
}

bool storeForUnaskedEnd(TForm &form)
{
    if (saveForEndingSession(form, [] { return false; }))
        return true;
    if (!form.onRescue)
        return false;
    try {
        const QString where = form.onRescue();
        if (!where.isEmpty())
            printLine(QStringLiteral("the list could not be stored in its folder; it was written to ") +
                      where);
    } catch (...) {
        printLine(QStringLiteral("the list is lost: it could not be stored in its folder, nor written to a "
                                 "rescue store: ") +
                  currentExceptionMessage());
    }
    return false;
}

TerminationSignals::TerminationSignals()
{
    static_assert(std::size(TerminationSignalNumbers) == SignalCount, "one saved action per signal");
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
        return; // the signals keep their actions
    m_writeEnd = UniqueFd(pair[0]);
    m_readEnd = UniqueFd(pair[1]);
    m_previousWriteEnd = signalWriteEnd.exchange(m_writeEnd.get());
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(TerminationSignalNumbers); ++i)
        sigaction(TerminationSignalNumbers[i], &action, &m_previousActions[i]);
}

TerminationSignals::~TerminationSignals()
{
    if (!m_writeEnd.valid())
        return;
    // the old handlers come back first, so no handler of ours starts after the members close the pair
    for (size_t i = 0; i < std::size(TerminationSignalNumbers); ++i)
        sigaction(TerminationSignalNumbers[i], &m_previousActions[i], nullptr);
    signalWriteEnd = m_previousWriteEnd;
}

void routeTerminationSignals(TForm *form, const TerminationSignals &caught)
{
    const int readEnd = caught.readEnd();
    if (readEnd < 0)
        return;
    auto *notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, form);
    QObject::connect(notifier, &QSocketNotifier::activated, form, [form, readEnd] {
        char bytes[256];
        while (::read(readEnd, bytes, sizeof bytes) > 0) {
        }
        const bool stored = storeForUnaskedEnd(*form);
        form->closeWithoutQuery();
        // also out of a modal box or dialog that is up
        if (QThread::currentThread()->loopLevel() > 0)
            QCoreApplication::exit(stored ? 0 : 1);
    });
}

StartInterruption *StartInterruption::s_living = nullptr;

StartInterruption::StartInterruption(const TerminationSignals &caught) : m_readEnd(caught.readEnd())
{
    m_previous = std::exchange(s_living, this);
    setUnpackStopCheck(unpackStopped);
    if (m_readEnd < 0)
        return;
    // a box up has an event loop of its own, which sees the signal here
    m_notifier = std::make_unique<QSocketNotifier>(m_readEnd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                     [this] { interrupt(); });
}

StartInterruption::~StartInterruption()
{
    s_living = m_previous;
    setUnpackStopCheck(s_living ? unpackStopped : nullptr);
}

bool StartInterruption::signalCame()
{
    char byte = 0;
    // looked at, not read: the signal stays for whatever handles it next
    if (!m_interrupted && m_readEnd >= 0 && ::recv(m_readEnd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1)
        interrupt();
    return m_interrupted;
}

bool StartInterruption::unpackStopped()
{
    return s_living && s_living->signalCame();
}

void StartInterruption::interrupt()
{
    if (m_interrupted)
        return;
    m_interrupted = true;
    if (m_notifier)
        m_notifier->setEnabled(false); // the byte stays: a notifier left on would fire without end
    m_quiet.emplace();
    // the box up, if any: its caller goes on, finds the start ended and leaves
    if (QWidget *box = QApplication::activeModalWidget()) {
        if (auto *dialog = qobject_cast<QDialog *>(box))
            dialog->reject();
        else
            box->close();
    }
}

SessionEnd *SessionEnd::s_living = nullptr;

SessionEnd::SessionEnd(TForm *form, const TerminationSignals &caught) : m_form(form)
{
    // the session is ending: run the close query; a failure calls the shutdown off
    QObject::connect(
        qApp, &QGuiApplication::commitDataRequest, form,
        [form](QSessionManager &manager) {
            // the only way to report a failed save: the session manager is told it failed
            if (!saveForEndingSession(*form, [&manager] { return manager.allowsErrorInteraction(); }))
                manager.cancel();
        },
        Qt::DirectConnection);
    routeTerminationSignals(form, caught);
    [[maybe_unused]] static const int atExit = std::atexit(storeAtExit); // once per process
    m_previous = std::exchange(s_living, this);
}

SessionEnd::~SessionEnd()
{
    s_living = m_previous;
}

void SessionEnd::storeAtExit()
{
    if (s_living && s_living->m_form && s_living->m_form->isVisible())
        storeForUnaskedEnd(*s_living->m_form);
}

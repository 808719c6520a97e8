#include "ErrorBox.h"

#include "Cp1251.h"
#include "Dialogs.h"
#include "Errors.h"

#include <QApplication>
#include <cstdio>
#include <new>
#include <utility>

namespace {
QString &titleStorage()
{
    static QString title;
    return title;
}
} // namespace

void setApplicationTitle(const QString &title)
{
    titleStorage() = title;
}

QString applicationTitle()
{
    return titleStorage();
}

QString errorBoxText(const QString &message)
{
    const std::string bytes = toCp1251(message);
    if (!bytes.empty() && static_cast<unsigned char>(bytes.back()) > '.')
        return message + QLatin1Char('.');
    return message;
}

namespace {
ErrorCapture *activeCapture = nullptr;
} // namespace

ErrorCapture::ErrorCapture() : m_outer(std::exchange(activeCapture, this)) {}

ErrorCapture::~ErrorCapture()
{
    activeCapture = m_outer;
}

void showErrorBox(const QString &message)
{
    if (activeCapture) {
        activeCapture->m_messages << errorBoxText(message);
        return;
    }
    dialogSeam().message(nullptr, QMessageBox::Critical, applicationTitle(), errorBoxText(message),
                         QMessageBox::Ok);
}

void showNotice(const QString &text, const QString &logLine)
{
    if (activeCapture) {
        activeCapture->m_notices << logLine;
        return;
    }
    dialogSeam().message(nullptr, QMessageBox::Information, applicationTitle(), text, QMessageBox::Ok);
}

QString currentExceptionMessage()
{
    // Only the core's failures carry a text for the user, in UTF-8: the system's texts of file
    // failures with their paths, and the program's own. Any other exception is a fault whose
    // library text would tell the user nothing.
    try {
        throw;
    } catch (const FileError &e) {
        return QString::fromUtf8(e.what());
    } catch (const std::bad_alloc &) {
        return QStringLiteral("Недостаточно памяти");
    } catch (...) {
        return QString::fromUtf8(InternalErrorText.data(), static_cast<qsizetype>(InternalErrorText.size()));
    }
}

void showCurrentException()
{
    const QString message = currentExceptionMessage();
    // the box keeps its text; what a stream failure knows of the file and the system's reason goes
    // to standard error, the log
    try {
        throw;
    } catch (const StreamError &e) {
        if (!e.detail().empty())
            std::fprintf(stderr, "%s: %s: %s\n", qUtf8Printable(applicationTitle()), qUtf8Printable(message),
                         e.detail().c_str());
    } catch (...) {
    }
    showErrorBox(message);
}

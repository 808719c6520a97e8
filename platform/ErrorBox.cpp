#include "ErrorBox.h"

#include "Cp1251.h"
#include "Dialogs.h"

#include <QApplication>
#include <stdexcept>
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

QString currentExceptionMessage()
{
    // Messages of our exceptions are UTF-8: ASCII texts, file paths and system error texts.
    try {
        throw;
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown exception");
    }
}

void showCurrentException()
{
    showErrorBox(currentExceptionMessage());
}

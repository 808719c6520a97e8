// The default error box: the text each kind of failure shows there.
#include "ErrorBox.h"
#include "Errors.h"
#include "FakeDialogs.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace {

// True when text holds a Latin letter, as any English library text would.
bool hasLatinLetter(const QString &text)
{
    for (const QChar c : text)
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
            (c >= QLatin1Char('A') && c <= QLatin1Char('Z')))
            return true;
    return false;
}

TEST(ErrorBox, ShowsTheCoresTextsAndNoLibraryText)
{
    const std::string internal = "Внутренняя ошибка программы";
    const auto rowOutOfRange = [] { throw InternalError(InternalFault::RowOutOfRange); };
    // clang-format off
    const struct {
        const char *name;
        std::function<void()> fail;
        std::string message; // UTF-8, as currentExceptionMessage gives it
        bool systemText;     // the texts of file failures are the system's own, in English
    } cases[] = {
        {"IoError",       [] { throw IoError(AccessDenied); },           "File access denied",  true},
        {"StreamError",   [] { throw StreamError::dataError(); },        "data error",          true},
        {"InternalError", rowOutOfRange,                                 internal,              false},
        {"bad_alloc",     [] { throw std::bad_alloc(); },                "Недостаточно памяти", false},
        {"runtime_error", [] { throw std::runtime_error("english"); },   internal,              false},
        {"out_of_range",  [] { throw std::out_of_range("vector::at"); }, internal,              false},
        {"int",           [] { throw 42; },                              internal,              false},
    };
    // clang-format on
    FakeDialogs dialogs;
    setApplicationTitle(QStringLiteral("Quenlo by Kelmoth"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString message;
        try {
            c.fail();
        } catch (...) {
            message = currentExceptionMessage();
        }
        EXPECT_EQ(message.toStdString(), c.message);

        dialogs.messages.clear();
        EXPECT_FALSE(guardedCall(c.fail));
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].text.toStdString(), c.message + ".");
        EXPECT_EQ(dialogs.messages[0].icon, QMessageBox::Critical);
        if (!c.systemText) {
            EXPECT_FALSE(hasLatinLetter(dialogs.messages[0].text));
        }
    }
}

} // namespace

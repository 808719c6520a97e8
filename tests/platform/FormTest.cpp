// The form base shown modally: ShowModal returns when the form closes, and also when the form is
// destroyed while it is shown.
#include "Forms.h"

#include <QPointer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs ShowModal on form while end, queued from its modal loop, ends the showing; a watchdog
// closes a form that stays modal, so that a failure cannot hang the test program.
void showModalUntil(TForm *form, const std::function<void(TForm *)> &end)
{
    QPointer<TForm> shown(form);
    QTimer::singleShot(0, [shown, end] {
        ASSERT_FALSE(shown.isNull());
        EXPECT_TRUE(shown->isVisible());
        end(shown);
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [shown] {
        ADD_FAILURE() << "the form stayed modal";
        if (shown)
            shown->close();
    });
    watchdog.start(10000);
    form->showModal();
}

TEST(FormTest, ShowModalReturnsOnceTheFormClosesAndHidesIt)
{
    TForm form;
    int queries = 0;
    form.onCloseQuery = [&](QObject *, bool &canClose) { canClose = ++queries > 1; };
    showModalUntil(&form, [&](TForm *shown) {
        EXPECT_EQ(shown->windowModality(), Qt::ApplicationModal);
        EXPECT_FALSE(shown->close()); // refused: the showing goes on
        EXPECT_TRUE(shown->isVisible());
        EXPECT_TRUE(shown->close());
    });
    EXPECT_EQ(queries, 2);
    EXPECT_FALSE(form.isVisible());
}

TEST(FormTest, ShowModalReturnsWhenTheFormIsDestroyedWhileShown)
{
    // clang-format off
    const struct {
        const char *name;
        std::function<void(TForm *)> destroy;
    } cases[] = {
        {"deleted",             [](TForm *form) { delete form; }},
        {"closed, then deleted", [](TForm *form) { form->close(); delete form; }},
        {"deleted later",       [](TForm *form) { form->deleteLater(); }},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<TForm> form(new TForm);
        showModalUntil(form, c.destroy);
        EXPECT_TRUE(form.isNull());
    }
}

} // namespace

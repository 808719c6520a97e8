// What a user sees of a fixed-size window's layout: every control inside the window, none over
// another, and every caption whole in its control.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>
#include <gtest/gtest.h>

#include <vector>

inline void expectLaidOutForTheUser(const QWidget &window, const std::vector<QWidget *> &controls)
{
    for (size_t i = 0; i < controls.size(); ++i) {
        const QWidget *control = controls[i];
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_TRUE(window.rect().contains(control->geometry())) << "outside the window";
        for (size_t j = i + 1; j < controls.size(); ++j)
            EXPECT_FALSE(control->geometry().intersects(controls[j]->geometry()))
                << "overlaps " << controls[j]->objectName().toStdString();
        QString caption;
        int room = 0;
        if (const auto *label = qobject_cast<const QLabel *>(control)) {
            caption = label->text();
            room = label->contentsRect().width();
        } else if (const auto *button = qobject_cast<const QAbstractButton *>(control)) {
            caption = button->text();
            room = button->width() - 4; // the button's frame
        }
        if (!caption.isEmpty()) {
            EXPECT_LE(control->fontMetrics().horizontalAdvance(caption), room)
                << "\"" << caption.toStdString() << "\" is cut";
        }
    }
}

// Answers the program's dialogs and message boxes from queues set up by a test, and records
// every message box shown.
#pragma once

#include "Dialogs.h"

#include <deque>
#include <functional>
#include <vector>

class FakeDialogs : public DialogSeam {
  public:
    struct Message {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
    };

    FakeDialogs() { setDialogSeam(this); }
    ~FakeDialogs() override { setDialogSeam(nullptr); }

    // Next answers; an empty optional (or an empty queue) cancels the dialog.
    std::deque<std::optional<QString>> fileAnswers;
    std::deque<std::optional<QColor>> colorAnswers;
    QMessageBox::StandardButton messageAnswer = QMessageBox::Ok;

    std::vector<Message> messages;
    std::function<void()> onMessage;         // called as each message box comes up
    std::vector<QColor> colorInitials;       // initial colour of each colour dialog opened
    std::vector<QList<QColor>> colorCustoms; // custom colours each colour dialog was given
    std::vector<QString> saveDefaultExts;    // default extension of each save dialog
    int fileDialogs = 0;

    std::optional<QString> openFileName(QWidget *, const QString &) override { return nextFile(); }
    std::optional<QString> saveFileName(QWidget *, const QString &, const QString &defaultExt) override
    {
        saveDefaultExts.push_back(defaultExt);
        return nextFile();
    }
    std::optional<QColor> color(QWidget *, const QColor &initial, QList<QColor> &custom) override
    {
        colorInitials.push_back(initial);
        colorCustoms.push_back(custom);
        if (colorAnswers.empty())
            return std::nullopt;
        auto answer = colorAnswers.front();
        colorAnswers.pop_front();
        return answer;
    }
    QMessageBox::StandardButton message(QWidget *, QMessageBox::Icon icon, const QString &title,
                                        const QString &text, QMessageBox::StandardButtons buttons) override
    {
        messages.push_back({icon, title, text, buttons});
        if (onMessage)
            onMessage();
        return messageAnswer;
    }

  private:
    std::optional<QString> nextFile()
    {
        ++fileDialogs;
        std::optional<QString> answer;
        if (!fileAnswers.empty()) {
            answer.swap(fileAnswers.front());
            fileAnswers.pop_front();
        }
        return answer;
    }
};

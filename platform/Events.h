// Event handler types of the component layer, and the guarded way of raising them.
#pragma once

#include "ErrorBox.h"

#include <QObject>
#include <functional>

using TNotifyEvent = std::function<void(QObject *sender)>;

// Raises an event: an unset handler does nothing; an exception from the handler is shown in the
// error box and ends only that handler. True unless the handler failed.
template <class Handler, class... Args> bool fireEvent(const Handler &handler, Args &&...args)
{
    if (!handler)
        return true;
    return guardedCall([&] { handler(std::forward<Args>(args)...); });
}

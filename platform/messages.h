#pragma once

#include <QString>

#include <functional>

namespace pellitra {

// A plain modal message box titled with the application name, one OK button.
void ShowMessage(const QString& text);

// The display for errors that escape a handler: shown the same way.
void ShowError(const QString& message);

// Tests take the place of the dialog instead of clicking it.
using MessageHook = std::function<void(const QString&)>;
void SetMessageHook(MessageHook hook);

} // namespace pellitra

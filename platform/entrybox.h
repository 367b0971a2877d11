#pragma once
// A line edit as the platform's edit box with its key-press event: the
// handler sees each character a key types, by reference, before the box does.

#include <functional>

class QChar;
class QLineEdit;
class QObject;

namespace pellitra {

// Gets the box and the character typed: Enter 13, Backspace 8, Escape 27,
// Ctrl+letter its control character (Ctrl+V 22). A character set to 0 is
// eaten. Keys that type none (arrows, Delete, Home) never reach it. What it
// throws is shown as an error, and the key is dropped.
using KeyPressHandler = std::function<void(QObject* sender, QChar& key)>;

// Text that reaches a box other than by its keys: an input method's commit,
// a drop, the middle button's X selection, Shift+Insert, the box's own menu.
enum class OtherInput {
    Accepted, // goes in as the line edit takes it
    Filtered, // typed through the handler a character at a time, or refused
};

// Hands every character typed into box to onKeyPress from now on, and
// shows the head of the box's text when the focus leaves it. The filter that
// does it belongs to the box.
void WatchEntryBox(QLineEdit* box, KeyPressHandler onKeyPress, OtherInput other);

} // namespace pellitra

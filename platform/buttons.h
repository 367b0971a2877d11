#pragma once

class QWidget;

namespace pellitra {

// Enter and the keypad's Enter click the focused push button of the window,
// as Space does: what a user of the forms expects of a button.
void ClickOnEnter(QWidget* window);

} // namespace pellitra

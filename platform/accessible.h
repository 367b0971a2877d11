#pragma once

struct QMetaObject;

namespace pellitra {

// Makes the windows of class form reach assistive technology in Qt's role
// for a window (a frame on AT-SPI), named by their titles, so that a screen
// reader says a window opened and window lists hold it. A plain QWidget made
// a window by its flags would be announced as a client area. Call before the
// first window of the class is made; calling again does nothing.
void AnnounceAsWindow(const QMetaObject& form);

} // namespace pellitra

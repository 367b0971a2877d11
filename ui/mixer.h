#pragma once

#include <QString>

class QToolButton;

namespace pellitra {

// The first of the desktop's volume mixers found on PATH; empty when none.
QString FindMixer();

// Dresses and shows the button for the mixer at mixerPath; with no mixer the
// button stays hidden.
void SetUpMixerButton(QToolButton* button, const QString& mixerPath);

// Starts the mixer directly, without a shell; a failure is not reported.
void StartMixer(const QString& mixerPath);

} // namespace pellitra

/*
 * Looks for a known volume mixer, dresses a button for it and launches it; the path found by the
 * search is what the other two functions take, and an empty path makes both do nothing.
 */
#include "ui/mixer.h"

#include <QFileInfo>
#include <QIcon>
#include <QProcess>
#include <QStandardPaths>
#include <QToolButton>

#include <array>

namespace pellitra {

namespace {
// Tried in this order, so the first name wins when several are installed.
constexpr std::array kMixerPrograms = {"pavucontrol", "pavucontrol-qt", "pwvucontrol"};
// The freedesktop name for a mixer's icon, for mixers whose theme icon is not
// named after the program.
constexpr const char* kMixerIconName = "multimedia-volume-control";
} // namespace

QString FindMixer() {
    for (const char* program : kMixerPrograms) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(program));
        if (!path.isEmpty())
            return path;
    }
    return {};
}

void SetUpMixerButton(QToolButton* button, const QString& mixerPath) {
    if (mixerPath.isEmpty())
        return;
    // The program's file name serves as the icon name: /usr/bin/pavucontrol asks the theme for
    // "pavucontrol", and the generic icon is used if that is absent.
    const QIcon icon = QIcon::fromTheme(QFileInfo(mixerPath).fileName(),
                                        QIcon::fromTheme(QString::fromLatin1(kMixerIconName)));
    // Neither icon exists in the theme, so the button shows its text alone.
    if (icon.isNull()) {
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    } else {
        button->setIcon(icon);
        button->setIconSize(QSize(16, 16));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    button->setText(QStringLiteral("Sound mixer"));
    button->setToolTip(QStringLiteral("Volume Control"));
    button->show();
}

void StartMixer(const QString& mixerPath) {
    if (!mixerPath.isEmpty())
        QProcess::startDetached(mixerPath, {});
}

} // namespace pellitra

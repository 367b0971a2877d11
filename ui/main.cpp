#include "about/aboutform.h"
#include "audio/device.h"
#include "platform/appinfo.h"
#include "platform/messages.h"
#include "ui/command_line.h"
#include "ui/display_check.h"
#include "ui/mform.h"
#include "ui/sound_servers.h"
#include "waveout/waveout.h"

#include <QApplication>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

int main(int argc, char* argv[]) {
    const pellitra::CommandLine line = pellitra::ReadCommandLine(argc, argv);
    if (line.exitCode)
        return *line.exitCode;
    if (const auto problem = pellitra::DisplayProblem(line.platform, line.display)) {
        std::fprintf(stderr, "pellitra: %s\n", problem->c_str());
        return 1;
    }
    waveOutSetFade(line.fadeMs);
    SetSampleBits(line.bits);
    QApplication app(argc, argv);
    try {
        QApplication::setApplicationName(QString::fromUtf8(pellitra::kAppName));
        QGuiApplication::setDesktopFileName(QString::fromUtf8(pellitra::kAppId));

        // The message boxes are gone once closed: the terminal keeps where
        // we looked, said first, as the boxes wait for the user.
        const auto formula = line.precise ? pellitra::Formula::Precise : pellitra::Formula::Design;
        const auto MForm = std::make_unique<TMForm>(
            nullptr,
            [](const std::string& status) {
                if (status == kCantOpenDevice)
                    std::fprintf(stderr, "pellitra: %s\n", pellitra::NoSoundServerLine().c_str());
            },
            formula);
        if (MForm->CreateFailed()) {
            MForm->close();
            return 1;
        }
        const auto FormAbout = std::make_unique<TFormAbout>();
        MForm->SetAboutWindow(FormAbout.get());
        MForm->show();
        QApplication::exec();
    } catch (const std::exception& e) {
        pellitra::ShowError(QString::fromUtf8(e.what()));
    } catch (...) {
        pellitra::ShowError(QString());
    }
    return 0;
}

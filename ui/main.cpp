#include "about/aboutform.h"
#include "audio/device.h"
#include "platform/appinfo.h"
#include "platform/messages.h"
#include "ui/bus.h"
#include "ui/command_line.h"
#include "ui/display_check.h"
#include "ui/mform.h"
#include "ui/session.h"
#include "ui/sound_servers.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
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
    QApplication app(argc, argv);
    const bool quit = line.session.quit;
    int status = 0;
    try {
        QApplication::setApplicationName(QString::fromUtf8(pellitra::kAppName));
        QGuiApplication::setDesktopFileName(QString::fromUtf8(pellitra::kAppId));

        // The message boxes are gone once closed: the terminal keeps where
        // we looked, said first, as the boxes wait for the user. A run that
        // ends by itself has nobody to click: its first device error is
        // one line, and the program ends with status 1.
        std::string looked;
        const auto noteCreateFailure = [&looked, quit](const std::string& text) {
            if (text != kCantOpenDevice)
                return;
            looked = pellitra::NoSoundServerLine();
            if (!quit)
                std::fprintf(stderr, "pellitra: %s\n", looked.c_str());
        };
        TMForm::StatusDisplay showStatus;
        if (quit) {
            showStatus = [&status, &looked](const QString& text) {
                if (status != 0)
                    return;
                status = 1;
                std::fprintf(stderr, "pellitra: %s%s\n", qPrintable(text),
                             looked.empty() ? "" : (" (" + looked + ")").c_str());
                QTimer::singleShot(0, qApp, &QApplication::closeAllWindows);
            };
        }
        const auto formula = line.precise ? pellitra::Formula::Precise : pellitra::Formula::Design;
        // A status that a bus call caused goes back to its caller instead.
        pellitra::StatusRoute route(showStatus);
        const DeviceSettings device{line.fadeMs, line.bits};
        const auto MForm =
            std::make_unique<TMForm>(nullptr, noteCreateFailure, route.Display(), formula, device);
        if (MForm->CreateFailed()) {
            MForm->close();
            return 1;
        }
        const auto FormAbout = std::make_unique<TFormAbout>();
        MForm->SetAboutWindow(FormAbout.get());
        pellitra::Session session(*MForm, line.session);
        if (quit) {
            QObject::connect(&session, &pellitra::Session::RanOut, MForm.get(), &QWidget::close,
                             Qt::QueuedConnection);
            // The loss is said on its line already; nothing more will play.
            QObject::connect(MForm.get(), &TMForm::SoundServerLost, MForm.get(), [&status] {
                status = 1;
                QTimer::singleShot(0, qApp, &QApplication::closeAllWindows);
            });
        }
        session.Open();
        const pellitra::Bus bus(*MForm, session, route, line.fadeMs);
        MForm->show();
        QTimer::singleShot(0, &session, &pellitra::Session::Shown);
        QApplication::exec();
        status = std::max(status, session.ExitCode());
    } catch (const std::exception& e) {
        pellitra::ShowError(QString::fromUtf8(e.what()));
    } catch (...) {
        pellitra::ShowError(QString());
    }
    return status;
}

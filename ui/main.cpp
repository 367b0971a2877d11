#include "about/aboutform.h"
#include "platform/appinfo.h"
#include "platform/messages.h"
#include "ui/mform.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

namespace {

// --help and --version, as a Linux user expects them, before any window
// exists; the exit code when the program should end here.
std::optional<int> HandleCommandLine(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pellitra"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PELLITRA_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Two-channel sine tone generator: one tone on the left channel, another "
                       "on the right."));
    parser.addHelpOption();
    parser.addVersionOption();
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "pellitra: %s\nTry 'pellitra --help' for more information.\n",
                     qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("pellitra %s\n", PELLITRA_VERSION);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "pellitra: unexpected argument '%s'\n",
                     qPrintable(parser.positionalArguments().constFirst()));
        return 2;
    }
    return std::nullopt;
}

// Qt aborts when it finds no display; say what is missing instead.
bool HaveDisplay() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char* argv[]) {
    if (const auto code = HandleCommandLine(argc, argv))
        return *code;
    if (!HaveDisplay()) {
        std::fputs("pellitra: needs a graphical session (neither DISPLAY nor WAYLAND_DISPLAY is "
                   "set)\n",
                   stderr);
        return 1;
    }
    QApplication app(argc, argv);
    try {
        QApplication::setApplicationName(QString::fromUtf8(pellitra::kAppName));
        QGuiApplication::setDesktopFileName(QString::fromUtf8(pellitra::kAppId));

        const auto MForm = std::make_unique<TMForm>();
        if (MForm->CreateFailed()) {
            MForm->close();
            return 0;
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

#include "about/aboutform.h"
#include "platform/appinfo.h"
#include "platform/messages.h"
#include "ui/mform.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QScreen>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace {

// The options QApplication takes for itself, with its platform plugins'
// (-display and the X11 ones): accepted here so that Qt gets them.
constexpr const char* kQtValueOptions[] = {"platform",
                                           "platformpluginpath",
                                           "platformtheme",
                                           "plugin",
                                           "qwindowgeometry",
                                           "qwindowicon",
                                           "qwindowtitle",
                                           "session",
                                           "style",
                                           "stylesheet",
                                           "display",
                                           "geometry",
                                           "title",
                                           "name",
                                           "visual",
                                           "ncols",
                                           "qmljsdebugger",
                                           "fn",
                                           "font",
                                           "bg",
                                           "background",
                                           "fg",
                                           "foreground",
                                           "btn",
                                           "button",
                                           "im",
                                           "inputstyle"};
constexpr const char* kQtFlagOptions[] = {"reverse", "widgetcount", "nograb",     "dograb",
                                          "sync",    "cmap",        "testability"};

struct CommandLine {
    std::optional<int> exitCode; // set when the program should end here
    QString platform;            // -platform, if given
    QString display;             // -display, if given
};

// The option as it was typed, dashes and all, for the error message.
QString AsTyped(const QStringList& arguments, const QString& name) {
    for (const QString& a : arguments) {
        QString bare = a;
        while (bare.startsWith(QLatin1Char('-')))
            bare.remove(0, 1);
        if (a.startsWith(QLatin1Char('-')) && bare.section(QLatin1Char('='), 0, 0) == name)
            return a.section(QLatin1Char('='), 0, 0);
    }
    return QStringLiteral("-") + name;
}

// --help, --help-all and --version, as a Linux user expects them, before
// any window exists; Qt's own options pass through to QApplication.
CommandLine HandleCommandLine(int argc, char* argv[]) {
    CommandLine result;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pellitra"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PELLITRA_VERSION));
    QCommandLineParser parser;
    // Qt's options are single-dash words: -style fusion, not -s -t -y -l -e.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Two-channel sine tone generator: one tone on the left channel, another "
                       "on the right."));
    parser.addHelpOption();
    parser.addVersionOption();
    for (const char* name : kQtValueOptions) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setValueName(QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : kQtFlagOptions) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    const QStringList arguments = QCoreApplication::arguments();
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        const QString text = unknown.isEmpty() ? parser.errorText()
                                               : QStringLiteral("unknown option '%1'")
                                                     .arg(AsTyped(arguments, unknown.constFirst()));
        std::fprintf(stderr, "pellitra: %s\nTry 'pellitra --help' for more information.\n",
                     qPrintable(text));
        result.exitCode = 2;
        return result;
    }
    if (parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        std::fputs("\nQt options, passed to every Qt program:\n", stdout);
        for (const char* name : kQtValueOptions)
            std::printf("  -%s <value>\n", name);
        for (const char* name : kQtFlagOptions)
            std::printf("  -%s\n", name);
        result.exitCode = 0;
        return result;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        result.exitCode = 0;
        return result;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("pellitra %s\n", PELLITRA_VERSION);
        result.exitCode = 0;
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "pellitra: unexpected argument '%s'\n",
                     qPrintable(parser.positionalArguments().constFirst()));
        result.exitCode = 2;
        return result;
    }
    result.platform = parser.value(QStringLiteral("platform"));
    result.display = parser.value(QStringLiteral("display"));
    return result;
}

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Whether a local socket takes a connection: Qt aborts on a display it
// cannot open, so we look first.
bool CanConnect(const std::string& path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    close(fd);
    return ok;
}

// An X display on this machine (":0", ":1.0", "unix:2"): its server's socket
// answers. A display on another host is left to Qt.
bool XDisplayAnswers(const std::string& display) {
    const std::size_t colon = display.rfind(':');
    if (colon == std::string::npos)
        return false;
    const std::string host = display.substr(0, colon);
    if (!host.empty() && host != "unix")
        return true;
    const std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const std::string path = "/tmp/.X11-unix/X" + number;
    return CanConnect(path, true) || CanConnect(path, false);
}

bool WaylandDisplayAnswers(const std::string& display) {
    if (!display.empty() && display.front() == '/')
        return CanConnect(display, false);
    const std::string runtime = Env("XDG_RUNTIME_DIR");
    return !runtime.empty() && CanConnect(runtime + "/" + display, false);
}

// The first line of what is wrong with the display, or nothing: Qt aborts
// when it cannot open one, so say which instead.
std::optional<std::string> DisplayProblem(const CommandLine& line) {
    if (!line.platform.isEmpty() || !Env("QT_QPA_PLATFORM").empty())
        return std::nullopt; // a platform named outright is Qt's to judge
    const std::string x = line.display.isEmpty() ? Env("DISPLAY") : line.display.toStdString();
    const std::string wayland = Env("WAYLAND_DISPLAY");
    if (x.empty() && wayland.empty())
        return "needs a graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    if (!x.empty() && XDisplayAnswers(x))
        return std::nullopt;
    if (!wayland.empty() && WaylandDisplayAnswers(wayland))
        return std::nullopt;
    if (!x.empty())
        return "cannot open display '" + x + "'";
    return "cannot open Wayland display '" + wayland + "'";
}

} // namespace

int main(int argc, char* argv[]) {
    const CommandLine line = HandleCommandLine(argc, argv);
    if (line.exitCode)
        return *line.exitCode;
    if (const auto problem = DisplayProblem(line)) {
        std::fprintf(stderr, "pellitra: %s\n", problem->c_str());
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

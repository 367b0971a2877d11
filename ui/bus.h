#pragma once
// The program on the session bus: its own interface for scripts, the
// desktop's application interface and its media controls, each call made
// on the window's thread as its controls would make it. With no session
// bus there is none of it, and nothing is said.

#include "ui/mform.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace pellitra {

class Session;

// Where a device function's status text goes: to the bus call that caused
// it while a Catch lives, else to the display given.
class StatusRoute {
public:
    // An empty display is the message box.
    explicit StatusRoute(TMForm::StatusDisplay display = {});
    // For the window: the display that routes.
    TMForm::StatusDisplay Display();

    class Catch {
    public:
        explicit Catch(StatusRoute& route);
        ~Catch();
        Catch(const Catch&) = delete;
        Catch& operator=(const Catch&) = delete;
        // The first status text shown while it lived.
        const std::optional<QString>& Text() const { return text; }

    private:
        friend class StatusRoute;
        StatusRoute& route;
        Catch* outer;
        std::optional<QString> text;
    };

private:
    TMForm::StatusDisplay display;
    Catch* catching = nullptr;
};

class Bus : public QObject {
    Q_OBJECT
public:
    // form, session and route must outlive it; fadeMs bounds a step's
    // dwell as on the command line.
    Bus(TMForm& form, Session& session, StatusRoute& route, unsigned fadeMs,
        QObject* parent = nullptr);
    ~Bus() override;

    // The names owned; empty without a session bus.
    QString Name() const;
    QString MediaName() const;

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace pellitra

#pragma once
// A session run from the command line on the main window: the tones and
// locks it opens with, a Start on request, a Stop after a time, the steps
// through frequencies and the table written out. Everything goes through the
// window's own controls, on its thread.

#include "synth/format.h"
#include "ui/session_options.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <vector>

class TMForm;

namespace pellitra {

// Enters the parts of a tone into channel x's boxes as typed, the level
// first.
void EnterTone(TMForm& form, Channel x, const Tone& tone);

// A single shot at a point of the monotonic clock, however far ahead: a
// QTimer is armed in steps of at most an hour, and Reached never comes early.
class Deadline : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;
    explicit Deadline(QObject* parent = nullptr);
    void ArmAt(Clock::time_point due);
    void Cancel() { timer.stop(); }

signals:
    void Reached();

private:
    void Rearm();
    QTimer timer;
    Clock::time_point due;
};

class Session : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;

    // form must outlive the session.
    Session(TMForm& form, SessionOptions options, QObject* parent = nullptr);

    // Sets the tones, the locks and the first step, as typed and clicked;
    // before the window shows.
    void Open();
    // Presses Start if asked; once the window shows.
    void Shown();

    // 0, or 1 when rows could not be written where asked.
    int ExitCode() const { return exitCode; }
    // When the run's Start was pressed; its steps fall due from here.
    Clock::time_point StartedAt() const { return started; }
    // The step playing, from 1; 0 when none.
    std::size_t StepNumber() const { return running && !steps().empty() ? index + 1 : 0; }
    std::size_t StepCount() const { return steps().size(); }
    // A run (of steps or for a duration) is going on.
    bool Running() const { return running; }

    // Begins a run of steps now, in place of any that waits for its Start:
    // at once while playing, else from a Start pressed here. Refused (false)
    // while a run goes on, for no steps, or when that Start failed.
    bool Run(StepRun run);
    // Ends the run under way where it is; the tone plays on.
    void Cancel();

signals:
    // Step number `step` (from 1) has been entered into the boxes.
    void StepStarted(std::size_t step);
    // The run ended by itself (its time or its steps ran out) and its Stop
    // has been pressed; with --quit the program then ends.
    void RanOut();
    // A run that began has ended: by itself (ranOut), or by a Stop or a
    // Cancel.
    void Ended(bool ranOut);

private:
    const std::vector<Step>& steps() const { return options.steps.steps; }
    void OnPlayingChanged(bool playing);
    void OnCaptured(int row);
    void OnTableCleared();
    void BeginStep(bool announce);
    void EndOfDwell();
    void NextStep();
    void EndRun();
    bool Steps(Channel x) const;
    bool Shows(const Step& step) const;
    void EnterStep(const Step& step);
    void WriteTable();

    TMForm& form;
    SessionOptions options;
    bool armed = true; // waits for the first Start
    bool running = false;
    bool endingRun = false;
    Clock::time_point started;
    Clock::duration due{}; // from Start, when the current step ends
    std::size_t index = 0;
    int pass = 1;
    bool holding = false; // a step waiting for Capture
    Deadline stepEnd;
    Deadline runEnd;
    int exitCode = 0;
};

} // namespace pellitra

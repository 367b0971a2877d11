#include "ui/session.h"

#include "platform/numtext.h"
#include "ui/mform.h"

#include <QSaveFile>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace pellitra {

namespace {

using std::chrono::milliseconds;

constexpr Channel kBothChannels[] = {Channel::Left, Channel::Right};

} // namespace

void EnterTone(TMForm& form, Channel x, const Tone& tone) {
    // The level before the frequency: a level moves the volume slider,
    // whose handler plays the frequency slider's position, and would
    // put a typed fractional frequency back to whole hertz.
    if (tone.levelDb)
        form.Enter(x, Box::Volume, FloatToStr(*tone.levelDb));
    if (tone.frequencyHz)
        form.Enter(x, Box::Frequency, FloatToStr(*tone.frequencyHz));
    if (tone.phaseDeg)
        form.Enter(x, Box::Phase, FloatToStr(*tone.phaseDeg));
}

Deadline::Deadline(QObject* parent) : QObject(parent) {
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, [this] {
        if (Clock::now() >= due)
            emit Reached();
        else
            Rearm();
    });
}

void Deadline::ArmAt(Clock::time_point at) {
    due = at;
    Rearm();
}

void Deadline::Rearm() {
    // Rounded down, then looked at again: within the last millisecond the
    // timer runs at once, so that the deadline is met to a fraction of it.
    const milliseconds left = std::chrono::floor<milliseconds>(due - Clock::now());
    timer.start(std::clamp(left, milliseconds(0), milliseconds(std::chrono::hours(1))));
}

Session::Session(TMForm& form, SessionOptions options, QObject* parent)
    : QObject(parent), form(form), options(std::move(options)) {
    connect(&form, &TMForm::PlayingChanged, this, &Session::OnPlayingChanged);
    connect(&form, &TMForm::Captured, this, &Session::OnCaptured);
    connect(&form, &TMForm::TableCleared, this, &Session::OnTableCleared);
    connect(&stepEnd, &Deadline::Reached, this, &Session::EndOfDwell);
    connect(&runEnd, &Deadline::Reached, this, &Session::EndRun);
}

void Session::Open() {
    EnterTone(form, Channel::Left, options.left);
    EnterTone(form, Channel::Right, options.right);
    if (options.lockFrequency)
        form.CheckLock(form.FrequencyLock());
    if (options.lockVolume)
        form.CheckLock(form.VolumeLock());
    // The window shows the first step before it plays.
    if (!steps().empty())
        EnterStep(steps().front());
}

void Session::Shown() {
    if (options.start && !form.Playing())
        form.PressStartButton();
}

void Session::OnPlayingChanged(bool playing) {
    if (!playing) {
        if (endingRun) {
            emit RanOut();
            return;
        }
        // A Stop by hand ends the run; a later Start plays on its own.
        Cancel();
        return;
    }
    if (!armed)
        return;
    armed = false;
    if (!options.duration && steps().empty())
        return;
    running = true;
    started = Clock::now();
    if (options.duration)
        runEnd.ArmAt(started + *options.duration);
    if (!steps().empty()) {
        index = 0;
        pass = 1;
        due = {};
        // Entered at Open; again only if the boxes were changed since.
        BeginStep(!Shows(steps().front()));
    }
}

bool Session::Steps(Channel x) const {
    const StepChannels which = options.steps.channels;
    return which == StepChannels::Both || (x == Channel::Left) == (which == StepChannels::Left);
}

bool Session::Shows(const Step& step) const {
    const QString text = FloatToStr(step.frequencyHz);
    return std::ranges::all_of(kBothChannels, [&](Channel x) {
        return !Steps(x) || form.Text(x, Box::Frequency) == text;
    });
}

void Session::EnterStep(const Step& step) {
    const QString text = FloatToStr(step.frequencyHz);
    for (const Channel x : kBothChannels)
        if (Steps(x))
            form.Enter(x, Box::Frequency, text);
}

void Session::BeginStep(bool enter) {
    const Step& step = steps()[index];
    if (enter)
        EnterStep(step);
    const QString left = form.Text(Channel::Left, Box::Frequency);
    const QString right = form.Text(Channel::Right, Box::Frequency);
    const QString tones = left == right
                              ? QStringLiteral("%1 Hz").arg(left)
                              : QStringLiteral("%1 Hz left, %2 Hz right").arg(left, right);
    QString passes;
    if (options.steps.repeat == 0)
        passes = QStringLiteral(", pass %1").arg(pass);
    else if (options.steps.repeat > 1)
        passes = QStringLiteral(", pass %1 of %2").arg(pass).arg(options.steps.repeat);
    std::fprintf(stderr, "pellitra: step %zu of %zu%s: %s\n", index + 1, steps().size(),
                 qPrintable(passes), qPrintable(tones));
    emit StepStarted(index + 1);
    if (options.steps.capture == CaptureAt::Press) {
        holding = true;
        return;
    }
    // Counted from Start, so that no step's lateness carries to the next.
    due += options.steps.DwellOf(step);
    stepEnd.ArmAt(started + due);
}

void Session::EndOfDwell() {
    if (options.steps.capture == CaptureAt::Dwell)
        form.PressCaptureButton();
    NextStep();
}

void Session::OnCaptured(int row) {
    if (options.tableFile == u"-") {
        const QStringList rows = form.TableRows();
        if (row >= 1 && row <= rows.size()) {
            std::fprintf(stdout, "%s\n", rows[row - 1].toUtf8().constData());
            std::fflush(stdout);
        }
    } else if (!options.tableFile.isEmpty()) {
        WriteTable();
    }
    if (running && holding) {
        holding = false;
        NextStep();
    }
}

void Session::OnTableCleared() {
    if (!options.tableFile.isEmpty() && options.tableFile != u"-")
        WriteTable();
}

void Session::NextStep() {
    if (!running)
        return;
    if (++index == steps().size()) {
        index = 0;
        ++pass;
        if (options.steps.repeat != 0 && pass > options.steps.repeat) {
            EndRun();
            return;
        }
    }
    BeginStep(true);
}

bool Session::Run(StepRun run) {
    if (running || run.steps.empty())
        return false;
    options.steps = std::move(run);
    // The command line's --duration was for its own run.
    options.duration.reset();
    armed = true;
    if (form.Playing()) {
        OnPlayingChanged(true);
        return true;
    }
    // The first step is in the boxes when the Start sounds.
    EnterStep(steps().front());
    form.PressStartButton();
    // A Start that failed leaves no run waiting for the next one.
    armed = false;
    return running;
}

void Session::Cancel() {
    const bool was = running;
    running = false;
    holding = false;
    stepEnd.Cancel();
    runEnd.Cancel();
    if (was)
        emit Ended(false);
}

void Session::EndRun() {
    running = false;
    holding = false;
    stepEnd.Cancel();
    runEnd.Cancel();
    if (form.Playing()) {
        endingRun = true;
        form.PressStartButton();
        endingRun = false;
    }
    emit Ended(true);
}

void Session::WriteTable() {
    QSaveFile file(options.tableFile);
    QByteArray text;
    for (const QString& row : form.TableRows())
        text += row.toUtf8() + '\n';
    if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit())
        return;
    // The rows stay in the table, to be copied by hand.
    std::fprintf(stderr, "pellitra: cannot write the table to \"%s\": %s\n",
                 qPrintable(options.tableFile), qPrintable(file.errorString()));
    exitCode = 1;
}

} // namespace pellitra

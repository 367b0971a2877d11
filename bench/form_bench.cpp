// MRepaint and one slider event end to end (handler, fill, repaint and the
// paint that follows). Needs a server and a platform: run it under
// scripts/sound-server.sh with QT_QPA_PLATFORM=offscreen (scripts/perf.sh does).
#include "ui/mform.h"

#include <QApplication>
#include <QCheckBox>
#include <QSlider>
#include <QTest>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

TMForm* form = nullptr;

void BM_MRepaint(benchmark::State& state) {
    for (auto _ : state)
        form->MRepaint();
}

// Alternates two positions so every setValue is a change and runs the
// handler; processEvents then does the paint that the change asked for. Goal:
// a median of at most 1 ms, and twice that with the frequency lock on (the
// other channel's handler runs first: two fills, two MRepaints, one paint).
void SliderEvent(benchmark::State& state, bool locked) {
    auto* slider = form->findChild<QSlider*>("LFreqTrackBar");
    auto* lock = form->findChild<QCheckBox*>("FrequencyCheckBox");
    lock->setChecked(locked);
    QApplication::processEvents();
    int k = 0;
    for (auto _ : state) {
        slider->setValue(++k % 2 ? 440 : 1000);
        QApplication::processEvents();
    }
    lock->setChecked(false);
    QApplication::processEvents();
}
void BM_SliderEvent(benchmark::State& state) {
    SliderEvent(state, false);
}
void BM_SliderEventLocked(benchmark::State& state) {
    SliderEvent(state, true);
}

BENCHMARK(BM_MRepaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SliderEvent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SliderEventLocked)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    auto window = std::make_unique<TMForm>();
    if (window->CreateFailed())
        return 1;
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return 1;
    form = window.get();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    window->close();
    return 0;
}

#pragma once

#include <memory>

namespace pellitra::test {

// Short monitor recordings joining and leaving the sink, as a mixer's level
// meters do: a new one every periodMs, each kept for holdMs.
class MonitorChurn {
public:
    MonitorChurn(int periodMs, int holdMs);
    ~MonitorChurn();
    MonitorChurn(const MonitorChurn&) = delete;
    MonitorChurn& operator=(const MonitorChurn&) = delete;

private:
    struct State;
    std::unique_ptr<State> state;
};

// Threads that spin at normal priority until destroyed.
class BusyLoops {
public:
    explicit BusyLoops(int count);
    ~BusyLoops();
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    struct State;
    std::unique_ptr<State> state;
};

// Compilers run one after another, as a build beside the program does:
// each of `count` loops compiles a small file full of templates with -O2.
class CompilerLoops {
public:
    explicit CompilerLoops(int count);
    ~CompilerLoops();
    CompilerLoops(const CompilerLoops&) = delete;
    CompilerLoops& operator=(const CompilerLoops&) = delete;

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace pellitra::test

// The start-up both toolkit benchmark programs share: Qt's application object (offscreen unless
// a platform is chosen), the foundation with this thread as the main one, the toolkit, then the
// program's scene for the length of the run.
#pragma once

#include "foundation/ZvFoundation.h"
#include "foundation/ZvThread.h"
#include "gui/ZvGuiInitialize.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>

// Runs the registered benchmarks with a Scene made after the toolkit starts; `current` points
// at it while they run.
template <class Scene>
int runGuiBenchmarks(int argc, char** argv, Scene*& current)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    Zelvora::ZvFoundationInitialize();
    Zelvora::Threads::ZvThread::initializeThreadSupport();
    Zelvora::Threads::ZvThread::adoptMainThread();
    Zelvora::Gui::ZvGuiInitialize();
    benchmark::Initialize(&argc, argv);
    {
        Scene shared;
        current = &shared;
        benchmark::RunSpecifiedBenchmarks();
        current = nullptr;
    }
    benchmark::Shutdown();
    Zelvora::Gui::ZvGuiTerminate();
    Zelvora::Threads::ZvThread::releaseMainThread();
    Zelvora::Threads::ZvThread::terminateThreadSupport();
    Zelvora::ZvFoundationTerminate();
    return 0;
}

// ZvModuleLoadingTest: the frame of the tests that load plug-in modules as the program does.
// For the whole suite: Qt's application object (offscreen unless a platform is chosen), named
// after the test program, and the foundation with the test thread as the main thread. Plus an
// engine graph without controllers for the input server. Header only: the module tests link
// the program's side, not the kit's fakes.
#pragma once

#include "contract/ZvInputDriver.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cerrno>
#include <cstdlib>

namespace Zelvora::PluginTestKit {

class ZvEmptyGraph final : public AudioUnit::ZvAudioUnitGraph
{
public:
    uint32_t controllerCount() const noexcept override { return 0; }
    AudioUnit::ZvAudioUnit* controller(uint32_t) const noexcept override { return nullptr; }
    ZvObjectPtr<ZvString> controllerName(uint32_t) const override { return ZvString::string(); }
    bool start() override { return true; }
    bool stop() override { return true; }
    bool isRunning() const override { return false; }
};

class ZvModuleLoadingTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char* argv[] = {program_invocation_short_name, nullptr};
        application = new QApplication(argc, argv);
        ZvFoundationInitialize();
        Threads::ZvThread::initializeThreadSupport();
        Threads::ZvThread::adoptMainThread();
    }

    static void TearDownTestSuite()
    {
        Threads::ZvThread::releaseMainThread();
        Threads::ZvThread::terminateThreadSupport();
        ZvFoundationTerminate();
        delete application;
        application = nullptr;
    }

    static inline QApplication* application = nullptr;
};

} // namespace Zelvora::PluginTestKit

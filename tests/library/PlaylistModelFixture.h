// The playlist model's test fixture: a fresh copy of a generated library (see PlaylistFixture.h)
// with its database and a model open for each test, and the recorders of the progress the
// model reports. Owned by the test that makes them; used on the test's thread.
#pragma once

#include "foundation/ZvNotificationObserver.h"
#include "library/ZvDatabase.h"
#include "library/ZvPlaylistDelegate.h"
#include "library/ZvPlaylistLibrary.h"
#include "tests/library/PlaylistFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace PlaylistTest {

// Opens a fresh copy of the generated library with `tracks` tracks and a model over it before
// each test, and checks the file's integrity after it.
class GeneratedLibraryTest : public testing::Test
{
protected:
    explicit GeneratedLibraryTest(int32_t tracks) : tracks_(tracks) {}

    void SetUp() override;
    void TearDown() override;

    // Runs the statement; false when it fails.
    bool run(const std::string& sql);
    // The first cell of the query's result as text / as an integer ("" and 0 when none).
    std::string scalar(const std::string& sql);
    int64_t number(const std::string& sql);
    // Every row of column 0.
    std::vector<std::string> column(const std::string& sql);

    std::string folder;
    std::string path;
    Zelvora::ZvObjectPtr<Zelvora::Database::ZvDatabase> database;
    Zelvora::ZvObjectPtr<Zelvora::Recordcase::ZvPlaylistLibrary> model;

private:
    int32_t tracks_;
};

// Asks the model for a window of the named list as the browser does: the request's short wait
// for the first keys may end before they are in (a busy machine), so the same rows are asked
// again once they are (the same settings: no new load).
Zelvora::Recordcase::ZvRowWindow loadSettledWindow(Zelvora::Recordcase::ZvPlaylistLibrary* model,
                                                   Zelvora::Recordcase::ZvRowRequest request,
                                                   const Zelvora::ZvString* name, int32_t visibleRows);

// Records every "ZvProgressMessage" from one model as "done/total", or "end" without user
// information; `onPost` may react (cancel, say).
class ProgressLog : public Zelvora::ZvNotificationObserver
{
public:
    explicit ProgressLog(Zelvora::Recordcase::ZvPlaylistLibrary* model);
    ~ProgressLog() override;

    void handleNotification(Zelvora::ZvNotification* notification) override;

    std::vector<std::string> posts;
    std::function<void(uint32_t)> onPost;

private:
    Zelvora::Recordcase::ZvPlaylistLibrary* model_;
};

// Records what the model shows through its delegate: "begin <title>", "step <text>" or
// "step <text> <percent>", "end". Answers false to the step numbered `cancelAtStep` (1-based;
// 0: never).
class ProgressRecorder : public Zelvora::Recordcase::ZvPlaylistDelegate
{
public:
    void beginProgress(const Zelvora::ZvString* title) override;
    bool stepProgress(const Zelvora::ZvString* line) override;
    bool stepProgressWithPercent(const Zelvora::ZvString* line, int32_t percentage) override;
    bool fileProcessed() override { return true; }
    void endProgress() override { calls.push_back("end"); }
    bool beginRemoval() override { return true; }
    bool stepRemoval(int32_t, int32_t) override { return true; }
    void endRemoval() override {}

    std::vector<std::string> calls;
    int32_t cancelAtStep = 0;
    int32_t steps = 0;
};

} // namespace PlaylistTest

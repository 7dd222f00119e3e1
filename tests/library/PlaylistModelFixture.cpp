/*
 * Gives each playlist model test its own library copy with an open database and model, and records
 * the progress that the model reports. Set-up goes from folder to copy to database to model, each
 * step needing the one before; the query helpers then read and write through that same database.
 * Keys may arrive from the model's worker after the first answer, so window loading asks, waits
 * and asks again. Progress is caught in two ways: the log listens for notifications, while the
 * recorder is called as a delegate and can answer false to cancel.
 */
#include "tests/library/PlaylistModelFixture.h"

#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "tests/library/LibraryFixture.h"
#include "tests/support/TestThread.h"

namespace PlaylistTest {

using namespace Zelvora;
using namespace Zelvora::Recordcase;

void GeneratedLibraryTest::SetUp()
{
    folder = LibraryTest::freshFolder();
    path = copyOfGeneratedLibrary(folder, tracks_);
    // A failed assertion leaves SetUp at once and the test body is not run, so later steps and
    // tests can count on a valid database and model.
    ASSERT_FALSE(path.empty());
    database = openDatabase(path);
    ASSERT_TRUE(database);
    model = openModel(database.get());
    ASSERT_TRUE(model);
}

void GeneratedLibraryTest::TearDown()
{
    // TearDown runs even after SetUp has failed, when the database may still be null. The model is
    // still held while the file is checked.
    if (database) {
        EXPECT_EQ(LibraryTest::integrityCheck(database.get()), "ok");
    }
}

bool GeneratedLibraryTest::run(const std::string& sql)
{
    return database->execute(zs(sql).get());
}

std::string GeneratedLibraryTest::scalar(const std::string& sql)
{
    return LibraryTest::scalarText(database.get(), sql);
}

int64_t GeneratedLibraryTest::number(const std::string& sql)
{
    return LibraryTest::scalarInt(database.get(), sql);
}

std::vector<std::string> GeneratedLibraryTest::column(const std::string& sql)
{
    return LibraryTest::columnValues(database.get(), sql);
}

ZvRowWindow loadSettledWindow(ZvPlaylistLibrary* model, ZvRowRequest request, const ZvString* name,
                              int32_t visibleRows)
{
    ZvRowWindow got = model->loadRowWindow(request, name, 0, visibleRows);
    // The number of keys needed to fill the window: rows 100 to 149 need 150. The wait also ends
    // when the worker is idle, so a load that brings fewer keys does not hold the test up.
    const size_t wanted = size_t(got.first) + got.count;
    // The first answer may have been made before the keys were in even when the load has ended
    // since (a slow machine): once they are, the same rows are asked again.
    awaitState([&] { return model->keyListSnapshot().size() >= wanted || !model->workerBusy(); });
    // The rows the first answer placed (a remembered row may have moved them).
    ZvRowRequest shown{int32_t(got.first), int32_t(got.count)};
    return model->loadRowWindow(shown, name, 0, visibleRows);
}

ProgressLog::ProgressLog(ZvPlaylistLibrary* model) : model_(model)
{
    ZvNotificationCenter::defaultCenter()->addObserver(this, zs("ZvProgressMessage").get(), model);
}

ProgressLog::~ProgressLog()
{
    // Unregisters with the same model that was given on registration; model_ is a plain pointer
    // and does not keep the model alive.
    ZvNotificationCenter::defaultCenter()->removeObserver(this, nullptr, model_);
}

void ProgressLog::handleNotification(ZvNotification* notification)
{
    ZvDictionary* info = notification->userInfo();
    if (!info) {
        posts.push_back("end");
        return;
    }
    auto* done = static_cast<ZvNumber*>(info->objectForKey(zs("TrackIdx").get()));
    auto* total = static_cast<ZvNumber*>(info->objectForKey(zs("TotNumTracks").get()));
    // On a missing number the assertion returns from this method, so nothing is recorded and
    // onPost is not called.
    ASSERT_TRUE(done && total);
    posts.push_back(std::to_string(done->unsignedIntValue()) + "/" + std::to_string(total->unsignedIntValue()));
    // Called after the entry is stored, so the callback already finds it in posts.
    if (onPost) onPost(done->unsignedIntValue());
}

void ProgressRecorder::beginProgress(const ZvString* title)
{
    calls.push_back("begin " + text(title));
}

bool ProgressRecorder::stepProgress(const ZvString* line)
{
    calls.push_back("step " + text(line));
    // The count is raised before it is compared. With cancelAtStep = 2 the first step answers
    // true, the second false and a third true again; 0 never matches because the first count is 1.
    return ++steps != cancelAtStep;
}

bool ProgressRecorder::stepProgressWithPercent(const ZvString* line, int32_t percentage)
{
    calls.push_back("step " + text(line) + " " + std::to_string(percentage));
    // Shares its counter with stepProgress, so cancelAtStep counts the calls of both methods
    // together.
    return ++steps != cancelAtStep;
}

} // namespace PlaylistTest

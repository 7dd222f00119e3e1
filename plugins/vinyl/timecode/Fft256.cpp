#include "plugins/vinyl/timecode/Fft256.h"

#include "audio/dsp/ZvFourier.h"
#include "foundation/ZvAlignedAlloc.h"

#include <fftw3.h>

#include <cassert>
#include <cstring>
#include <mutex>
#include <new>

namespace Zelvora::Timecode {

namespace {

// The shared plan and the count of objects using it. The count has its own lock; the plan is
// made and destroyed under the process-wide planner lock as well, because other parts of the
// program plan transforms on other threads.
std::mutex gPlanMutex;
fftwf_plan gPlan = nullptr;
int32_t gLiveCount = 0;

constexpr std::size_t kFrameFloats = 2 * Fft256::kSize;

} // namespace

Fft256::Fft256()
{
    frame_ = static_cast<float*>(ZvAlignedAlloc(kFrameFloats * sizeof(float)));
    if (!frame_)
        throw std::bad_alloc();
    std::lock_guard<std::mutex> lock(gPlanMutex);
    if (gLiveCount == 0) {
        std::lock_guard<std::mutex> planner(Dsp::fftPlannerMutex());
        auto* data = reinterpret_cast<fftwf_complex*>(frame_);
        gPlan = fftwf_plan_dft_1d(kSize, data, data, FFTW_FORWARD, FFTW_ESTIMATE);
    }
    if (!gPlan) {
        ZvAlignedFree(frame_);
        throw std::bad_alloc();
    }
    ++gLiveCount;
}

Fft256::~Fft256()
{
    {
        std::lock_guard<std::mutex> lock(gPlanMutex);
        assert(gLiveCount > 0);
        if (--gLiveCount == 0 && gPlan) {
            std::lock_guard<std::mutex> planner(Dsp::fftPlannerMutex());
            fftwf_destroy_plan(gPlan);
            gPlan = nullptr;
        }
    }
    ZvAlignedFree(frame_);
}

void Fft256::forward(float* data) noexcept
{
    // The plan was made on a 32-byte aligned frame; the new-array execute needs the same
    // alignment, which this object's own frame always has.
    if (fftwf_alignment_of(data) == fftwf_alignment_of(frame_)) {
        auto* complexData = reinterpret_cast<fftwf_complex*>(data);
        fftwf_execute_dft(gPlan, complexData, complexData);
        return;
    }
    std::memcpy(frame_, data, kFrameFloats * sizeof(float));
    auto* complexFrame = reinterpret_cast<fftwf_complex*>(frame_);
    fftwf_execute_dft(gPlan, complexFrame, complexFrame);
    std::memcpy(data, frame_, kFrameFloats * sizeof(float));
}

int32_t Fft256::liveCount() noexcept
{
    std::lock_guard<std::mutex> lock(gPlanMutex);
    return gLiveCount;
}

} // namespace Zelvora::Timecode

/*
 * Measures loudness in the ReplayGain manner and answers a gain in dB. analyse scales the samples,
 * runs each channel through two recursive filters chosen by sample rate and sums the squares of
 * the result. Whenever a 50 ms window fills, closeWindow turns those sums into one count in the
 * track histogram. trackGain reads the gain from that histogram and folds it into the album
 * histogram; asked again with nothing analysed in between, it answers for the album. Windows may
 * span several analyse calls, so filter history, partial sums and the window position persist
 * between them.
 */
#include "audio/dsp/ZvGainDetector.h"

#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvAnalysisSignal.h"
#include "foundation/ZvAlignedAlloc.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvThread.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zelvora::Dsp {

namespace {

// The longer filter sets the amount of history; the second filter looks back over fewer samples
// and fits within it.
constexpr uint32_t kHistory = ZvGainDetector::kYuleOrder;

// Coefficients are indexed by delay in samples: a weighs past outputs, b weighs inputs. The
// leading a of 1 is implied by the filter loops, which start reading a at index 1.
struct EqualLoudness
{
    uint32_t rate;
    float yuleA[11];
    float yuleB[11];
    float butterA[3];
    float butterB[3];
};

// The equal-loudness filters of the ReplayGain reference analysis, per sample rate.
constexpr EqualLoudness kFilters[9] = {
    {48000,
     {1.00000000000000f, -3.84664617118067f, 7.81501653005538f, -11.34170355132042f, 13.05504219327545f,
      -12.28759895145294f, 9.48293806319790f, -5.87257861775999f, 2.75465861874613f, -0.86984376593551f,
      0.13919314567432f},
     {0.03857599435200f, -0.02160367184185f, -0.00123395316851f, -0.00009291677959f, -0.01655260341619f,
      0.02161526843274f, -0.02074045215285f, 0.00594298065125f, 0.00306428023191f, 0.00012025322027f,
      0.00288463683916f},
     {1.00000000000000f, -1.97223372919527f, 0.97261396931306f},
     {0.98621192462708f, -1.97242384925416f, 0.98621192462708f}},
    {44100,
     {1.00000000000000f, -3.47845948550071f, 6.36317777566148f, -8.54751527471874f, 9.47693607801280f,
      -8.81498681370155f, 6.85401540936998f, -4.39470996079559f, 2.19611684890774f, -0.75104302451432f,
      0.13149317958808f},
     {0.05418656406430f, -0.02911007808948f, -0.00848709379851f, -0.00851165645469f, -0.00834990904936f,
      0.02245293253339f, -0.02596338512915f, 0.01624864962975f, -0.00240879051584f, 0.00674613682247f,
      -0.00187763777362f},
     {1.00000000000000f, -1.96977855582618f, 0.97022847566350f},
     {0.98500175787242f, -1.97000351574484f, 0.98500175787242f}},
    {32000,
     {1.00000000000000f, -2.37898834973084f, 2.84868151156327f, -2.64577170229825f, 2.23697657451713f,
      -1.67148153367602f, 1.00595954808547f, -0.45953458054983f, 0.16378164858596f, -0.05032077717131f,
      0.02347897407020f},
     {0.15457299681924f, -0.09331049056315f, -0.06247880153653f, 0.02163541888798f, -0.05588393329856f,
      0.04781476674921f, 0.00222312597743f, 0.03174092540049f, -0.01390589421898f, 0.00651420667831f,
      -0.00881362733839f},
     {1.00000000000000f, -1.95835380975398f, 0.95920349965459f},
     {0.97938932735214f, -1.95877865470428f, 0.97938932735214f}},
    {24000,
     {1.00000000000000f, -1.61273165137247f, 1.07977492259970f, -0.25656257754070f, -0.16276719120440f,
      -0.22638893773906f, 0.39120800788284f, -0.22138138954925f, 0.04500235387352f, 0.02005851806501f,
      0.00302439095741f},
     {0.30296907319327f, -0.22613988682123f, -0.08587323730772f, 0.03282930172664f, -0.00915702933434f,
      -0.02364141202522f, -0.00584456039913f, 0.06276101321749f, -0.00000828086748f, 0.00205861885564f,
      -0.02950134983287f},
     {1.00000000000000f, -1.95002759149878f, 0.95124613669835f},
     {0.97531843204928f, -1.95063686409857f, 0.97531843204928f}},
    {22050,
     {1.00000000000000f, -1.49858979367799f, 0.87350271418188f, 0.12205022308084f, -0.80774944671438f,
      0.47854794562326f, -0.12453458140019f, -0.04067510197014f, 0.08333755284107f, -0.04237348025746f,
      0.02977207319925f},
     {0.33642304856132f, -0.25572241425570f, -0.11828570177555f, 0.11921148675203f, -0.07834489609479f,
      -0.00469977914380f, -0.00589500224440f, 0.05724228140351f, 0.00832043980773f, -0.01635381384540f,
      -0.01760176568150f},
     {1.00000000000000f, -1.94561023566527f, 0.94705070426118f},
     {0.97316523498161f, -1.94633046996323f, 0.97316523498161f}},
    {16000,
     {1.00000000000000f, -0.62820619233671f, 0.29661783706366f, -0.37256372942400f, 0.00213767857124f,
      -0.42029820170918f, 0.22199650564824f, 0.00613424350682f, 0.06747620744683f, 0.05784820375801f,
      0.03222754072173f},
     {0.44915256608450f, -0.14351757464547f, -0.22784394429749f, -0.01419140100551f, 0.04078262797139f,
      -0.12398163381748f, 0.04097565135648f, 0.10478503600251f, -0.01863887810927f, -0.03193428438915f,
      0.00541907748707f},
     {1.00000000000000f, -1.92783286977036f, 0.93034775234268f},
     {0.96454515552826f, -1.92909031105652f, 0.96454515552826f}},
    {12000,
     {1.00000000000000f, -1.04800335126349f, 0.29156311971249f, -0.26806001042947f, 0.00819999645858f,
      0.45054734505008f, -0.33032403314006f, 0.06739368333110f, -0.04784254229033f, 0.01639907836189f,
      0.01807364323573f},
     {0.56619470757641f, -0.75464456939302f, 0.16242137742230f, 0.16744243493672f, -0.18901604199609f,
      0.30931782841830f, -0.27562961986224f, 0.00647310677246f, 0.08647503780351f, -0.03788984554840f,
      -0.00588215443421f},
     {1.00000000000000f, -1.91858953033784f, 0.92177618768381f},
     {0.96009142950541f, -1.92018285901082f, 0.96009142950541f}},
    {11025,
     {1.00000000000000f, -0.51035327095184f, -0.31863563325245f, -0.20256413484477f, 0.14728154134330f,
      0.38952639978999f, -0.23313271880868f, -0.05246019024463f, -0.02505961724053f, 0.02442357316099f,
      0.01818801111503f},
     {0.58100494960553f, -0.53174909058578f, -0.14289799034253f, 0.17520704835522f, 0.02377945217615f,
      0.15558449135573f, -0.25344790059353f, 0.01628462406333f, 0.06920467763959f, -0.03721611395801f,
      -0.00749618797172f},
     {1.00000000000000f, -1.91542108074780f, 0.91885558323625f},
     {0.95856916599601f, -1.91713833199203f, 0.95856916599601f}},
    {8000,
     {1.00000000000000f, -0.25049871956020f, -0.43193942311114f, -0.03424681017675f, -0.04678328784242f,
      0.26408300200955f, 0.15113130533216f, -0.17556493366449f, -0.18823009262115f, 0.05477720428674f,
      0.04704409688120f},
     {0.53648789255105f, -0.42163034350696f, -0.00275953611929f, 0.04267842219415f, -0.10214864179676f,
      0.14590772289388f, -0.02459864859345f, -0.11202315195388f, -0.04060034127000f, 0.04788665548180f,
      -0.02217936801134f},
     {1.00000000000000f, -1.88903307939452f, 0.89487434461664f},
     {0.94597685600279f, -1.89195371200558f, 0.94597685600279f}},
};

} // namespace

// One channel's filter state. `joined` holds the last 10 scaled samples of the previous call
// followed by the first 10 of this one, so that the filters see one continuous signal across
// calls; `yule` and `output` hold 10 samples of history and then the window in progress.
struct ZvGainDetector::ChannelState
{
    float joined[2 * kHistory];
    float* yule;
    float* output;
    // This call's samples of the channel, multiplied up and packed with stride 1, whatever the
    // stride of the source.
    float* scaled;
    // Squares of the filtered samples in the window still open; closeWindow reads it and sets it
    // back to 0.
    double sum;
    uint32_t readPosition;
};

const CLASSINFO* ZvGainDetector::classInfo() const { return &classRecord; }

ZvGainDetector* ZvGainDetector::alloc() { return ZvNew("ZvGainDetector::alloc", [] { return new ZvGainDetector; }); }

ZvGainDetector::~ZvGainDetector()
{
    // A detector refused for its format has no channel array, so there is nothing to walk.
    if (channelState_) {
        for (uint32_t c = 0; c < channels_; ++c) {
            ZvAlignedFree(channelState_[c].yule);
            ZvAlignedFree(channelState_[c].output);
            ZvAlignedFree(channelState_[c].scaled);
        }
        std::free(channelState_);
    }
}

ZvObjectPtr<ZvGainDetector> ZvGainDetector::gainDetectorWithFormat(const Audio::ZvStreamDescription& format)
{
    return ZvObjectPtr<ZvGainDetector>::adopt(alloc()->initWithFormat(format));
}

ZvGainDetector* ZvGainDetector::initWithFormat(const Audio::ZvStreamDescription& format) noexcept
{
    if (!isPackedFloatFormat(format) || format.channelsPerFrame == 0)
        return ZvFailInit(this);
    // The rate has to match a table row exactly, since the coefficients hold for that rate alone;
    // 96000, for instance, is refused.
    const auto row = std::find_if(std::begin(kFilters), std::end(kFilters),
                                  [&](const EqualLoudness& f) { return f.rate == format.sampleRate; });
    if (row == std::end(kFilters))
        return ZvFailInit(this);
    rateIndex_ = uint32_t(row - std::begin(kFilters));
    // Rounded up to whole samples: 44100 gives 2205, and 11025 gives 552 from 551.25.
    windowLength_ = uint32_t(std::ceil(float(format.sampleRate) * 0.05f));

    channelState_ = static_cast<ChannelState*>(
        ZvCheckedCalloc(format.channelsPerFrame, sizeof(ChannelState), "ZvGainDetector"));
    // Set only once the array exists, because the destructor uses this count to walk it.
    channels_ = format.channelsPerFrame;
    for (uint32_t c = 0; c < channels_; ++c) {
        ChannelState& state = channelState_[c];
        state.yule = static_cast<float*>(ZvAlignedCalloc(kHistory + windowLength_, sizeof(float)));
        state.output = static_cast<float*>(ZvAlignedCalloc(kHistory + windowLength_, sizeof(float)));
        state.scaled = static_cast<float*>(ZvAlignedCalloc(kMaxFrames, sizeof(float)));
        // A shortage of memory is handed to ZvFatalOutOfMemory, whereas a refused format goes
        // through ZvFailInit.
        if (!state.yule || !state.output || !state.scaled)
            ZvFatalOutOfMemory("ZvGainDetector");
    }
    reset();
    return this;
}

// Drops filter history and partial sums but leaves windowPosition_ alone, so both callers set it
// to 0 themselves. Without that, the next window would close early with too few samples in its
// sum.
void ZvGainDetector::clearChannels() noexcept
{
    for (uint32_t c = 0; c < channels_; ++c) {
        ChannelState& state = channelState_[c];
        std::memset(state.joined, 0, sizeof(state.joined));
        std::memset(state.yule, 0, sizeof(float) * (kHistory + windowLength_));
        std::memset(state.output, 0, sizeof(float) * (kHistory + windowLength_));
        std::memset(state.scaled, 0, sizeof(float) * kMaxFrames);
        state.sum = 0.0;
        state.readPosition = 0;
    }
}

// Forgets the album as well as the track; trackGain, by contrast, starts a new track and keeps the
// album.
void ZvGainDetector::reset() noexcept
{
    clearChannels();
    std::memset(trackHistogram_, 0, sizeof(trackHistogram_));
    std::memset(albumHistogram_, 0, sizeof(albumHistogram_));
    windowPosition_ = 0;
    trackPending_ = false;
}

namespace {

// The most recent output term is added last: every other term is ready before the previous
// sample is, so only one multiply and one add stand between two outputs.
template <uint32_t kOrder>
void runIir(const float* input, float* output, uint32_t count, const float* a, const float* b) noexcept
{
    // Reads kOrder samples in front of both input and output, so callers pass pointers that have
    // history before them. The samples must be computed in rising order, as each output feeds the
    // following ones.
    for (uint32_t i = 0; i < count; ++i) {
        const float* x = input + i;
        const float* y = output + i;
        float sum = b[0] * x[0] + b[1] * x[-1];
        for (int32_t k = int32_t(kOrder); k >= 2; --k)
            sum += b[k] * x[-k] - a[k] * y[-k];
        output[i] = sum - a[1] * y[-1];
    }
}

} // namespace

// The two orders in use get loops with a fixed term count; another order takes the general loop,
// which adds its terms in a different sequence and so may round differently.
void ZvGainDetector::filterIir(const float* input, float* output, uint32_t count, const float* a,
                               const float* b, uint32_t order) noexcept
{
    if (order == kYuleOrder) {
        runIir<kYuleOrder>(input, output, count, a, b);
    } else if (order == kButterOrder) {
        runIir<kButterOrder>(input, output, count, a, b);
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            float y = b[0] * input[i];
            // The index is widened to a signed type because it goes below zero: i = 0 with k = 1
            // has to give -1, not a huge unsigned value.
            for (uint32_t k = 1; k <= order; ++k)
                y += b[k] * input[int64_t(i) - k] - a[k] * output[int64_t(i) - k];
            output[i] = y;
        }
    }
}

uint32_t ZvGainDetector::analyse(uint32_t frames, const Audio::ZvBufferList* bufferList) noexcept
{
    // At most kMaxFrames are taken, the size of the scaled buffers. The return value tells the
    // caller how many frames were consumed.
    const uint32_t n = std::min(frames, kMaxFrames);
    float* samples[64];
    int32_t strides[64];
    Accelerate::ZvAccelerate* vector = Accelerate::accelerate();
    const float scale = 32767.0f;

    // Look every channel up first, so a short list changes nothing.
    for (uint32_t c = 0; c < channels_; ++c) {
        float* data = nullptr;
        int32_t stride = 1;
        if (!channelSamples(bufferList, c, &data, &stride))
            return 0;
        // The first 64 channels keep their lookup result for the second pass; later ones are
        // looked up again there.
        if (c < 64) {
            samples[c] = data;
            strides[c] = stride;
        }
    }
    // Leaving here keeps trackPending_ as it was, so an empty call does not turn a following album
    // query into a track query.
    if (n == 0)
        return 0;

    for (uint32_t c = 0; c < channels_; ++c) {
        ChannelState& state = channelState_[c];
        float* data = nullptr;
        int32_t stride = 1;
        if (c < 64) {
            data = samples[c];
            stride = strides[c];
        } else {
            channelSamples(bufferList, c, &data, &stride);
        }
        // Brings a full-scale sample of 1.0 to 32767, the 16-bit range on which the levels in
        // closeWindow are counted.
        vector->multiplyScalar(data, stride, &scale, state.scaled, 1, n);
        // Puts up to 10 new samples directly behind the 10 old ones, so the first filter can look
        // back across the call boundary.
        std::memcpy(state.joined + kHistory, state.scaled, sizeof(float) * std::min(n, kHistory));
        state.readPosition = 0;
    }

    trackPending_ = true;
    const EqualLoudness& filters = kFilters[rateIndex_];
    uint32_t done = 0;
    while (done < n) {
        // A pass ends at the end of the input, at the end of the window or at sample 10, whichever
        // comes first. With a fresh 2205-sample window and n = 3000 the passes are 10, 2195 and
        // 795 samples, and the last leaves a window open.
        uint32_t count = std::min(n - done, windowLength_ - windowPosition_);
        // The first samples of a call are read from the joined block, which carries the
        // previous call's last samples in front of them.
        const bool fromJoined = done < kHistory;
        if (fromJoined)
            count = std::min(count, kHistory - done);

        for (uint32_t c = 0; c < channels_; ++c) {
            ChannelState& state = channelState_[c];
            // From sample 10 on, the scaled buffer itself holds the 10 earlier samples that the
            // filter reads, so the joined block is no longer needed.
            const float* input = fromJoined ? state.joined + kHistory + done : state.scaled + done;
            float* yule = state.yule + kHistory + windowPosition_;
            float* output = state.output + kHistory + windowPosition_;
            // The filters run in series: the first one's output is the second one's input. Both
            // arrays are written behind their 10 history samples, at the position reached in the
            // window.
            filterIir(input, yule, count, filters.yuleA, filters.yuleB, kYuleOrder);
            filterIir(yule, output, count, filters.butterA, filters.butterB, kButterOrder);
            double sum = 0.0;
            for (uint32_t i = 0; i < count; ++i)
                sum += double(output[i]) * double(output[i]);
            state.sum += sum;
            state.readPosition = done + count;
        }

        done += count;
        windowPosition_ += count;
        // Closing at once sets windowPosition_ back to 0, so the next pass has room for at least
        // one sample and the loop keeps advancing.
        if (windowPosition_ == windowLength_) {
            closeWindow();
            // Once per 50 ms window is often enough for the audio thread and costs nothing.
            Threads::ZvThread::yield();
        }
    }

    // The last samples of this call become the history of the next one.
    for (uint32_t c = 0; c < channels_; ++c) {
        ChannelState& state = channelState_[c];
        if (n >= kHistory) {
            std::memcpy(state.joined, state.scaled + n - kHistory, sizeof(float) * kHistory);
        } else {
            // A short call keeps part of the older history. With n = 4, old samples 4 to 9 move to
            // 0 to 5 and the 4 new ones fill 6 to 9. Source and destination overlap, hence
            // memmove.
            std::memmove(state.joined, state.joined + n, sizeof(float) * (kHistory - n));
            std::memcpy(state.joined + kHistory - n, state.scaled, sizeof(float) * n);
        }
    }
    return n;
}

void ZvGainDetector::closeWindow() noexcept
{
    double total = 0.0;
    for (uint32_t c = 0; c < channels_; ++c)
        total += channelState_[c].sum;
    double energy = total / double(windowLength_);
    // One channel uses its mean square directly; otherwise the sum is halved, which for stereo is
    // the mean of both. The tiny addend keeps the logarithm finite on silence: 1e-37 gives a level
    // of -37000, which lands in bin 0.
    energy = channels_ == 1 ? energy + 1e-37 : energy * 0.5 + 1e-37;
    // The level is in hundredths of a decibel: a mean square of 1000000 gives 6000, or 60 dB.
    // Levels outside the histogram count in its first or last bin.
    const double level = 1000.0 * std::log10(energy);
    int32_t bin = level <= 0.0 ? 0 : level >= double(kHistogramSize - 1) ? int32_t(kHistogramSize - 1) : int32_t(level);
    trackHistogram_[bin] += 1;

    for (uint32_t c = 0; c < channels_; ++c) {
        ChannelState& state = channelState_[c];
        state.sum = 0.0;
        // The last 10 filtered samples move to the front, so the filters run on across the window
        // boundary; only the sum starts afresh.
        std::memmove(state.yule, state.yule + windowLength_, sizeof(float) * kHistory);
        std::memmove(state.output, state.output + windowLength_, sizeof(float) * kHistory);
    }
    windowPosition_ = 0;
}

// Finds the level reached by the loudest twentieth of the windows and answers its distance from
// kReferenceLevel. An empty histogram gives 0 dB, meaning no change.
float ZvGainDetector::gainOfHistogram(const uint32_t* histogram, uint32_t count) noexcept
{
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i)
        total += histogram[i];
    if (total == 0)
        return 0.0f;
    // Rounding up makes this at least 1, so empty bins above the loudest window cannot end the
    // walk. For 200 windows it is 10: with 4 in bin 7100 and 7 in bin 7000 as the loudest, it
    // falls to 6 and then to -1, and the walk stops at 7000, or 70 dB.
    int64_t upper = int64_t(std::ceil(float(total) * 0.05f));
    int64_t i = int64_t(count) - 1;
    for (; i >= 0; --i) {
        upper -= histogram[i];
        if (upper <= 0)
            break;
    }
    return kReferenceLevel - float(i) / 100.0f;
}

float ZvGainDetector::trackGain() noexcept
{
    // Nothing measured since the last call: the caller is asking for the album.
    if (!trackPending_)
        return gainOfHistogram(albumHistogram_, kHistogramSize);
    // Has to come before the loop below, which empties the track histogram. If no window has
    // filled yet, the gain is 0.
    const float gain = gainOfHistogram(trackHistogram_, kHistogramSize);
    for (uint32_t i = 0; i < kHistogramSize; ++i) {
        albumHistogram_[i] += trackHistogram_[i];
        trackHistogram_[i] = 0;
    }
    // Samples of a window that never filled are dropped here and count for neither track nor
    // album. Clearing the filter history keeps the end of one track out of the next.
    clearChannels();
    windowPosition_ = 0;
    // Until analyse takes in samples again, further calls answer from the album histogram, which
    // now includes this track.
    trackPending_ = false;
    return gain;
}

} // namespace Zelvora::Dsp

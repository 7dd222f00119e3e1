// Test signals of the seven timecode types, made from each type's numbers: the quadrature
// speed carrier and, per 256-sample symbol frame at the decoder's rate, one sinusoid per data
// tone carrying that frame's trellis-coded frame number. The signal is evaluated directly at
// the output rate for any speed, so resampling and time reversal are exact.
#pragma once

#include <cstdint>
#include <vector>

struct TimecodeSignalSpec
{
    int32_t type = 0;
    double speed = 1.0;            // negative plays backwards
    double outputRate = 44100.0;
    double seconds = 1.0;
    double startFrame = 1000.0;    // record position at the first sample, in code frames
    bool swapChannels = false;
    double noiseBelowCarrierDb = 0.0;  // white noise this far under the carrier; 0 for none
    double levelStepDb = 0.0;          // a level change over 50 ms from levelStepSeconds; 0 for none
    double levelStepSeconds = 0.5;
    double carrierAmplitude = 0.5;
    double toneAmplitude = 0.06;
    double spliceSeconds = -1.0;       // needle drop: the position jumps to spliceFrame here
    double spliceFrame = 50000.0;
    double secondSpeed = 0.0;          // from speedChangeSeconds on, when not 0
    double speedChangeSeconds = -1.0;
    double phaseSkewDegrees = 0.0;     // turns every tone's left channel: a known decoding error
    bool badParity = false;            // code words with the wrong parity bit
    uint32_t seed = 1;
};

struct TimecodeSignal
{
    std::vector<float> left;
    std::vector<float> right;
    std::vector<double> position;  // true record position at each sample, in code frames
};

// The code word whose symbols carry frame number `frame` for `type`: the decoder's word
// post-processing taken backwards (parity, bit reversal, interleave, inversion).
uint32_t timecodeCodeWord(int32_t type, uint32_t frame, bool badParity = false);

// The phasors a perfect receiver measures for frame number `frame` (toneCount values, symbol
// order as the trellis decoder reads them).
void timecodeFramePhasors(int32_t type, uint32_t frame, double* re, double* im);

TimecodeSignal makeTimecodeSignal(const TimecodeSignalSpec& spec);

// Nominal decoder rate of a type (22050 or 44100 Hz) and its carrier frequency in Hz.
double timecodeDecoderRate(int32_t type);
double timecodeCarrierHz(int32_t type);
// Data tone amplitude of a type's medium under the default 0.5 carrier.
double timecodeToneAmplitude(int32_t type);

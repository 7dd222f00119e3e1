/*
 * Puts a deck's control state back to its start values with one store per field, so a thread
 * reading meanwhile can see some fields reset and others not.
 */
#include "app/ZvPlayerControlState.h"

// These values repeat the initialisers in the header; change a default in both places.
void ZvPlayerControlState::reset() noexcept
{
    jogBrowseRemainder = 0.0f;
    pitchRange = 0.1f;
    tempoRange = 0.1f;
    bendDirection = 0;
    bendAutoSpeed = 0;
    playToggleState = 0;
    cuePlayActive = false;
    cueDown = false;
    playDown = false;
    jogWheelResolution = 200;
    jogFilterOn = false;
    framesPerJogTick = 0.0;
    scratchStartTick = 0;
    bendAutoStartTime = 0.0;
    seekPressTime = 0.0;
    lastJogBendTime = 0.0;
    jogControlActive = false;
    scratchReleaseCountdown = 0;
    jogScratchEnabled = false;
    scratchStoppedByHotCue = false;
    jogBendCount = 100;
    jogDirection = 0;
    filterJogRemainder = 0.0f;
    jogBendMode = false;
    jogBendAccumulator = 0.0f;
    jogBendStrength = 0.5f;
    unsynced = false;
    speedRequest = 0.0f;
}

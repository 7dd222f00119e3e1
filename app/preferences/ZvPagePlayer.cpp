/*
 * Shows two switches for each deck and the shared spin times, and writes changes straight back.
 * The check boxes read and write parameters on the deck's own controller, while the spin times go
 * through the engine settings. onInitDialog sets the ranges under a Filling guard and the
 * positions after it, so onScroll acts on the positions but not on the ranges.
 */
#include "app/preferences/ZvPagePlayer.h"

#include "app/ZvController.h"
#include "app/ZvPlayerParameters.h"
#include "app/preferences/ZvPreferencesEngine.h"

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

using K = ZvDialogItemKind;
// The "(1-90)" in the labels is plain text and has to be kept in step with the range that
// onInitDialog takes from ZvPreferencesEngine.
constexpr ZvDialogItem items[] = {
    {K::Static, -1, u"Player", 20, 10, 21, 8},
    {K::Static, -1, u"Enable key scratch", 29, 24, 62, 8},
    {K::CheckBox, ZvPagePlayer::kKeyScratch[0], u"player 1", 29, 34, 48, 10},
    {K::CheckBox, ZvPagePlayer::kKeyScratch[1], u"player 2", 79, 34, 48, 10},
    {K::CheckBox, ZvPagePlayer::kKeyScratch[2], u"player 3", 129, 34, 48, 10},
    {K::Static, -1,
     u"If this option is enabled and timestretch is on, scratching will use timestretch instead of pitch to "
     u"scratch, and audio will only change speed and not pitch.",
     39, 46, 195, 33},
    {K::UpDown, ZvPagePlayer::kSpinUp, nullptr, 29, 132, 36, 14},
    {K::Static, -1, u"Spin up time (1-90)", 67, 135, 70, 8},
    {K::UpDown, ZvPagePlayer::kSpinDown, nullptr, 140, 132, 36, 14},
    {K::Static, -1, u"Spin down time (1-90)", 178, 135, 80, 8},
    {K::Static, -1,
     u"Spin up and down is the start up and slow down time for the spin up/down effect. Lower value means faster "
     u"startup/slow down time.",
     40, 147, 189, 24},
    {K::CheckBox, ZvPagePlayer::kHighQuality[0], u"Enable high quality timestretch player 1", 29, 174, 153, 10},
    {K::CheckBox, ZvPagePlayer::kHighQuality[1], u"Enable high quality timestretch player 2", 29, 185, 153, 10},
    {K::CheckBox, ZvPagePlayer::kHighQuality[2], u"Enable high quality timestretch player 3", 29, 196, 153, 10},
    {K::Static, -1,
     u"High quality timestretch requires a very fast cpu, and buffer size is recommended to be 256 samples or "
     u"higher. Not all computers can handle this mode, so if you get audio dropouts, use a larger audio buffer or "
     u"turn off this option.",
     40, 207, 195, 34},
};
constexpr ZvDialogTemplate pageTemplate{209, u"Player", 263, 258, items, int32_t(std::size(items))};

// Returns a deck parameter's value at offset 0. The result starts at 0, so if the call writes
// nothing, key scratch shows as on and high quality as off.
float deckParameter(ZvController* deck, uint32_t id)
{
    float value = 0.0f;
    uint32_t offset = 0;
    deck->getScheduledParameter(id, 0, 0, &value, &offset);
    return value;
}

} // namespace

ZvPagePlayer::ZvPagePlayer(ZvAppPreferences* sheet) : ZvPreferencePage(pageTemplate, sheet) {}

bool ZvPagePlayer::onInitDialog()
{
    for (uint32_t deck = 0; deck < 3; ++deck)
        if (ZvController* player = engineController(deck)) {
            // The parameter means disabled while the box means enabled, so 0 shows as checked.
            // onCommand inverts it the same way when writing.
            checkItem(kKeyScratch[deck], deckParameter(player, PlayerParameter_KeyScratchDisabled) == 0.0f);
            checkItem(kHighQuality[deck], deckParameter(player, PlayerParameter_HQTimeStretchEnabled) == 1.0f);
        }
    {
        // Setting the range moves the empty controls to 1; that is no choice of the user's.
        Filling filling(*this);
        // Without the guard, onScroll would store 1 for both times before the saved ones are read
        // below.
        for (int32_t spin : {kSpinDown, kSpinUp})
            setRange(spin, ZvPreferencesEngine::kMinimumSpinTime, ZvPreferencesEngine::kMaximumSpinTime);
    }
    // Writing the positions applies them to every deck again.
    setPosition(kSpinDown, engineSettings()->spinDownTime());
    setPosition(kSpinUp, engineSettings()->spinUpTime());
    return true;
}

void ZvPagePlayer::onCommand(int32_t id)
{
    // The ids don't run in sequence (1275 is key scratch on deck 1, 1277 is a spin control), so
    // the deck is found by comparison. A deck without a controller is skipped, and its boxes then
    // change nothing.
    for (uint32_t deck = 0; deck < 3; ++deck) {
        ZvController* player = engineController(deck);
        if (!player)
            continue;
        const bool checked = isItemChecked(id);
        if (id == kKeyScratch[deck])
            player->setParameterAtOffset(PlayerParameter_KeyScratchDisabled, 0, 0, checked ? 0.0f : 1.0f, 0);
        else if (id == kHighQuality[deck])
            player->setParameterAtOffset(PlayerParameter_HQTimeStretchEnabled, 0, 0, checked ? 1.0f : 0.0f, 0);
    }
}

void ZvPagePlayer::onScroll(int32_t id)
{
    // The spin controls hold only 1-90, and an emptied text changes nothing.
    if (filling())
        return;
    if (id == kSpinDown)
        engineSettings()->setSpinDownTime(position(kSpinDown));
    else if (id == kSpinUp)
        engineSettings()->setSpinUpTime(position(kSpinUp));
}

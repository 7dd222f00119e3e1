// ZvWaveIndicator: the deck's scrolling close-up of the loaded track. A very wide control (one
// pixel per waveform byte, after a 6000-pixel silent lead-in) inside a scroll view: the deck's
// decoding worker hands it the waveform so far and every new 400-byte block becomes a 400-pixel
// tile image, painted on that worker. The deck moves the play position and the control scrolls
// it under a fixed play line; a drag scrubs (its value the frames under the play line), or, while
// the beat grid is shown, reports the frames the mouse moved since the press. It also shows a
// loop or cue and the beat grid, and edits that grid (ZvWaveIndicatorGrid.cpp).
//
// Threads: clearWaveform, appendWaveform and completeWaveform run on the decoding worker;
// everything else on the main thread. `lock` guards what both sides touch (the tile list, the
// range, the colours, the scale); it is held only to swap a finished tile in, never while a tile
// is painted, and drawRect only tries it. `renderLock` lets one tile renderer run at a time (the
// worker's deliveries, or the main thread's lead-in); drawRect never takes it.
//
//     ZvObjectPtr<ZvWaveIndicator> wave = ZvWaveIndicator::waveIndicatorWithFrame({0, 0, 1000000, 78});
//     scrollView->setDocumentView(wave.get());
//     wave->appendWaveform(data, beats);     // worker, for each "ZvWaveDataAdd"
//     wave->setFloatValue(playFrame);        // main thread, from the deck's timer
#pragma once

#include "foundation/ZvData.h"
#include "foundation/ZvLock.h"
#include "gui/ZvColor.h"
#include "gui/ZvControl.h"
#include "gui/ZvImage.h"
#include "gui/ZvTheme.h"

#include <cstdint>
#include <vector>

namespace Zelvora::Gui {

class ZvScrollView;

class ZvWaveIndicator : public ZvControl
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvWaveIndicator", &ZvControl::classRecord};

    static constexpr uint32_t tileWidth = 400;
    static constexpr uint32_t leadInTiles = 15;
    static constexpr float leadInPixels = 6000;
    static constexpr uint32_t silentTilesAfterEnd = 10;
    static constexpr float defaultScale = 384.0f;
    static constexpr float playLineShare = 0.3f;
    // Positions arrive in the deck's units: track frame plus this.
    static constexpr int32_t positionOffset = 8192;

    // The lines of one 400-pixel tile, as many as fall on it (a fast track at a fine resolution
    // puts ten or more there); a list holds a record for every tile up to the last line's.
    using BeatRecord = std::vector<int32_t>;
    using BeatList = std::vector<BeatRecord>;

    struct Tile
    {
        ZvObjectPtr<ZvImage> image;
        float x = 0;
        float y = 0;
    };

    static ZvWaveIndicator* alloc();
    static ZvObjectPtr<ZvWaveIndicator> waveIndicatorWithFrame(const ZvRect& frame);

    // The view's init, the default colours, the lead-in, then the current theme. Null when the
    // view's init fails.
    ZvWaveIndicator* initWithFrame(const ZvRect& frame) override;
    // "Wave view" colours; a change re-renders the lead-in and drops the loaded track's tiles.
    // Null does nothing.
    virtual void applyTheme(ZvTheme* theme);

    void mouseDown(ZvEvent* event) override;
    void drawRect(const ZvRect& rect) override;
    float floatValue() override;
    // The play position in frames: scrolls it under the play line (and keeps it as the value
    // unless a drag is in progress).
    void setFloatValue(float position) override;
    int32_t action() override { return int32_t(action_); }
    void setAction(int32_t code) override { action_ = uint32_t(code); }
    ZvActionTarget* target() override { return target_; }
    void setTarget(ZvActionTarget* target) override { target_ = target; }

    // ---- Scale: frames per pixel (and per waveform byte). A scale below 1 counts as 1 wherever
    // a whole number of frames per pixel divides.
    void setScale(float framesPerPixel);
    float scale() const;
    float inverseScale() const;

    // ---- Waveform deliveries (decoding worker). `data` is everything received so far; `beats`
    // the deck's beat grid (signed 32-bit positions) or null.
    void clearWaveform();
    void appendWaveform(const ZvData* data, const ZvData* beats);
    // The rest of the data, padded to a tile, and ten silent tiles; at most maximumDataBytes()
    // show.
    void completeWaveform(const ZvData* data, const ZvData* beats);
    // The waveform bytes the control shows: as many whole tiles as its width holds after the
    // lead-in, less the padded tail and the silent tiles. Tiles are made only for the bytes a
    // track delivers, so memory follows the track's length.
    uint32_t maximumDataBytes() const;

    // Main thread, at each position update: marks for display the part of the view where the
    // worker made or dropped tiles since the last call, and what a drawing left out while the
    // worker held the lock. A scroll redraws the view by itself; a standing deck's view shows the
    // tiles decoded after it came there only so.
    void markNewTilesForDisplay();

    // A loop (length > 1) or a cue, in track pixels (without the lead-in); start -1 for none.
    void setRange(float start, float length);
    void setMouseDownAction(int32_t code) { mouseDownAction_ = uint32_t(code); }
    int32_t mouseDownAction() const { return int32_t(mouseDownAction_); }
    bool isDragging() const { return dragging_ != 0; }
    float clickPosition() const { return clickPosition_; }
    bool altAtMouseDown() const { return altAtMouseDown_ != 0; }
    bool shiftAtMouseDown() const { return shiftAtMouseDown_ != 0; }

    // ---- Beat grid (main thread; see ZvWaveIndicatorGrid.cpp).
    // Takes a copy of the grid (positions in the deck's units) and its track and beat length;
    // the beat length keeps its fraction of a frame.
    void setBeatGrid(const ZvData* grid, int32_t trackLength, double beatLength);
    // The working grid in track frames (each position minus 8192; a line dragged before the
    // track's first frame is negative).
    ZvObjectPtr<ZvData> beatGridData() const;
    void setShowsBeatGrid(bool flag);
    bool showsBeatGrid() const { return beatGridShown_ != 0; }
    void setBeatGridEditing(bool flag) { beatGridEditing_ = flag ? 1 : 0; }
    bool isBeatGridEditing() const { return beatGridEditing_ != 0; }
    void setTapMode(bool flag);
    bool isTapMode() const { return tapMode_ != 0; }
    void setDragLimit(int32_t frames) { dragLimit_ = frames; }
    int32_t dragLimit() const { return dragLimit_; }
    void tapBeat(int32_t position);
    void dragBeats(int32_t offset);
    void saveUndoBeatGrid();
    void undoBeatGrid();
    void resetBeatGrid();
    bool isGridModified() const { return gridModified_ != 0; }
    int32_t tapCount() const { return tapCount_; }
    // A copy of the working grid as it stands (deck units); empty before a grid.
    std::vector<int32_t> workingPositions() const;
    std::vector<int32_t> beatOffsetValues() const;

    // Rebuilds a beat list from a grid: every line up to the track's end in its tile's record;
    // a trailing closing word (the track's first frame after later lines) and untapped slots (0)
    // are no lines. A null grid leaves the list as it is.
    void buildBeatLines(const ZvData* grid, int32_t trackLength, BeatList& list) const;

    // ---- State, for the panel and for checks.
    uint32_t tileCount() const;
    uint32_t consumedBytes() const;
    // The tile's image (a reference of the caller's own), or null.
    ZvObjectPtr<ZvImage> tileImage(uint32_t index) const;
    Tile tileAt(uint32_t index) const;
    size_t tileListSize() const;
    BeatList beatLines() const;
    BeatList editLines() const;
    float rangeStart() const;
    float rangeLength() const;
    ZvColor* backgroundColor() const { return background_.get(); }
    ZvColor* fillColor() const { return fill_.get(); }
    ZvColor* outlineColor() const { return outline_.get(); }
    ZvColor* beatColor() const { return beat_.get(); }
    ZvColor* editedBeatColor() const { return editedBeat_.get(); }
    ZvColor* cueColor() const { return cue_.get(); }
    ZvColor* playLineColor() const { return playLine_.get(); }
    ZvColor* rangeFillColor() const { return rangeFill_.get(); }

    const CLASSINFO* classInfo() const override;
    ~ZvWaveIndicator() override;

protected:
    ZvWaveIndicator();

private:
    // The colours a tile is painted with, taken under the lock.
    struct TilePalette
    {
        ZvObjectPtr<ZvColor> background, outline, fill, beat;
        int32_t wholeScale = 1;
    };

    // Paints one 400-pixel tile from bytes[0 .. 400) for view x, its beat lines from beats[cursor]
    // on (the cursor is left at the first beat not drawn). Always a new image: drawRect may be
    // drawing the one it replaces.
    ZvObjectPtr<ZvImage> paintTile(const unsigned char* bytes, uint32_t x, const ZvData* beats, int32_t& cursor);
    // Puts a painted tile in the list at `index` (at most the list's size), under the lock.
    void placeTile(uint32_t index, ZvObjectPtr<ZvImage> image, uint32_t x);
    // Paints one tile and swaps it in at `tileCount`; answers its index. The caller holds
    // renderLock.
    uint32_t renderTile(const unsigned char* bytes, uint32_t x, const ZvData* beats);
    // Paints the 15 silent lead-in tiles, in place of the ones there. The caller holds renderLock.
    void renderLeadIn();
    // renderTile for a tile of the track, keeping what it is painted from; the caller holds
    // renderLock.
    void renderTrackTile(const unsigned char* bytes, uint32_t x, const ZvData* beats);
    // Main thread: paints the track's tiles first..last again that a colour change left in the
    // old colours; nothing while the worker paints.
    void repaintStaleTiles(uint32_t first, uint32_t last);
    void setDefaultColours();
    // The scroll view around the clip view around this control, or null.
    ZvScrollView* enclosingScrollView() const;
    float scrollViewWidth() const;
    // Frames per pixel as a whole number, at least 1.
    int32_t wholeScale() const;
    // Releases tile images replaced by the worker; main thread, under the lock.
    void dropRetiredImages();
    // Notes tiles [first, end) as made or dropped, for markNewTilesForDisplay; under the lock.
    void noteChangedTiles(uint32_t first, uint32_t end);
    // Paints the tiles and beat lines under the marked range, with the range fill, into
    // rangeImage; under the lock.
    void drawRangeImage();
    void drawMarker(ZvGraphics* context, const ZvRect& rect);
    static void drawBeatRecord(ZvGraphics* context, const BeatRecord& record, int32_t wholeScale, float shift,
                               float height);
    // The beat drag's offsets made permanent at the release.
    void commitBeatDrag();
    // Walks the beats a drag by `offset` moves: each beat's offset plus the drag, held to the
    // limit, goes to apply(i, change), except beats Alt or Shift at the press keep still;
    // place(i, offset, change) is the point compared with the press.
    template <class Place, class Apply>
    void forEachDraggedBeat(int32_t offset, Place place, Apply apply);
    void rebuildEditLines();
    int32_t beatCount() const;
    // The beats an edit may move: all but the grid's closing word (a stored 0, which ends the
    // list and arrives here as the track's first frame).
    int32_t editableBeatCount() const;
    // Signed 32-bit word `index` of a grid; the caller keeps the index inside it.
    static int32_t gridWord(const ZvData* grid, int32_t index);
    static void setGridWord(ZvMutableData* grid, int32_t index, int32_t value);

    std::vector<Tile> tiles_;
    uint32_t tileCount_ = 0;
    uint32_t consumedBytes_ = 0;
    ZvRect initialFrame_;
    float height_ = 0;
    float amplitudeScale_ = 0;
    int32_t centre_ = 0;
    float playLineFraction_ = playLineShare;
    ZvObjectPtr<ZvImage> rangeImage_;
    float rangeStart_ = -1.0f;
    float rangeLength_ = 0;
    int32_t beatCursor_ = 0;
    uint8_t altAtMouseDown_ = 0;
    uint8_t shiftAtMouseDown_ = 0;
    uint8_t gridModified_ = 0;
    uint8_t beatGridShown_ = 0;
    int32_t tapCount_ = 0;
    uint8_t beatGridEditing_ = 0;
    uint8_t tapMode_ = 0;
    // The beat length in whole frames (the thresholds of taps and drags) and as given, with
    // its fraction, which spaces the lines a tapped grid is extended by.
    int32_t beatLength_ = 0;
    double beatSpacing_ = 0;
    ZvObjectPtr<ZvColor> background_;
    ZvObjectPtr<ZvColor> outline_;
    ZvObjectPtr<ZvColor> fill_;
    ZvObjectPtr<ZvColor> rangeFill_;
    ZvObjectPtr<ZvColor> playLine_;
    ZvObjectPtr<ZvColor> cue_;
    ZvObjectPtr<ZvColor> beat_;
    ZvObjectPtr<ZvColor> editedBeat_;
    int32_t dragLimit_ = 0;
    ZvObjectPtr<ZvMutableData> loadedGrid_;
    // A private copy: the caller's grid is never written.
    ZvObjectPtr<ZvMutableData> dragBase_;
    ZvObjectPtr<ZvMutableData> workingGrid_;
    ZvObjectPtr<ZvMutableData> beatOffsets_;
    int32_t trackLength_ = 0;
    ZvObjectPtr<ZvMutableData> undoGrid_;
    ZvActionTarget* target_ = nullptr;   // not retained
    uint8_t dragging_ = 0;
    uint32_t action_ = 0;
    uint32_t mouseDownAction_ = 0;
    float value_ = 0;
    float clickPosition_ = 0;
    float scale_ = defaultScale;
    float inverseScale_ = 1.0f / defaultScale;
    int32_t dragOffset_ = 0;
    BeatList beatLines_;
    BeatList editLines_;
    ZvObjectPtr<Threads::ZvLock> lock_;
    ZvObjectPtr<Threads::ZvLock> renderLock_;
    // Tile images the worker replaced, released on the main thread (an image's end reads the
    // process-wide drawing context, which only the main thread may touch).
    std::vector<ZvObjectPtr<ZvImage>> retiredImages_;
    // The tiles made or dropped since markNewTilesForDisplay last looked, [first, end); empty
    // while first >= end. Under the lock.
    uint32_t changedFirst_ = UINT32_MAX;
    uint32_t changedEnd_ = 0;
    // What drawRect left out because the worker held the lock; main thread.
    ZvRect skippedRect_ = ZvZeroRect;
    // What the track's tiles were painted from: 400 bytes a tile in tile order, each tile's x,
    // whether it drew the grid and whether it still shows colours a change replaced, and the
    // grid last handed over. Under renderLock.
    struct TrackTile
    {
        uint32_t x = 0;
        bool beats = false;
        bool stale = false;
    };
    std::vector<unsigned char> trackTileBytes_;
    std::vector<TrackTile> trackTiles_;
    ZvObjectPtr<ZvData> trackBeats_;
};

} // namespace Zelvora::Gui

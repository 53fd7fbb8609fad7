// ZYNVizMNGInterpreter: reads MNG streams (and single PNG images) into
// animations.  The whole file or memory block is kept in memory; each
// operation parses it for a requested frame: -1 every frame, 0 only the
// description, n > 0 frame n alone.  The chunk layout is indexed once, on
// the first parse, and each embedded PNG image is cut out on the way past
// it, so that a parse is one pass over the data however many images it
// holds.
//
// Reading every frame and describing the stream decode every embedded image
// and compose every frame (the description keeps none of them), so the two
// agree on where a damaged stream ends.  A single frame decodes only what
// it is made of: an image is decoded once a frame shows it or another image
// is laid over it.  After frame n the interpreter keeps its place and the
// frame being composed, so that frame n + 1 continues from there instead of
// parsing from the start.  Internal to the library; one thread at a time.
#pragma once

#include "ZYNBaseUnknown.h"
#include "ZYNString.h"
#include "ZYNSysTypes.h"

#include <cstdint>
#include <vector>

class ZYNPixelImage;
class ZYNVizPixelImageAnimation;

class ZYNVizMNGInterpreter : public ZYNBaseUnknown
{
    ZYN_DECLARE_CLASS

public:
    // Resolves the name (environment references expanded, real path) and
    // reads the whole file; IsReady() tells whether both worked.  The file
    // stays open while the interpreter lives.
    explicit ZYNVizMNGInterpreter(const ZYNUnicodeString &fileName);
    // Copies the block; ready when the pointer and the size are non-zero.
    ZYNVizMNGInterpreter(const unsigned char *data, int size);
    // Reads the file of `other` again when it has a path, else copies its
    // data; null gives one that is not ready.
    explicit ZYNVizMNGInterpreter(const ZYNVizMNGInterpreter *other);
    ZYNVizMNGInterpreter(const ZYNVizMNGInterpreter &) = delete;
    ZYNVizMNGInterpreter &operator=(const ZYNVizMNGInterpreter &) = delete;
    ~ZYNVizMNGInterpreter() override;

    // Every frame: the animation built, for the caller (also what a failed
    // parse built before it failed), or null when none was made.
    ZYNVizPixelImageAnimation *CreateAnimation();
    // The description without decoding the frames; the parse result.
    HRESULT GetInfo(unsigned int &count, int &width, int &height, float &delay, float &termDelay,
                    unsigned int &iterations);
    // Frame n alone, for the caller; null when there is no such frame.
    ZYNPixelImage *GetFrame(unsigned int n);

    bool IsReady() const { return _ready; }
    // The result of the last CreateAnimation's parse.  CreateAnimation gives
    // null when memory or the decoding budget refused the frames (a frame
    // larger than ZYN_MAX_IMAGE_PIXELS or _BYTES allow, frames together
    // beyond ZYN_MAX_ANIMATION_BYTES), never a shortened animation.
    HRESULT LastResult() const { return _lastResult; }

private:
    struct Chunk
    {
        uint32_t offset; // of the length field
        uint32_t length; // data bytes
        uint32_t type;
        bool complete; // data and CRC lie within the stream
    };

    // An embedded image that the current frame is made of but that is not
    // decoded yet: itself, or itself over the mandatory background.
    struct PendingImage
    {
        bool set;
        size_t firstChunk; // its IHDR
        bool onBackground;
        uint8_t red, green, blue;
    };

    bool PreparePath(const ZYNUnicodeString &fileName);
    bool ReadWholeFile();
    void Reset();
    HRESULT Parse(int requested);
    HRESULT Resume(int requested);
    template <class Step>
    HRESULT Guarded(const Step &step);
    HRESULT ParseSingleImage();
    HRESULT ParseStream();
    HRESULT Walk(size_t first);
    bool IndexChunks();
    bool ChunkCRCMatches(const Chunk &chunk);
    HRESULT HandleImage(size_t &index);
    HRESULT FindImageEnd(size_t first, size_t &last) const;
    HRESULT DecodeImage(size_t first, ZYNPixelImage *&image);
    HRESULT ComposeImage(size_t first, ZYNPixelImage *image);
    HRESULT StartFrame(ZYNPixelImage *image, bool onBackground, uint8_t red, uint8_t green, uint8_t blue);
    bool HasCurrentFrame() const { return _currentFrame || _pending.set; }
    HRESULT DecodeCurrentFrame();
    HRESULT EmitFrame();
    void ReadBACK(const unsigned char *data, uint32_t length);
    void ReadFRAM(const unsigned char *data, uint32_t length);
    void ReadTERM(const unsigned char *data, uint32_t length);
    float TicksToMilliseconds(uint32_t ticks) const;
    void ReleaseCurrentFrame();

    ZYNUnicodeString *_path; // resolved, owned; null for a memory block
    int _file;               // -1 when not open
    unsigned char *_data;    // the whole file or block, owned (array new)
    uint32_t _readPosition;
    uint32_t _dataSize;
    // MHDR.
    uint32_t _frameWidth;
    uint32_t _frameHeight;
    uint32_t _ticksPerSecond;
    uint32_t _nominalLayerCount;
    uint32_t _nominalFrameCount;
    uint32_t _nominalPlayTime;
    uint32_t _simplicityProfile;
    uint8_t _framingMode;
    uint32_t _interframeDelay; // ticks
    uint8_t _backgroundRed;
    uint8_t _backgroundGreen;
    uint8_t _backgroundBlue;
    bool _backgroundMandatory;
    // Bit 3 of the simplicity profile, kept as read.  Which images a frame
    // needs is told by what the frame is composed of, not by this bit: a
    // profile of 0 says nothing about transparency, and a smaller image
    // leaves the pixels of the frames before it showing whatever it says.
    bool _transparency;
    ZYNVizPixelImageAnimation *_animation; // under construction, one reference
    uint32_t _crcTable[256];
    uint32_t _crc;
    bool _crcActive;
    bool _ready;
    int _requestedFrame;
    float _frameDelay; // milliseconds
    uint32_t _frameCounter;
    uint32_t _iterationMax;
    float _termDelay; // milliseconds

    // The frame being composed (one reference) or the image it is still to
    // be decoded from, and whether an embedded image has started one:
    // frames are counted from the first image on, whether or not this parse
    // decodes them.
    ZYNPixelImage *_currentFrame;
    PendingImage _pending;
    bool _frameStarted;
    uint32_t _imageCount; // embedded images met so far
    // The chunk layout of the data, made by the first parse.
    std::vector<Chunk> _chunks;
    bool _indexed;
    bool _truncatedHeader; // the data ends inside a chunk's length or type
    // Where a parse for frame n stopped, when frame n + 1 can go on from
    // there.
    bool _resumable;
    size_t _nextChunk;
    uint64_t _heldBytes; // of the frames of the animation read whole
    HRESULT _lastResult;
};

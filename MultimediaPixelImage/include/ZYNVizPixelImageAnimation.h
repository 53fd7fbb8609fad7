// ZYNVizPixelImageAnimation: a sequence of pixel images of one size with its
// timing (a delay between frames, a delay after the last frame, a number of
// repetitions).  Animations are read from GIF files or memory blocks through
// the raster administrator, and from MNG files or memory blocks by the
// library's own MNG interpreter, which composes the frames from the PNG
// images embedded in the stream.
//
// An animation either holds all its frames (read at once) or is made on
// demand: it then keeps its interpreter, which holds the encoded data, and
// decodes a frame each time one is asked for.  Either way a file gives the
// same animation: the same frame count and, frame by frame, the same
// picture.  Frames asked for in order cost one frame each; going back reads
// from the top of the file again.
//
// The frames an animation read at once holds are bounded by the decoding
// budget (ZYNDecodeBudget.h, ZYN_MAX_ANIMATION_BYTES): one whose frames would
// pass it is refused whole (null, with the error key "OverBudget" naming the
// limit), never cut short.  An on-demand animation holds no frames and is
// not bounded by it.
//
// Threads: the factories may be called from many threads at once, and
// distinct animations are independent.  An animation that holds its frames
// may be read by several threads at once (GetFrame, GetFramesCount,
// GetSize and the timing getters) while nobody changes it.  An on-demand
// animation keeps its place in the file between GetFrame calls, const or
// not: it serves one thread at a time; give every other thread a copy of
// its own, made while no frame is being decoded.
#pragma once

#include "ZYNBaseUnknown.h"
#include "ZYNPixelImage.h"
#include "ZYNString.h"

class ZYNVizGIFInterpreter;
class ZYNVizMNGInterpreter;

class ZYNVizPixelImageAnimation : public ZYNBaseUnknown
{
    ZYN_DECLARE_CLASS

public:
    // No frames, all timing 0, not on demand.
    ZYNVizPixelImageAnimation(int width, int height);
    // Same size, timing and frames (each frame gains a reference); an
    // on-demand animation gets its own copy of the interpreter, which reads
    // the file again or copies the memory block.
    ZYNVizPixelImageAnimation(const ZYNVizPixelImageAnimation &other);
    ZYNVizPixelImageAnimation &operator=(const ZYNVizPixelImageAnimation &other);
    ~ZYNVizPixelImageAnimation() override;

    // Appends the frame (the animation takes its own reference), brought to
    // the animation's size first: a larger frame is cut to width x height
    // from its first row and column, a smaller one is placed at the top left
    // of a new image of the animation's size in the frame's format.  Nothing
    // happens for a null frame or an on-demand animation, or when the
    // normalised frame cannot be made.
    void AddFrame(ZYNPixelImage *frame);
    // Frame n counted from 1, with a reference for the caller; null for 0 or
    // beyond the frames.  On demand the frame is decoded for this call.
    ZYNPixelImage *GetFrame(unsigned int n);
    ZYNPixelImage *GetFrame(unsigned int n) const;
    unsigned int GetFramesCount() const;

    virtual void GetSize(int &width, int &height) const;
    // Milliseconds.
    void GetFrameDelay(float &delay) const;
    void SetFrameDelay(float delay);
    void GetTermDelay(float &delay) const;
    void SetTermDelay(float delay);
    // Repetitions; 0 means without end.
    void GetIterationMax(unsigned int &iterations) const;
    void SetIterationMax(unsigned int iterations);

    // Factories: a new animation with one reference for the caller, or null.
    // The name forms take only names ending in ".gif" or ".GIF" (".mng" or
    // ".MNG" for MNG).  Not on demand, every frame is decoded now and kept;
    // on demand every frame is decoded once and none is kept, so that the
    // animation counts exactly the frames that read.  A damaged file keeps
    // the frames before the damage; one that gives no frame at all is no
    // animation.  A refusal for memory or the decoding budget leaves its
    // error key (GetLastError of ZYNPixelImage).  The MNG factories also
    // take a single PNG image, as an animation of one frame.
    static ZYNVizPixelImageAnimation *CreateZYNVizPixelImageAnimationFromGIF(ZYNUnicodeString &name,
                                                                             unsigned char onDemand);
    static ZYNVizPixelImageAnimation *CreateZYNVizPixelImageAnimationFromGIF(const unsigned char *data, int size,
                                                                             unsigned char onDemand);
    static ZYNVizPixelImageAnimation *CreateZYNVizPixelImageAnimationFromMNG(ZYNUnicodeString &name,
                                                                             unsigned char onDemand);
    static ZYNVizPixelImageAnimation *CreateZYNVizPixelImageAnimationFromMNG(const unsigned char *data, int size,
                                                                             unsigned char onDemand);

private:
    // Takes over the interpreter's reference; releases it when no animation
    // can be made from it.
    static ZYNVizPixelImageAnimation *FromGIFInterpreter(ZYNVizGIFInterpreter *interpreter, unsigned char onDemand);
    static ZYNVizPixelImageAnimation *FromMNGInterpreter(ZYNVizMNGInterpreter *interpreter, unsigned char onDemand);
    void CopyFrom(const ZYNVizPixelImageAnimation &other);
    void ReleaseAll();

    int _width;
    int _height;
    float _frameDelay;
    ZYNListPtrZYNPixelImage *_frames; // owned, made with the first frame; one reference per frame
    unsigned int _iterationMax;
    float _termDelay;
    unsigned char _onDemand;
    unsigned int _frameCount; // frames of an on-demand animation
    ZYNVizMNGInterpreter *_mngInterpreter; // owned (one reference), or null
    ZYNVizGIFInterpreter *_gifInterpreter; // owned (one reference), or null
};

// Every frame of a GIF file, read at once; null when the file cannot be read.
ZYNVizPixelImageAnimation *CreateAnimationFromFile(const ZYNUnicodeString &name);
// Every frame of an MNG file (or of a single PNG file), read at once; null
// when the file cannot be read.
ZYNVizPixelImageAnimation *CreateAnimationFromMNGFile(const ZYNUnicodeString &name);

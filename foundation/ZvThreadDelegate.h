// ZvThreadDelegate: what an object that owns a worker thread implements, so that the thread
// can run it. The thread keeps the delegate alive (retain at start, release when it is done)
// and calls every operation on the worker thread itself.
#pragma once

namespace Zelvora {
class ZvObject;
}

namespace Zelvora::Threads {

class ZvThread;

class ZvThreadDelegate
{
public:
    // On the new thread, before its body.
    virtual void threadWillStart(ZvThread* thread) = 0;
    // On the thread, after its body has returned.
    virtual void threadDidFinish(ZvThread* thread) = 0;
    // The body of the thread; `argument` is the object handed to detachNewThread (may be null).
    virtual void threadMain(ZvObject* argument) = 0;
    // Add and drop a reference to the implementing object. The signatures are ZvObject's, so a
    // ZvObject that is its own delegate overrides each once and serves both bases.
    virtual ZvObject* retain() = 0;
    virtual void release() = 0;
    virtual ~ZvThreadDelegate() = default;

protected:
    ZvThreadDelegate() = default;
    ZvThreadDelegate(const ZvThreadDelegate&) = default;
    ZvThreadDelegate& operator=(const ZvThreadDelegate&) = default;
};

} // namespace Zelvora::Threads

#pragma once

#include <QMetaObject>
#include <QObject>

#include <utility>

#if defined(VELMORA_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

// ThreadSanitizer cannot see the synchronisation inside Qt's event queue: Qt's libraries are not
// instrumented and its locks go straight to futexes. Whatever a thread writes into a call it posts
// (the call's captures, the slot object Qt wraps it in) would look unsynchronised with the thread that
// runs and frees it. These two announce the queue's ordering to ThreadSanitizer by hand; in every other
// build they are empty.
inline void TsanRelease([[maybe_unused]] const void* key) {
#if defined(VELMORA_TSAN)
    __tsan_release(const_cast<void*>(key));
#endif
}

inline void TsanAcquire([[maybe_unused]] const void* key) {
#if defined(VELMORA_TSAN)
    __tsan_acquire(const_cast<void*>(key));
#endif
}

// A callable on its way through the event queue to another thread. Its own address is the key: Qt
// constructs the final copy inside its slot object after writing the slot object's header, so the
// release at the end of that construction covers everything the posting thread wrote; the receiving
// thread acquires before its first read of a capture, and again before the destruction, which also
// runs when the call is dropped unrun. The address is known without reading the posted memory.
template <class F> class TPostedCall {
public:
    explicit TPostedCall(F f) : m_f(std::move(f)) { TsanRelease(this); }
    TPostedCall(const TPostedCall& other) : m_f(other.m_f) { TsanRelease(this); }
    TPostedCall(TPostedCall&& other) noexcept : m_f(std::move(other.m_f)) { TsanRelease(this); }
    TPostedCall& operator=(const TPostedCall&) = delete;
    TPostedCall& operator=(TPostedCall&&) = delete;
    ~TPostedCall() { TsanAcquire(this); }

    void operator()() {
        TsanAcquire(this);
        m_f();
    }

private:
    F m_f;
};

// Queues f to run on context's thread, with the hand-over announced to ThreadSanitizer.
template <class F> void PostQueued(QObject* context, F f) {
    QMetaObject::invokeMethod(context, TPostedCall<F>(std::move(f)), Qt::QueuedConnection);
}

// Sound capture on PulseAudio (and PipeWire's PulseAudio server) with a threaded main loop.

#include "audio_input.h"

#include <atomic>
#include <pulse/pulseaudio.h>

namespace platform {
namespace {

// Longest wait for the server in any one call: a hung server must not hang the caller.
constexpr pa_usec_t kServerTimeoutUsec = 2'000'000;

// A wait of the controlling thread, ended by the main loop's signal or by a timer.
struct Wait {
    pa_threaded_mainloop* loop;
    bool expired = false;  // written by the timer on the loop thread; read under the loop lock
};

// Runs on the loop thread at the deadline; the signal wakes the controlling thread out of
// pa_threaded_mainloop_wait so WaitUntil can see expired.
void TimerFired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata)
{
    Wait* wait = static_cast<Wait*>(userdata);
    wait->expired = true;
    pa_threaded_mainloop_signal(wait->loop, 0);
}

struct OperationResult {
    pa_threaded_mainloop* loop;
    int success = 0;  // written by the success callback on the loop thread; read under the loop lock
};

// Stores the server's answer and wakes the waiter; Run reads success only once the operation is no
// longer running.
void OperationDone(pa_stream*, int success, void* userdata)
{
    OperationResult* result = static_cast<OperationResult*>(userdata);
    result->success = success;
    pa_threaded_mainloop_signal(result->loop, 0);
}

}  // namespace

struct CAudioCapture::Impl {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    bool loopStarted = false;
    DataCallback onData;  // set before the stream exists; called on the loop thread
    // Written by the state callbacks on the loop thread; read by any thread.
    std::atomic<bool> failed{false};

    // Callbacks are removed before each disconnect so nothing reaches this object from the loop
    // thread afterwards; the loop lock is released before pa_threaded_mainloop_stop, which must
    // not be called with it held and joins the loop thread.
    ~Impl()
    {
        if (!loop)
            return;
        pa_threaded_mainloop_lock(loop);
        if (stream) {
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        pa_threaded_mainloop_unlock(loop);
        if (loopStarted)
            pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    // With the loop lock held: waits until done() holds or the server timeout passes.
    template <class Done>
    bool WaitUntil(Done done)
    {
        // Every signal on the loop (state changes, finished operations, the timer) wakes the wait,
        // and done() is checked again each time.
        Wait wait{loop};
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
        struct timeval deadline;
        pa_timeval_add(pa_gettimeofday(&deadline), kServerTimeoutUsec);
        pa_time_event* timer = api->time_new(api, &deadline, TimerFired, &wait);
        while (!done() && !wait.expired && timer)
            pa_threaded_mainloop_wait(loop);
        // The timer is freed while the lock is still held, so it can no longer fire into the Wait
        // on this stack.
        if (timer)
            api->time_free(timer);
        // The result is done() itself, so a condition met just as the timer fires still counts as
        // success.
        return done();
    }

    // With the loop lock held: runs one stream operation to its end.
    bool Run(pa_operation* (*start)(pa_stream*, pa_stream_success_cb_t, void*))
    {
        if (!stream)
            return false;
        OperationResult result{loop};
        pa_operation* operation = start(stream, OperationDone, &result);
        if (!operation)
            return false;
        const bool finished = WaitUntil([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        // A cancelled operation no longer calls OperationDone, which would otherwise write into
        // result after this method returns.
        if (!finished)
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
        // True only when the operation ended within the timeout and the server reported success.
        return finished && result.success;
    }

    // Failed and terminated states mark the capture as lost; the signal is sent for every state so
    // Open's wait for READY re-checks.
    static void ContextState(pa_context* c, void* userdata)
    {
        Impl* impl = static_cast<Impl*>(userdata);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c)))
            impl->failed = true;
        pa_threaded_mainloop_signal(impl->loop, 0);
    }

    static void StreamState(pa_stream* s, void* userdata)
    {
        Impl* impl = static_cast<Impl*>(userdata);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
            impl->failed = true;
        pa_threaded_mainloop_signal(impl->loop, 0);
    }

    // Drains every fragment available now; peek gives nothing at zero bytes or on error, and each
    // fragment taken must be dropped before the next peek.
    static void StreamRead(pa_stream* s, size_t, void* userdata)
    {
        static const unsigned char kSilence[4096] = {};
        Impl* impl = static_cast<Impl*>(userdata);
        for (;;) {
            const void* data = nullptr;
            size_t byteCount = 0;
            if (pa_stream_peek(s, &data, &byteCount) < 0 || byteCount == 0)
                return;
            if (data) {
                impl->onData(data, byteCount);
            } else {
                // A hole in the capture: silence keeps the sound's clock running.
                for (size_t left = byteCount; left > 0;) {
                    // A hole is sent in pieces of at most 4096 bytes: a hole of 10000 bytes gives
                    // 4096, 4096 and 1808.
                    const size_t piece = left < sizeof kSilence ? left : sizeof kSilence;
                    impl->onData(kSilence, piece);
                    left -= piece;
                }
            }
            pa_stream_drop(s);
        }
    }
};

CAudioCapture::CAudioCapture() = default;

CAudioCapture::~CAudioCapture() = default;

bool CAudioCapture::Open(const AudioCaptureFormat& format, int fragmentBytes, DataCallback onData)
{
    // Any earlier stream is torn down first; on each failure below, impl is destroyed and its
    // destructor releases whatever had been created.
    Close();
    auto impl = std::make_unique<Impl>();
    impl->onData = std::move(onData);
    impl->loop = pa_threaded_mainloop_new();
    if (!impl->loop)
        return false;
    impl->context = pa_context_new(pa_threaded_mainloop_get_api(impl->loop), "Lumora");
    if (!impl->context)
        return false;
    // Set before connecting so every state change, including an early failure, wakes the wait
    // below.
    pa_context_set_state_callback(impl->context, Impl::ContextState, impl.get());
    // No autospawn: recording must not start a sound server as a side effect.
    if (pa_context_connect(impl->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;
    if (pa_threaded_mainloop_start(impl->loop) < 0)
        return false;
    impl->loopStarted = true;

    pa_threaded_mainloop_lock(impl->loop);
    const bool opened = [&] {
        pa_context* context = impl->context;
        if (!impl->WaitUntil([&] {
                const pa_context_state_t state = pa_context_get_state(context);
                return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
            }) ||
            pa_context_get_state(context) != PA_CONTEXT_READY)
            return false;
        // The format is checked only once the server is reached; 8 bits map to unsigned samples,
        // 16 to signed little-endian.
        if ((format.bitsPerSample != 8 && format.bitsPerSample != 16) || format.channels <= 0 ||
            format.channels > static_cast<int>(PA_CHANNELS_MAX) || format.sampleRateHz <= 0)
            return false;
        pa_sample_spec spec{};
        spec.format = format.bitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
        spec.rate = static_cast<uint32_t>(format.sampleRateHz);
        spec.channels = static_cast<uint8_t>(format.channels);
        if (!pa_sample_spec_valid(&spec))
            return false;
        impl->stream = pa_stream_new(context, "Recording", &spec, nullptr);
        if (!impl->stream)
            return false;
        pa_stream_set_state_callback(impl->stream, Impl::StreamState, impl.get());
        pa_stream_set_read_callback(impl->stream, Impl::StreamRead, impl.get());
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<uint32_t>(-1);
        attributes.tlength = static_cast<uint32_t>(-1);
        attributes.prebuf = static_cast<uint32_t>(-1);
        attributes.minreq = static_cast<uint32_t>(-1);
        // The other fields stay at the server's defaults; fragsize sets the size of the pieces
        // StreamRead receives.
        attributes.fragsize = fragmentBytes > 0 ? static_cast<uint32_t>(fragmentBytes) : static_cast<uint32_t>(-1);
        // No device name: the server's default source.
        if (pa_stream_connect_record(impl->stream, nullptr, &attributes,
                                     static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY)) < 0)
            return false;
        pa_stream* stream = impl->stream;
        if (!impl->WaitUntil([&] {
                const pa_stream_state_t state = pa_stream_get_state(stream);
                return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
            }) ||
            pa_stream_get_state(stream) != PA_STREAM_READY)
            return false;
        // Reached only with the stream ready, so the capture starts out not failed.
        impl->failed = false;
        return true;
    }();
    // Unlocked before impl can be destroyed on failure, since its destructor takes the loop lock
    // and stops the loop thread.
    pa_threaded_mainloop_unlock(impl->loop);
    if (opened)
        m_impl = std::move(impl);
    return opened;
}

// False while nothing is open.
bool CAudioCapture::Failed() const { return m_impl && m_impl->failed; }

bool CAudioCapture::Start()
{
    if (!m_impl)
        return false;
    pa_threaded_mainloop_lock(m_impl->loop);
    // A cork value of 0 lets sound flow; false when not open, when the operation cannot start,
    // times out or is refused.
    const bool done = m_impl->Run([](pa_stream* s, pa_stream_success_cb_t cb, void* userdata) {
        return pa_stream_cork(s, 0, cb, userdata);
    });
    pa_threaded_mainloop_unlock(m_impl->loop);
    return done;
}

bool CAudioCapture::Stop()
{
    if (!m_impl)
        return false;
    pa_threaded_mainloop_lock(m_impl->loop);
    // A cork value of 1 stops the flow of sound without closing the stream.
    const bool done = m_impl->Run([](pa_stream* s, pa_stream_success_cb_t cb, void* userdata) {
        return pa_stream_cork(s, 1, cb, userdata);
    });
    pa_threaded_mainloop_unlock(m_impl->loop);
    return done;
}

bool CAudioCapture::Flush()
{
    if (!m_impl)
        return false;
    pa_threaded_mainloop_lock(m_impl->loop);
    // pa_stream_flush already has the shape Run expects, so it is passed as it is.
    const bool done = m_impl->Run(pa_stream_flush);
    pa_threaded_mainloop_unlock(m_impl->loop);
    return done;
}

// Destroying Impl stops and joins the loop thread, which is why no callback can run once this
// returns.
void CAudioCapture::Close() { m_impl.reset(); }

}  // namespace platform

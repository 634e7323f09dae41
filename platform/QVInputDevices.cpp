/*
 * Lists the sound server's input sources and signals changes to them through an eventfd. Each
 * request is made with the connection locked and passes a stack Answer to a callback, which fills
 * it, sets done and signals the loop that await sleeps on. Change notices go straight from the
 * subscription callback to the eventfd and carry no detail, so the owner has to ask for the list
 * again.
 */
#include "platform/QVInputDevices.h"

#include "platform/QVAudioQueue.h"
#include "platform/QVPulseConnection.h"

#include <new>
#include <sys/eventfd.h>
#include <unistd.h>

const QVInputDevice* QVInputDeviceList::find(const std::string& name) const
{
    for (const QVInputDevice& device : devices)
        if (device.name == name)
            return &device;
    return nullptr;
}

struct QVInputDeviceWatch::Impl {
    std::unique_ptr<QVPulseConnection> connection;
    int fd = -1;
};

namespace {

// The server's word of a change: only the eventfd is written here.
void subscriptionEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* opaque)
{
    QVPulseCallbackScope scope;
    qvPulseWake(*static_cast<int*>(opaque));
}

// The callbacks run with the loop's lock held, and the waiter reads these fields under the same
// lock, so plain bools are enough.
struct Answer {
    pa_threaded_mainloop* loop = nullptr;
    bool done = false;
    bool ok = false;
    QVInputDeviceList* list = nullptr;
    bool failed = false;  // an allocation failed while the answer came in
};

void successAnswer(pa_context*, int success, void* opaque)
{
    QVPulseCallbackScope scope;
    auto* a = static_cast<Answer*>(opaque);
    a->ok = success != 0;
    a->done = true;
    pa_threaded_mainloop_signal(a->loop, 0);
}

// Called once per source with eol 0, then a last time with eol positive at the end of the list or
// negative on an error. Only that last call sets done, so the waiter wakes to a finished list.
void sourceAnswer(pa_context*, const pa_source_info* info, int eol, void* opaque)
{
    QVPulseCallbackScope scope;
    auto* a = static_cast<Answer*>(opaque);
    if (info && !a->failed) {
        try {
            QVInputDevice device;
            device.name = info->name ? info->name : "";
            device.description = info->description && *info->description ? info->description : device.name;
            device.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
            a->list->devices.push_back(std::move(device));
        } catch (const std::bad_alloc&) {
            // An exception must not unwind through the C library. Later sources are skipped, but
            // the closing call still wakes the waiter, and await returns kAudio_MemFullError.
            a->failed = true;
        }
    }
    if (eol) {
        a->ok = eol > 0;
        a->done = true;
        pa_threaded_mainloop_signal(a->loop, 0);
    }
}

// A server that names no default source still counts as an answer: ok is true and the name stays
// empty.
void serverAnswer(pa_context*, const pa_server_info* info, void* opaque)
{
    QVPulseCallbackScope scope;
    auto* a = static_cast<Answer*>(opaque);
    if (info && info->default_source_name && !a->failed) {
        try {
            a->list->defaultName = info->default_source_name;
        } catch (const std::bad_alloc&) {
            a->failed = true;
        }
    }
    a->ok = info != nullptr;
    a->done = true;
    pa_threaded_mainloop_signal(a->loop, 0);
}

// Waits, with the lock held, for the answer to op; an answer that does not come in time is
// cancelled, so that it never reaches the Answer after it is gone.
OSStatus await(QVPulseConnection* c, pa_operation* op, Answer& a, int timeoutMs)
{
    if (!op)
        return c->hasFailed() ? kQVAudioErr_ServerGone : kAudioQueueErr_InvalidParameter;
    c->waitUntil([&] { return a.done || c->hasFailed(); }, timeoutMs);
    // An answer that came in before the connection failed still counts, so done decides before
    // hasFailed does.
    const bool done = a.done;
    if (!done)
        pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!done)
        return c->hasFailed() ? kQVAudioErr_ServerGone : kQVAudioErr_Timeout;
    if (a.failed)
        return kAudio_MemFullError;
    return a.ok ? kAudioNoErr : kQVAudioErr_ServerGone;
}

}  // namespace

OSStatus QVInputDeviceWatch::open(int timeoutMs, std::unique_ptr<QVInputDeviceWatch>* out)
{
    // Stays empty on every failure below; the partly opened watch is then destroyed on return.
    out->reset();
    std::unique_ptr<QVInputDeviceWatch> watch(new (std::nothrow) QVInputDeviceWatch);
    if (!watch)
        return kAudio_MemFullError;
    watch->impl_.reset(new (std::nothrow) Impl);
    if (!watch->impl_)
        return kAudio_MemFullError;
    watch->changeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (watch->changeFd_ < 0)
        return kAudioQueueErr_InvalidParameter;
    watch->impl_->fd = watch->changeFd_;
    OSStatus status = QVPulseConnection::open("Quon", timeoutMs, &watch->impl_->connection);
    if (status != kAudioNoErr)
        return status;
    QVPulseConnection* c = watch->impl_->connection.get();
    c->lock();
    try {
        c->addFailureWakeup(watch->changeFd_);
        pa_context_set_subscribe_callback(c->context(), subscriptionEvent, &watch->impl_->fd);
        Answer a;
        a.loop = c->loop();
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
        status = await(c, pa_context_subscribe(c->context(), mask, successAnswer, &a), a, timeoutMs);
    } catch (const std::bad_alloc&) {
        status = kAudio_MemFullError;
    }
    // Comes before the failure return, because the destructor that runs there locks the connection
    // itself.
    c->unlock();
    if (status != kAudioNoErr)
        return status;
    *out = std::move(watch);
    return kAudioNoErr;
}

QVInputDeviceWatch::~QVInputDeviceWatch()
{
    if (impl_ && impl_->connection) {
        QVPulseConnection* c = impl_->connection.get();
        c->lock();
        // The callback goes first, then the connection, and the descriptor last: closed earlier,
        // its number could be reused while a late event still writes to it.
        pa_context_set_subscribe_callback(c->context(), nullptr, nullptr);
        c->removeFailureWakeup(changeFd_);
        c->unlock();
        impl_->connection.reset();  // stops the server's thread
    }
    if (changeFd_ >= 0)
        ::close(changeFd_);
}

// One read takes the whole counter, whether 1 or 3, and resets it to zero; the next fails at once
// on the non-blocking descriptor and ends the loop. Drain before listing, so that a change during
// the listing leaves the descriptor readable.
void QVInputDeviceWatch::drainChanges()
{
    uint64_t count;
    while (::read(changeFd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
    }
}

bool QVInputDeviceWatch::hasFailed() const
{
    return !impl_ || !impl_->connection || impl_->connection->hasFailed();
}

// Gathers both answers in a local list, so out keeps its earlier contents on failure. The timeout
// applies to each request: with 500 ms the call may wait about a second.
OSStatus QVInputDeviceWatch::list(int timeoutMs, QVInputDeviceList* out)
{
    if (hasFailed())
        return kQVAudioErr_ServerGone;
    QVPulseConnection* c = impl_->connection.get();
    QVInputDeviceList fresh;
    OSStatus status;
    c->lock();
    {
        Answer a;
        a.loop = c->loop();
        a.list = &fresh;
        status = await(c, pa_context_get_source_info_list(c->context(), sourceAnswer, &a), a, timeoutMs);
    }
    if (status == kAudioNoErr) {
        Answer a;
        a.loop = c->loop();
        a.list = &fresh;
        status = await(c, pa_context_get_server_info(c->context(), serverAnswer, &a), a, timeoutMs);
    }
    c->unlock();
    if (status != kAudioNoErr)
        return status;
    // The server may name a default that is gone already: then there is none.
    if (!fresh.defaultName.empty() && !fresh.find(fresh.defaultName))
        fresh.defaultName.clear();
    *out = std::move(fresh);
    return kAudioNoErr;
}

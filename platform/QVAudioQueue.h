#pragma once
// Audio queues over the PulseAudio client library (which PipeWire serves as well).
//
// An input queue records from the default source (or one named, QVAudioQueueSetDevice), an
// output queue plays to the default sink. The client hands the queue buffers: an input queue
// fills them and gives each one back through the input callback, whole (mAudioDataByteSize
// its capacity in whole frames) except right after a start, when the first capacity's worth
// goes out as the server hands it over, in shorter buffers, so the first frames come within a
// server cycle; an output queue plays them and gives each one back through the output
// callback once its audio has gone to the server. Callbacks and property listeners run on the
// queue's own thread. The server's own callbacks exchange audio with that thread through a
// lock-free ring and never lock, allocate or touch files.
//
// Every call answers with a 32-bit status: 0 on success, otherwise one of the codes below.
// None throws: a thread or memory the system refuses fails the call with a status.
//
// Captured audio is never dropped from the timeline: when the client falls so far behind that
// the ring between the server and the queue fills up (1 MiB: about three seconds of stereo
// float), what the server delivers meanwhile is lost, and the queue puts silence of exactly
// that length in its place. The buffers holding that silence say where it is
// (mQVLostByteOffset, mQVLostByteSize), and the error listener hears 'ovrn' when each such
// loss is first delivered. The same holds for audio the server itself dropped because the
// process did not read for longer than the server holds (stopped for a dozen seconds): it is
// found from the server's timing and put in as silence of its length, as such a loss.
// A running input stream that delivers nothing for several seconds while the process runs
// fails the queue with 'stld'.

#include "platform/QVAudioStatus.h"
#include "platform/QVAudioFormat.h"

#include <cstdint>

class QVAudioQueue;
using AudioQueueRef = QVAudioQueue*;

struct AudioQueueBuffer {
    uint32_t mAudioDataBytesCapacity;
    void* mAudioData;
    uint32_t mAudioDataByteSize;
    uint32_t mPacketDescriptionCount;
    // Input, set on every delivery: mQVLostByteSize bytes from mQVLostByteOffset on are
    // silence standing for captured audio that was lost (0 for none). A buffer holds at most
    // one such span: after a loss the queue takes audio again only with ample room.
    uint32_t mQVLostByteOffset;
    uint32_t mQVLostByteSize;
};
using AudioQueueBufferRef = AudioQueueBuffer*;

struct AudioQueueLevelMeterState {
    float mAveragePower;  // linear, 0.0 .. 1.0: the RMS of the last buffer that passed
    float mPeakPower;     // linear, 0.0 .. 1.0: its largest absolute sample
};

using AudioQueuePropertyID = uint32_t;
constexpr AudioQueuePropertyID kAudioQueueProperty_IsRunning = QVFourCharCode("aqrn");           // uint32_t, read only
constexpr AudioQueuePropertyID kAudioQueueProperty_StreamDescription = QVFourCharCode("aqft");   // AudioStreamBasicDescription, read only
constexpr AudioQueuePropertyID kAudioQueueProperty_EnableLevelMetering = QVFourCharCode("aqme"); // uint32_t
constexpr AudioQueuePropertyID kAudioQueueProperty_CurrentLevelMeter = QVFourCharCode("aqmv");   // AudioQueueLevelMeterState per channel, read only
// double, seconds, read only. Input: how long ago the newest frame handed to the client was
// captured (the server's buffering plus what waits in the ring). Output: how long until the
// last frame handed to the queue is heard (everything queued, in the ring and at the server).
constexpr AudioQueuePropertyID kQVAudioQueueProperty_Latency = QVFourCharCode("qvlt");
// uint64_t, read only: how many buffers the queue has handed to the client's callback so far,
// counted when the callback has returned. Lets a caller wait until the queue has moved on.
constexpr AudioQueuePropertyID kQVAudioQueueProperty_BuffersDelivered = QVFourCharCode("qvbd");

// Statuses.
constexpr OSStatus kAudioQueueErr_InvalidBuffer = -66687;
constexpr OSStatus kAudioQueueErr_InvalidProperty = -66684;
constexpr OSStatus kAudioQueueErr_InvalidPropertySize = -66683;
constexpr OSStatus kAudioQueueErr_InvalidParameter = -66682;
constexpr OSStatus kAudioQueueErr_InvalidRunState = -66678;
constexpr OSStatus kAudioFormatUnsupportedDataFormatError = QVFourCharCode("fmt?");  // the format cannot be played or recorded
constexpr OSStatus kQVAudioErr_NoServer = QVFourCharCode("nsrv");     // no sound server answered
constexpr OSStatus kQVAudioErr_NoDevice = QVFourCharCode("ndev");     // the server has no default source or sink
constexpr OSStatus kQVAudioErr_ServerGone = QVFourCharCode("gone");   // the server went away while the queue ran
constexpr OSStatus kQVAudioErr_Timeout = QVFourCharCode("tmot");      // the server did not answer in time
constexpr OSStatus kQVAudioErr_NoThread = QVFourCharCode("nthr");     // the system refused the queue's thread
constexpr OSStatus kQVAudioErr_Stalled = QVFourCharCode("stld");     // the server stopped delivering captured audio
constexpr OSStatus kAudio_MemFullError = -108;                        // out of memory
// A notice, not a failure: the queue runs on. An input queue lost captured audio (the client
// fell behind) and put silence of the same length in its place; see mQVLostByteSize.
constexpr OSStatus kQVAudioErr_Overrun = QVFourCharCode("ovrn");

// Called on the queue's thread with one buffer: filled (input) or emptied (output).
using AudioQueueInputCallback = void (*)(void* userData, AudioQueueRef queue, AudioQueueBufferRef buffer);
using AudioQueueOutputCallback = void (*)(void* userData, AudioQueueRef queue, AudioQueueBufferRef buffer);
// Called on the queue's thread when a property changes (only kAudioQueueProperty_IsRunning does).
using AudioQueuePropertyListenerProc = void (*)(void* userData, AudioQueueRef queue, AudioQueuePropertyID property);
// Called on the queue's thread when the queue stopped because of a failure (the server went away).
// The queue reports not running afterwards; buffers already given back stay valid.
// Also called with the notice kQVAudioErr_Overrun, which does not stop the queue: once for each
// loss of captured audio, just before the callback of the buffer where its silence begins.
using QVAudioQueueErrorProc = void (*)(void* userData, AudioQueueRef queue, OSStatus status);

// Completes a linear PCM format record (bytes per frame and packet, frames per packet) from its
// sample rate, channel count, bits and flags. 'fmt?' for a record no queue could use.
OSStatus AudioFormatGetFormatInfo(AudioStreamBasicDescription* format);

// A queue recording from the default source in the given format. Every queue of the process
// shares one connection to the server (each has a stream of its own on it): 'nsrv' when no
// server answers, 'ndev' when it has no default source, 'fmt?' for a format it cannot record.
// The queue does not run until AudioQueueStart.
OSStatus AudioQueueNewInput(const AudioStreamBasicDescription* format, AudioQueueInputCallback callback,
                            void* userData, AudioQueueRef* outQueue);
// Input: the source that the queue's next stream records from, by the server's name, or empty
// (or null) for the server's default. A stream on the default follows the server when the
// default changes; a stream on a named source stays on it, and when that device goes away the
// queue stops with 'ndev' (after delivering what it captured until then). Takes effect at the
// next start after a stop (or after creation). 'ndev' is also what that start answers when no
// source of that name exists.
OSStatus QVAudioQueueSetDevice(AudioQueueRef queue, const char* sourceName);
// A queue playing to the default sink; as AudioQueueNewInput. Its stream names no device, so
// it moves with the server to a new default sink.
OSStatus AudioQueueNewOutput(const AudioStreamBasicDescription* format, AudioQueueOutputCallback callback,
                             void* userData, AudioQueueRef* outQueue);

// A buffer owned by the queue, freed with it.
OSStatus AudioQueueAllocateBuffer(AudioQueueRef queue, uint32_t byteSize, AudioQueueBufferRef* outBuffer);
// Hands a buffer to the queue: to be filled (input; mAudioDataByteSize is ignored) or to be
// played (output; mAudioDataByteSize bytes). Any thread, also from inside a callback.
OSStatus AudioQueueEnqueueBuffer(AudioQueueRef queue, AudioQueueBufferRef buffer);

// Starts or resumes the queue; the stream to the server is opened on the first start after
// creation or a stop (a stopped queue holds no stream: the device is free, and its thread
// sleeps until called).
OSStatus AudioQueueStart(AudioQueueRef queue);
// Output: holds playback, keeping every queued buffer. Input: stops delivering until started.
OSStatus AudioQueuePause(AudioQueueRef queue);
// immediate: stops at once; when it returns, no callback runs any more (unless called from a
// callback, which cannot wait for itself). Not immediate (output): every buffer queued so far
// plays out to the server, then the queue stops; returns at once. Either way the queue
// reports not running when it has stopped.
OSStatus AudioQueueStop(AudioQueueRef queue, bool immediate);
// Stops the queue at once and frees it and its buffers. Never from the queue's own callbacks.
OSStatus AudioQueueDispose(AudioQueueRef queue, bool immediate);

OSStatus AudioQueueGetProperty(AudioQueueRef queue, AudioQueuePropertyID property, void* data, uint32_t* ioSize);
OSStatus AudioQueueSetProperty(AudioQueueRef queue, AudioQueuePropertyID property, const void* data, uint32_t size);
OSStatus AudioQueueAddPropertyListener(AudioQueueRef queue, AudioQueuePropertyID property,
                                       AudioQueuePropertyListenerProc proc, void* userData);
OSStatus QVAudioQueueSetErrorListener(AudioQueueRef queue, QVAudioQueueErrorProc proc, void* userData);
// Whether the queue's connection to the server is still good (false once the server went away;
// a new queue connects anew). Any thread.
bool QVAudioQueueIsConnected(AudioQueueRef queue);
// True on the queue's own thread (where its callbacks and listeners run). Any thread.
bool QVAudioQueueIsCurrentThread(AudioQueueRef queue);

// Records the Windows game's tagged playback streams for guests.
#include "play/sound_capture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include "core/log.h"
#include "play/session.h"
#include "play/sound.h"

// Records up to GUEST_SOUND_INPUTS_MAX playback streams tagged with this process's id and passes
// their sum to playShareAppend. Once the context is ready, events and one listing lead to
// guestSoundSinkInput, which takes a slot; guestSoundMonitor then connects a record stream, and
// guestSoundRead fills the slot and calls guestSoundMix. These callbacks run on the loop's own
// thread and share gCapture without a lock, so another thread may touch it only before the loop
// starts or after it has stopped.
static GuestSoundCapture gCapture;

static void guestSoundSinkInput(pa_context* context, const pa_sink_input_info* info, int eol, void* user);
static void guestSoundMonitor(pa_context* context, const pa_sink_info* info, int eol, void* user);

// An input whose record stream is gone (never connected, failed, or ended
// with its sink input) will never produce again.
static bool guestSoundEnded(const GuestSoundInput* input) {
    // An input still waiting for its sink's reply has no stream either, yet counts as live until
    // the attempt to record it begins.
    if (!input->asked) return false;
    if (!input->stream) return true;
    pa_stream_state_t state = pa_stream_get_state(input->stream);
    return state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
}

// The live input holding the least sets the length, which keeps the inputs in step: with 3,000 and
// 1,764 samples held, 882 frames are mixed and the first input keeps 1,236 samples. What exceeds
// one call's limit waits for the next read.
static void guestSoundMix(GuestSoundCapture* record) {
    int64_t frames = GUEST_SOUND_MIX_FRAMES_MAX;
    bool live = false;
    for (int i = 0; i < record->inputCount; i++) {
        // An ended input must not hold the others back for good; what it
        // still holds is mixed in below.
        if (guestSoundEnded(&record->inputs[i])) continue;
        live = true;
        if (record->inputs[i].fill / 2 < frames) frames = record->inputs[i].fill / 2;
    }
    if (!live || frames <= 0) return;  // an input that has produced nothing yet holds the mix back
    int16_t mix[GUEST_SOUND_MIX_FRAMES_MAX * 2];
    const int64_t samples = frames * 2;
    for (int64_t s = 0; s < samples; s++) {
        // Four 16-bit values at most are added, so 32 bits cannot overflow. Without the clamp,
        // 30,000 + 10,000 would wrap to a negative sample.
        int32_t sum = 0;
        for (int i = 0; i < record->inputCount; i++)
            if (s < record->inputs[i].fill) sum += record->inputs[i].pcm[s];
        if (sum < -32768) sum = -32768;
        if (sum > 32767) sum = 32767;
        mix[s] = (int16_t)sum;
    }
    for (int i = 0; i < record->inputCount; i++) {
        GuestSoundInput* input = &record->inputs[i];
        // An ended input may hold less than was mixed; the smaller count keeps its fill from going
        // below zero.
        int64_t take = samples < input->fill ? samples : input->fill;
        memmove(input->pcm, input->pcm + take, (size_t)(input->fill - take) * sizeof(int16_t));
        input->fill -= take;
    }
    playShareAppend(record->session, (const uint8_t*)mix, (size_t)samples * sizeof(int16_t));
}

static void guestSoundRead(pa_stream* stream, size_t, void* user) {
    GuestSoundCapture* record = (GuestSoundCapture*)user;
    GuestSoundInput* input = nullptr;
    for (int i = 0; i < record->inputCount; i++)
        if (record->inputs[i].stream == stream) input = &record->inputs[i];
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t length = 0;
        if (pa_stream_peek(stream, &data, &length) < 0) break;
        // An empty peek must not be followed by pa_stream_drop.
        if (length == 0) break;  // nothing buffered after all
        if (input) {
            int64_t count = (int64_t)(length / sizeof(int16_t));
            if (count > GUEST_SOUND_PCM_SAMPLES) count = GUEST_SOUND_PCM_SAMPLES;  // keep the buffer's bound
            // When a piece does not fit, the whole backlog goes, up to 65,536 samples or about 743
            // ms. It builds up while another live input holds the mix back.
            if (input->fill + count > GUEST_SOUND_PCM_SAMPLES) input->fill = 0;
            if (data) memcpy(input->pcm + input->fill, data, (size_t)count * sizeof(int16_t));
            else memset(input->pcm + input->fill, 0, (size_t)count * sizeof(int16_t));  // a hole
            input->fill += count;
        }
        // Needed for holes and for a stream without a slot too, or the next peek would return the
        // same piece.
        pa_stream_drop(stream);
    }
    guestSoundMix(record);
}

static void guestSoundMonitor(pa_context* context, const pa_sink_info* info, int eol, void* user) {
    GuestSoundCapture* record = (GuestSoundCapture*)user;
    if (eol || !info) return;
    // Replies can come after several inputs were tracked: take the oldest
    // input on this sink still without a stream, so none is left unrecorded.
    GuestSoundInput* input = nullptr;
    for (int i = 0; i < record->inputCount && !input; i++)
        if (!record->inputs[i].stream && !record->inputs[i].asked && record->inputs[i].sinkIndex == info->index)
            input = &record->inputs[i];
    if (!input) return;
    // Set before anything can fail: without a stream it makes guestSoundEnded true, so a failed
    // attempt is not repeated and does not hold back the other inputs.
    input->asked = 1;
    // The server converts to this one format, so guestSoundMix can add samples of different inputs
    // directly.
    pa_sample_spec format = {};
    format.format = PA_SAMPLE_S16LE;
    format.rate = 44100;
    format.channels = 2;
    pa_stream* stream = pa_stream_new(context, "VNT Ruvva guest sound", &format, nullptr);
    if (!stream) return;
    pa_buffer_attr attr;
    // This value leaves the buffer's size to the server; the three zeroed fields matter only for
    // playback.
    attr.maxlength = (uint32_t)-1;
    attr.tlength = 0;
    attr.prebuf = 0;
    attr.minreq = 0;
    attr.fragsize = GUEST_SOUND_FRAGMENT_BYTES;
    // Has to precede the connect. It narrows the sink's monitor to this one input, keeping other
    // programs' sound out.
    pa_stream_set_monitor_stream(stream, input->inputIndex);
    pa_stream_set_read_callback(stream, guestSoundRead, record);
    pa_stream_flags_t flags = (pa_stream_flags_t)(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream, info->monitor_source_name, &attr, flags) < 0) {
        pa_stream_unref(stream);
        return;
    }
    // Stored only after a successful connect, so playWineSoundStop never meets a stream already
    // released above.
    input->stream = stream;
}

static void guestSoundSinkInput(pa_context* context, const pa_sink_input_info* info, int eol, void* user) {
    GuestSoundCapture* record = (GuestSoundCapture*)user;
    if (eol || !info) return;
    const char* tag = pa_proplist_gets(info->proplist, "vnt.session");
    if (!tag) return;
    char own[24];
    snprintf(own, sizeof own, "%d", (int)getpid());
    if (strcmp(tag, own) != 0) return;
    // An input that appears around the time of the listing can be reported by both its event and
    // the list.
    for (int i = 0; i < record->inputCount; i++)
        if (record->inputs[i].inputIndex == info->index) return;
    if (record->inputCount >= GUEST_SOUND_INPUTS_MAX) return;
    int16_t* pcm = (int16_t*)calloc(GUEST_SOUND_PCM_SAMPLES, sizeof(int16_t));
    if (!pcm) return;
    GuestSoundInput* input = &record->inputs[record->inputCount++];
    input->inputIndex = info->index;
    input->pcm = pcm;
    input->fill = 0;
    input->stream = nullptr;
    input->sinkIndex = info->sink;
    input->asked = 0;
    // The monitor source's name comes with the sink's details, so recording can only start in the
    // reply.
    pa_operation* op = pa_context_get_sink_info_by_index(context, info->sink, guestSoundMonitor, record);
    if (op) pa_operation_unref(op);
}

static void guestSoundEvent(pa_context* context, pa_subscription_event_type_t event, uint32_t index, void* user) {
    if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
    if ((event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_NEW) return;
    pa_operation* op = pa_context_get_sink_input_info(context, index, guestSoundSinkInput, user);
    if (op) pa_operation_unref(op);
}

static void guestSoundState(pa_context* context, void* user) {
    if (pa_context_get_state(context) != PA_CONTEXT_READY) return;
    // Subscribing before listing leaves no gap in which a new input would be missed.
    pa_context_set_subscribe_callback(context, guestSoundEvent, user);
    pa_operation* op = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr);
    if (op) pa_operation_unref(op);
    op = pa_context_get_sink_input_info_list(context, guestSoundSinkInput, user);
    if (op) pa_operation_unref(op);
}

// The record is zeroed without releasing anything, so an earlier run must have been stopped. No
// callback runs before the loop starts, which is why the setup needs no lock. After a failure the
// loop stays in the record for playWineSoundStop to free.
void playWineSoundStart(PlaySession* session) {
    memset(&gCapture, 0, sizeof gCapture);
    gCapture.session = session;
    gCapture.loop = pa_threaded_mainloop_new();
    if (!gCapture.loop) return;
    gCapture.context = pa_context_new(pa_threaded_mainloop_get_api(gCapture.loop), "VNT Ruvva");
    bool ok = gCapture.context != nullptr;
    if (ok) {
        pa_context_set_state_callback(gCapture.context, guestSoundState, &gCapture);
        ok = pa_context_connect(gCapture.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    }
    if (ok) ok = pa_threaded_mainloop_start(gCapture.loop) >= 0;
    if (!ok) {
        logWrite(LOG_WARN, __FILE__, __LINE__, "playWineSoundStart",
                 "play: the sound server cannot be read for a guest");
        if (gCapture.context) {
            pa_context_disconnect(gCapture.context);
            pa_context_unref(gCapture.context);
            gCapture.context = nullptr;
        }
    }
}

void playWineSoundStop() {
    // Waits for the loop's thread to end, so no callback runs beside the releases below. It must
    // not be called from a callback.
    if (gCapture.loop) pa_threaded_mainloop_stop(gCapture.loop);
    for (int i = 0; i < gCapture.inputCount; i++) {
        GuestSoundInput* input = &gCapture.inputs[i];
        if (input->stream) {
            pa_stream_set_read_callback(input->stream, nullptr, nullptr);
            pa_stream_disconnect(input->stream);
            pa_stream_unref(input->stream);
        }
        free(input->pcm);
    }
    if (gCapture.context) {
        pa_context_set_state_callback(gCapture.context, nullptr, nullptr);
        pa_context_set_subscribe_callback(gCapture.context, nullptr, nullptr);
        pa_context_disconnect(gCapture.context);
        pa_context_unref(gCapture.context);
    }
    // The loop goes last because the streams and the context use its API until they are released.
    if (gCapture.loop) pa_threaded_mainloop_free(gCapture.loop);
    memset(&gCapture, 0, sizeof gCapture);
}

// The sound server's client library, opened with the first connection rather
// than linked: with the sound file libraries it pulls in it is a sixth of
// what the program would load at every start, and the command line's short
// commands never use it.
#pragma once

#include <pulse/pulseaudio.h>

#include "base/result.h"
#include "base/shared_lib.h"

namespace quelt {

#define QUELT_PULSE_FUNCTIONS(X)        \
  X(pa_channel_map_init_extend)         \
  X(pa_context_connect)                 \
  X(pa_context_disconnect)              \
  X(pa_context_errno)                   \
  X(pa_context_get_server_info)         \
  X(pa_context_get_sink_info_by_name)   \
  X(pa_context_get_sink_info_list)      \
  X(pa_context_get_source_info_by_name) \
  X(pa_context_get_state)               \
  X(pa_context_new)                     \
  X(pa_context_unref)                   \
  X(pa_frame_size)                      \
  X(pa_mainloop_dispatch)               \
  X(pa_mainloop_free)                   \
  X(pa_mainloop_get_api)                \
  X(pa_mainloop_new)                    \
  X(pa_mainloop_poll)                   \
  X(pa_mainloop_prepare)                \
  X(pa_operation_cancel)                \
  X(pa_operation_get_state)             \
  X(pa_operation_unref)                 \
  X(pa_sample_size)                     \
  X(pa_stream_connect_playback)         \
  X(pa_stream_connect_record)           \
  X(pa_stream_cork)                     \
  X(pa_stream_disconnect)               \
  X(pa_stream_drop)                     \
  X(pa_stream_get_buffer_attr)          \
  X(pa_stream_get_channel_map)          \
  X(pa_stream_get_sample_spec)          \
  X(pa_stream_get_state)                \
  X(pa_stream_new)                      \
  X(pa_stream_peek)                     \
  X(pa_stream_set_state_callback)       \
  X(pa_stream_unref)                    \
  X(pa_stream_writable_size)            \
  X(pa_stream_write)                    \
  X(pa_strerror)                        \
  X(pa_usec_to_bytes)

// The library's functions under their own names.
struct PulseLib {
  QUELT_PULSE_FUNCTIONS(QUELT_SHARED_LIB_POINTER)
};

// Opened once, on the first call, and kept for the life of the process.
Result<const PulseLib*> pulse_lib();

}  // namespace quelt

#pragma once
// Backend of platform/audio: include it only from that room (and tests).
// libav (AAC in .m4a, compressed audio files) is loaded on first use, not at
// launch: with what it pulls in it is most of the libraries the program would
// otherwise load before its hotkeys work, and few runs need it early.
//
// libav prints its own diagnostics on stderr ("moov atom not found" for bytes
// that are not audio, ...); our callers report failures through our log, so
// only libav's fatal messages are let through once it is loaded.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace sayloom {

#define SAYLOOM_LIBAV_FUNCTIONS(X) \
  X(av_channel_layout_copy)\
  X(av_channel_layout_default)\
  X(av_dict_free)\
  X(av_dict_set)\
  X(av_find_best_stream)\
  X(av_frame_alloc)\
  X(av_frame_free)\
  X(av_frame_get_buffer)\
  X(av_frame_unref)\
  X(av_free)\
  X(av_freep)\
  X(av_interleaved_write_frame)\
  X(av_log_set_level)\
  X(av_malloc)\
  X(av_packet_alloc)\
  X(av_packet_free)\
  X(av_packet_rescale_ts)\
  X(av_packet_unref)\
  X(av_read_frame)\
  X(av_strerror)\
  X(av_write_trailer)\
  X(avcodec_alloc_context3)\
  X(avcodec_find_encoder)\
  X(avcodec_free_context)\
  X(avcodec_open2)\
  X(avcodec_parameters_from_context)\
  X(avcodec_parameters_to_context)\
  X(avcodec_receive_frame)\
  X(avcodec_receive_packet)\
  X(avcodec_send_frame)\
  X(avcodec_send_packet)\
  X(avformat_alloc_output_context2)\
  X(avformat_close_input)\
  X(avformat_find_stream_info)\
  X(avformat_free_context)\
  X(avformat_new_stream)\
  X(avformat_open_input)\
  X(avformat_write_header)\
  X(avio_alloc_context)\
  X(avio_context_free)\
  X(avio_flush)\
  X(swr_alloc_set_opts2)\
  X(swr_convert)\
  X(swr_free)\
  X(swr_get_out_samples)\
  X(swr_init)

struct Libav {
#define SAYLOOM_LIBAV_MEMBER(name) decltype(&::name) name = nullptr;
  SAYLOOM_LIBAV_FUNCTIONS(SAYLOOM_LIBAV_MEMBER)
#undef SAYLOOM_LIBAV_MEMBER
};

// libav's functions, loaded once; null (and logged) when it cannot be loaded.
const Libav* loadLibav();

// The loaded functions: only after loadLibav() answered.
inline const Libav& av() { return *loadLibav(); }

}  // namespace sayloom

#include "webtransport/qpack.h"

#include <nghttp3/nghttp3.h>

#include <memory>

namespace quelt::wt {

namespace {

struct EncoderDeleter {
  void operator()(nghttp3_qpack_encoder* e) const { nghttp3_qpack_encoder_del(e); }
};
struct DecoderDeleter {
  void operator()(nghttp3_qpack_decoder* d) const { nghttp3_qpack_decoder_del(d); }
};
struct ContextDeleter {
  void operator()(nghttp3_qpack_stream_context* c) const { nghttp3_qpack_stream_context_del(c); }
};

std::string rcbuf_text(nghttp3_rcbuf* b) {
  const nghttp3_vec v = nghttp3_rcbuf_get_buf(b);
  return std::string(reinterpret_cast<const char*>(v.base), v.len);
}

}  // namespace

std::vector<uint8_t> qpack_encode(const HeaderList& headers) {
  const nghttp3_mem* mem = nghttp3_mem_default();
  nghttp3_qpack_encoder* raw = nullptr;
  if (nghttp3_qpack_encoder_new(&raw, 0, mem) != 0) return {};
  std::unique_ptr<nghttp3_qpack_encoder, EncoderDeleter> enc(raw);
  std::vector<nghttp3_nv> nva;
  for (const auto& [name, value] : headers) {
    nghttp3_nv nv{};
    nv.name = reinterpret_cast<uint8_t*>(const_cast<char*>(name.data()));
    nv.namelen = name.size();
    nv.value = reinterpret_cast<uint8_t*>(const_cast<char*>(value.data()));
    nv.valuelen = value.size();
    nv.flags = NGHTTP3_NV_FLAG_NONE;
    nva.push_back(nv);
  }
  nghttp3_buf pbuf, rbuf, ebuf;
  nghttp3_buf_init(&pbuf);
  nghttp3_buf_init(&rbuf);
  nghttp3_buf_init(&ebuf);
  std::vector<uint8_t> out;
  if (nghttp3_qpack_encoder_encode(enc.get(), &pbuf, &rbuf, &ebuf, 0, nva.data(), nva.size()) == 0) {
    out.insert(out.end(), pbuf.pos, pbuf.last);
    out.insert(out.end(), rbuf.pos, rbuf.last);
  }
  nghttp3_buf_free(&pbuf, mem);
  nghttp3_buf_free(&rbuf, mem);
  nghttp3_buf_free(&ebuf, mem);
  return out;
}

Result<HeaderList> qpack_decode(std::span<const uint8_t> block, size_t max_size) {
  const nghttp3_mem* mem = nghttp3_mem_default();
  nghttp3_qpack_decoder* rawd = nullptr;
  if (nghttp3_qpack_decoder_new(&rawd, 0, 0, mem) != 0) return make_error("out of memory");
  std::unique_ptr<nghttp3_qpack_decoder, DecoderDeleter> dec(rawd);
  nghttp3_qpack_stream_context* rawc = nullptr;
  if (nghttp3_qpack_stream_context_new(&rawc, 0, mem) != 0) return make_error("out of memory");
  std::unique_ptr<nghttp3_qpack_stream_context, ContextDeleter> ctx(rawc);

  HeaderList out;
  size_t total = 0;
  const uint8_t* p = block.data();
  size_t left = block.size();
  for (;;) {
    nghttp3_qpack_nv nv;
    uint8_t flags = 0;
    const nghttp3_ssize n = nghttp3_qpack_decoder_read_request(dec.get(), ctx.get(), &nv, &flags, p, left, 1);
    if (n < 0) return make_error(std::string("malformed header block: ") + nghttp3_strerror(static_cast<int>(n)));
    p += n;
    left -= static_cast<size_t>(n);
    if (flags & NGHTTP3_QPACK_DECODE_FLAG_EMIT) {
      std::string name = rcbuf_text(nv.name);
      std::string value = rcbuf_text(nv.value);
      nghttp3_rcbuf_decref(nv.name);
      nghttp3_rcbuf_decref(nv.value);
      total += name.size() + value.size() + 32;
      if (total > max_size) return make_error("header block too large");
      out.emplace_back(std::move(name), std::move(value));
    }
    if (flags & NGHTTP3_QPACK_DECODE_FLAG_FINAL) break;
    if (flags & NGHTTP3_QPACK_DECODE_FLAG_BLOCKED) return make_error("header block refers to a dynamic table");
    if (n == 0 && !(flags & NGHTTP3_QPACK_DECODE_FLAG_EMIT)) return make_error("truncated header block");
  }
  if (left != 0) return make_error("trailing bytes after the header block");
  return out;
}

}  // namespace quelt::wt

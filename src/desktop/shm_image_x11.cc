#include "desktop/shm_image_x11.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <cerrno>
#include <cstring>

namespace quelt::x11 {

bool shm_available(Conn& conn) {
  const auto* ext = xcb_get_extension_data(conn.c(), &xcb_shm_id);
  if (!ext || !ext->present) return false;
  Reply<xcb_shm_query_version_reply_t> v(
      xcb_shm_query_version_reply(conn.c(), xcb_shm_query_version(conn.c()), nullptr));
  return v != nullptr;
}

Result<std::unique_ptr<ShmSegment>> ShmSegment::create(Conn& conn, size_t size) {
  std::unique_ptr<ShmSegment> s(new ShmSegment());
  s->conn_ = &conn;
  s->size_ = size;
  s->id_ = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (s->id_ < 0) return make_error(std::string("shmget: ") + std::strerror(errno));
  void* at = ::shmat(s->id_, nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) {
    const int err = errno;
    ::shmctl(s->id_, IPC_RMID, nullptr);
    return make_error(std::string("shmat: ") + std::strerror(err));
  }
  s->data_ = static_cast<uint8_t*>(at);
  s->seg_ = xcb_generate_id(conn.c());
  Reply<xcb_generic_error_t> err(xcb_request_check(conn.c(), xcb_shm_attach_checked(conn.c(), s->seg_, s->id_, 0)));
  // Both sides hold it now (or the server never will): either way it goes when the last one lets go.
  ::shmctl(s->id_, IPC_RMID, nullptr);
  if (err || conn.broken())
    return make_error("the X server can't attach the shared image (" + error_text(err.get()) + ")");
  s->attached_ = true;
  return s;
}

ShmSegment::~ShmSegment() {
  if (attached_ && !conn_->broken()) {
    xcb_shm_detach(conn_->c(), seg_);
    xcb_flush(conn_->c());
  }
  if (data_) ::shmdt(data_);
}

}  // namespace quelt::x11

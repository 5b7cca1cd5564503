// The writer thread (sink.hpp).
#include "encode/sink.hpp"

namespace telvane {
namespace {

int writeBlock(std::FILE* stream, const BlockWriter::Block& block) noexcept {
  errno = 0;
  return std::fwrite(block.bytes, 1, block.size, stream) == block.size ? kOk : currentError();
}

#if TELVANE_WRITER_THREAD
void* writerMain(void* argument) noexcept {
  auto* writer = static_cast<BlockWriter*>(argument);
  pthread_mutex_lock(&writer->lock);
  for (;;) {
    while (writer->done == writer->put && !writer->stopping) {
      pthread_cond_wait(&writer->changed, &writer->lock);
    }
    if (writer->done == writer->put) break;  // stopping, and nothing left
    const BlockWriter::Block block = writer->queue[writer->done % BlockWriter::kQueue];
    const bool failed = writer->error != kOk;
    pthread_mutex_unlock(&writer->lock);
    const int error = failed ? kOk : writeBlock(writer->stream, block);
    pthread_mutex_lock(&writer->lock);
    if (error != kOk) writer->error = error;
    ++writer->done;
    pthread_cond_broadcast(&writer->changed);
  }
  pthread_mutex_unlock(&writer->lock);
  return nullptr;
}
#endif

}  // namespace

void startBlockWriter(BlockWriter* writer, std::FILE* stream) noexcept {
  writer->stream = stream;
  writer->put = writer->done = 0;
  writer->error = kOk;
  writer->stopping = false;
  writer->threaded = false;
#if TELVANE_WRITER_THREAD
  writer->threaded = pthread_create(&writer->thread, nullptr, writerMain, writer) == 0;
#endif
}

int putBlock(BlockWriter* writer, const std::uint8_t* bytes, std::size_t size) noexcept {
  const BlockWriter::Block block{bytes, size};
  if (!writer->threaded) {
    if (writer->error == kOk && size != 0) writer->error = writeBlock(writer->stream, block);
    ++writer->put;
    writer->done = writer->put;
    return writer->error;
  }
#if TELVANE_WRITER_THREAD
  pthread_mutex_lock(&writer->lock);
  while (writer->put - writer->done == BlockWriter::kQueue && writer->error == kOk) {
    pthread_cond_wait(&writer->changed, &writer->lock);
  }
  const int error = writer->error;
  if (error == kOk) {
    writer->queue[writer->put % BlockWriter::kQueue] = block;
    ++writer->put;
    pthread_cond_broadcast(&writer->changed);
  }
  pthread_mutex_unlock(&writer->lock);
  return error;
#else
  return kOk;
#endif
}

void waitBlocksWritten(BlockWriter* writer, std::size_t count) noexcept {
  (void)count;
  if (!writer->threaded) return;
#if TELVANE_WRITER_THREAD
  pthread_mutex_lock(&writer->lock);
  while (writer->done < count && writer->done < writer->put) {
    pthread_cond_wait(&writer->changed, &writer->lock);
  }
  pthread_mutex_unlock(&writer->lock);
#endif
}

int stopBlockWriter(BlockWriter* writer) noexcept {
  if (!writer->threaded) return writer->error;
#if TELVANE_WRITER_THREAD
  pthread_mutex_lock(&writer->lock);
  writer->stopping = true;
  pthread_cond_broadcast(&writer->changed);
  pthread_mutex_unlock(&writer->lock);
  pthread_join(writer->thread, nullptr);
  writer->threaded = false;
#endif
  return writer->error;
}

}  // namespace telvane
